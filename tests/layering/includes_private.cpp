// A program that reaches for the library's internals: it must not build,
// because programs see common/ (pxgif.h and the frame), never gif/.
#include "gif_private.h"

int main()
{
    return 0;
}
