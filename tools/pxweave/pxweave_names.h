// PxWeave's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxweave {

inline constexpr char kPrintedName[] = "PxWeave";
inline constexpr char kControlString[] = "PxWeave q%- i%- s%- h%- GifFile!*s";

} // namespace pxweave
