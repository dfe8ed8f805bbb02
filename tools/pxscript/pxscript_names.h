// pxscript's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxscript {

inline constexpr char kPrintedName[] = "pxscript";
inline constexpr char kControlString[] = "pxscript q%- d%- t%-Characters!s h%- GifFile(s)!*s";

} // namespace pxscript
