// PxBanner's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxbanner {

inline constexpr char kPrintedName[] = "PxBanner";
inline constexpr char kControlString[] =
    "PxBanner q%- s%-ClrMapSize!d f%-FGClr!d c%-R|G|B!d!d!d t%-\"Text\"!s h%-";

} // namespace pxbanner
