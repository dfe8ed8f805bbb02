// PxMerge's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxmerge {

inline constexpr char kPrintedName[] = "PxMerge";
inline constexpr char kControlString[] = "PxMerge q%- m%-MaskGIFFile!s h%- GifFile!*s";

} // namespace pxmerge
