// PxPlace's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxplace {

inline constexpr char kPrintedName[] = "PxPlace";
inline constexpr char kControlString[] =
    "PxPlace q%- s%-Width|Height!d!d i%-Left|Top!d!d n%-n|Left|Top!d!d!d h%- GifFile!*s";

} // namespace pxplace
