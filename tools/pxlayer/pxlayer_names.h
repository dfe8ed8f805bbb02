// pxlayer's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxlayer {

inline constexpr char kPrintedName[] = "pxlayer";
inline constexpr char kControlString[] = "pxlayer t%-TransparentColor!d h%-";

} // namespace pxlayer
