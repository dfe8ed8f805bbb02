// PxScale's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxscale {

inline constexpr char kPrintedName[] = "PxScale";
inline constexpr char kControlString[] =
    "PxScale q%- S%-X|Y!d!d s%-Scale!F x%-XScale!F y%-YScale!F h%- GifFile!*s";

} // namespace pxscale
