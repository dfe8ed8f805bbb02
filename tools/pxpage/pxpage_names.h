// PxPage's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxpage {

inline constexpr char kPrintedName[] = "PxPage";
inline constexpr char kControlString[] =
    "PxPage q%- x%- y%- s%-SizeX|SizeY!F!F p%-PosX|PosY!F!F i%- n%-#Copies!d h%- GifFile!*s";

} // namespace pxpage
