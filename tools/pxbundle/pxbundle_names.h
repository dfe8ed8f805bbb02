// PxBundle's printed name and control string (its command line), here so
// that the tests take them from the program instead of a copy.
#pragma once

namespace pxbundle {

inline constexpr char kPrintedName[] = "PxBundle";
inline constexpr char kControlString[] = "PxBundle q%- a%- d%-OutFileName!s h%- GifFile(s)!*s";

} // namespace pxbundle
