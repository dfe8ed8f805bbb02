// The interlaced row order: four passes over the picture, starting at rows
// 0, 4, 2 and 1 with steps of 8, 8, 4 and 2 rows.
#include "pxgif.h"

int GifInterlacedRow(int height, int index)
{
    static const int kFirst[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    if (index < 0 || index >= height)
        return -1;
    for (int pass = 0; pass < 4; ++pass) {
        const int rows =
            height > kFirst[pass] ? (height - kFirst[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (index < rows)
            return kFirst[pass] + index * kStep[pass];
        index -= rows;
    }
    return -1; // not reached: the four passes hold every row
}
