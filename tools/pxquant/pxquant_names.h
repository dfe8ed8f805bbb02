// PxQuant's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxquant {

inline constexpr char kPrintedName[] = "PxQuant";
inline constexpr char kControlString[] =
    "PxQuant q%- c%-#Colors!d 1%- s!-Width|Height!d!d h%- RGBFile!*s";

} // namespace pxquant
