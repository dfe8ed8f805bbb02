// PxMirror's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxmirror {

inline constexpr char kPrintedName[] = "PxMirror";
inline constexpr char kControlString[] = "PxMirror q%- r%- l%- x%- y%- h%- GifFile!*s";

} // namespace pxmirror
