// PxRaster's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxraster {

inline constexpr char kPrintedName[] = "PxRaster";
inline constexpr char kControlString[] =
    "PxRaster q%- s!-Width|Height!d!d p%-ColorMapFile!s h%- RawFile!*s";

} // namespace pxraster
