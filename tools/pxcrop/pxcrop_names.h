// PxCrop's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxcrop {

inline constexpr char kPrintedName[] = "PxCrop";
inline constexpr char kControlString[] = "PxCrop q%- c%- i%-Xmin|Ymin|Xmax|Ymax!d!d!d!d "
                                         "n%-n|Xmin|Ymin|Xmax|Ymax!d!d!d!d!d h%- GifFile!*s";

} // namespace pxcrop
