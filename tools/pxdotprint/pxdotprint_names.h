// PxDotPrint's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxdotprint {

inline constexpr char kPrintedName[] = "PxDotPrint";
inline constexpr char kControlString[] =
    "PxDotPrint q%- d%-DitherSize!d t%-BWThreshold!d m%-Mapping!d i%- n%- p%-PrinterName!s h%- "
    "GifFile!*s";

} // namespace pxdotprint
