// QuantizeBuffer: reduces a true-colour picture, given as three byte planes,
// to a colour map of at most *colorCount entries and one index per pixel.
//
// The error it minimises is the plain squared RGB distance, the one that
// PSNR measures:
//
//  1. A picture with no more distinct colours than asked for keeps them all,
//     exactly, in order of first appearance.
//  2. Otherwise its colours are counted: cells of 6 bits per channel (64^3)
//     are given slots as they appear, and each slot counts the 64 colours of
//     its cell. Pictures that occupy too many cells for that table to stay
//     small (noise) keep only a pixel count and colour sums per cell.
//  3. The points to cluster are the cell means (exact, from the sums),
//     weighted by their pixel counts; when few cells are occupied, the
//     distinct colours themselves; for small palettes of small pictures with
//     many cells, the cells merged 2x2x2 at first. Boxes of points are split
//     greedily, each time by the one cut that removes the most squared error
//     (variance-minimising median cut).
//  4. The box means are refined by weighted k-means (Lloyd iterations) over
//     the points. Each point keeps bounds of its distance to its centroid and
//     to all others, so that most points are passed over without a distance;
//     the rest search the neighbours of their centroid, nearest first. Then
//     k-means is helped out of its local minima by moving a centroid that is
//     cheap to lose into a cluster that costs much, tried on the clusters
//     around the two only and kept when the error falls.
//  5. Every distinct colour (or every pixel, after step 2's fallback) gets
//     its exact nearest palette entry, and the palette moves to the true
//     means of what maps to it, until nothing moves: the same k-means over
//     the colours, the entries rounded, each colour starting with the entry
//     and bounds of its cell. After the fallback, each occupied cell keeps
//     the few entries that can be nearest to some colour inside it.
//
// Everything is deterministic: the same picture gives the same result.
#include "pxgif.h"
#include "gif_private.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr int kMaxColors = 256;
constexpr int kCellBits = 6;
constexpr int kCellShift = 8 - kCellBits;        // a value >> 2 is its cell coordinate
constexpr int kCellsPerAxis = 1 << kCellBits;    // 64
constexpr int kCellSide = 1 << kCellShift;       // 4 values per cell side
constexpr int kCellCount = 1 << (3 * kCellBits); // 262144
constexpr int kSubCount = 1 << (3 * kCellShift); // 64 colours per cell
constexpr int kBlockCells = 8;                   // cells per block side
constexpr int kBlocksPerAxis = kCellsPerAxis / kBlockCells;
constexpr int kBlockCount = kBlocksPerAxis * kBlocksPerAxis * kBlocksPerAxis;
static_assert(kBlocksPerAxis == 8, "block numbers take 3 bits per axis");
// The colour table is made when it needs no more counters than this, or
// than the picture has pixels.
constexpr std::size_t kColourTableLimit = std::size_t(1) << 22;
constexpr std::size_t kStartSlots = std::size_t(1) << 16; // slots the table starts with, at most
// k-means over the points: Lloyd iterations, kMin- to kMaxIterations
// (kFewMaxIterations for few colours) as kLloydWork points visited allow, until the error falls by
// less than kLloydTolerance; then kSwapTrials centroid moves tried (kFewSwapTrials for palettes of
// up to kFewColours entries), each followed by kSwapIterations on the part of the clusters around
// it (the moved centroid, the cluster it goes to and the kSwapNeighbours centroids nearest to
// each); then kSettleIterations more over all points (none for few colours).
constexpr double kLloydWork = 4e6;
constexpr int kMinIterations = 6;
constexpr int kMaxIterations = 20;
constexpr int kFewMaxIterations = 40;
constexpr double kLloydTolerance = 1e-5;
constexpr int kSwapTrials = 40;
constexpr int kFewSwapTrials = 20;
constexpr int kSwapIterations = 5;
constexpr int kSwapNeighbours = 24;
constexpr int kSettleIterations = 5;
// A searching point looks at the neighbours of its centroid nearest first,
// this many of them sorted.
constexpr int kSortedNeighbours = 16;
// For few colours, a picture of fewer than kMergePixels pixels that occupies
// more than kMergeSlots cells is clustered on its cells merged 2x2x2 first,
// then on its cells for kFineIterations.
constexpr int kFewColours = 64;
constexpr std::size_t kMergeSlots = 2048;
constexpr std::size_t kMergePixels = 500000;
constexpr int kFineIterations = 20;
constexpr int kColourPasses = 8;   // mapping passes over the distinct colours, at most
constexpr double kPixelWork = 4e6; // pixels visited by the mapping passes over pixels
constexpr int kMaxPixelPasses = 1;
constexpr uint32_t kNoSlot = UINT32_MAX;

struct FreeDeleter {
    void operator()(void *p) const
    {
        std::free(p);
    }
};
template <typename T> using Buffer = std::unique_ptr<T[], FreeDeleter>;

// Zeroed memory for n records, or null; a large block may take huge pages.
template <typename T> Buffer<T> AllocZeroed(std::size_t n)
{
    T *block = static_cast<T *>(std::calloc(n ? n : 1, sizeof(T)));
    GifAdviseHugePages(block, n * sizeof(T));
    return Buffer<T>(block);
}

// Grows buffer from oldCount to newCount records, zeroing the new ones.
template <typename T> bool GrowZeroed(Buffer<T> &buffer, std::size_t oldCount, std::size_t newCount)
{
    void *p = std::realloc(buffer.get(), newCount * sizeof(T));
    if (!p)
        return false;
    buffer.release();
    buffer.reset(static_cast<T *>(p));
    std::memset(buffer.get() + oldCount, 0, (newCount - oldCount) * sizeof(T));
    return true;
}

inline int CellOf(int r, int g, int b)
{
    return ((r >> kCellShift) << (2 * kCellBits)) | ((g >> kCellShift) << kCellBits) |
           (b >> kCellShift);
}

inline int SubOf(int r, int g, int b)
{
    constexpr int mask = kCellSide - 1;
    return ((r & mask) << (2 * kCellShift)) | ((g & mask) << kCellShift) | (b & mask);
}

// The cell's coordinate on axis 0 (red), 1 (green) or 2 (blue).
inline int CellAxis(int cell, int axis)
{
    return (cell >> (kCellBits * (2 - axis))) & (kCellsPerAxis - 1);
}

inline int BlockOf(int cell)
{
    constexpr int shift = kCellBits - 3; // 3 bits of block number per axis
    return ((CellAxis(cell, 0) >> shift) << 6) | ((CellAxis(cell, 1) >> shift) << 3) |
           (CellAxis(cell, 2) >> shift);
}

// Pixel count and colour sums of one cell.
struct CellSum {
    uint64_t count, r, g, b;
};

// The occupied cells, each with a slot given in order of first appearance;
// per slot either the counts of its kSubCount colours, or only its sums.
struct CellTable {
    Buffer<uint32_t> slotOf;   // per cell: its slot, kNoSlot while empty
    Buffer<uint32_t> cellOf;   // per slot: its cell
    Buffer<uint32_t> counters; // per slot: kSubCount colour counts (later entries)
    Buffer<CellSum> sums;      // per slot: count and sums
    std::size_t slots, capacity;
    bool byColour; // counters kept
};

// One colour to cluster: a cell mean or a distinct colour, its pixel count,
// and its bin on each axis (cell coordinate, or the colour value itself).
struct QuantPoint {
    double r, g, b, w;
    uint32_t id; // its slot or colour number
    uint8_t bin[3];
};

// A range of points; the best single cut found for it and what it gains.
struct SplitBox {
    int begin, end;
    int axis, cut; // points with bin[axis] <= cut go to the first half
    double gain;   // squared error removed by the cut; < 0: cannot be cut
};

// A palette entry in double precision while it moves.
struct Centroid {
    double r, g, b;
};

// One distinct colour of the picture, its pixel count, cell slot and entry.
struct FineColour {
    uint8_t r, g, b, index;
    uint32_t count;
    uint32_t slot;
};

// A palette entry as written.
struct PaletteColour {
    int r, g, b;
};

// ---- Step 1: few colours ----------------------------------------------------

constexpr int kFewSlots = 1024; // a power of two above twice kMaxColors + 1

// Maps every pixel through a small hash of the distinct colours met so far.
// Returns the number of colours (entries and out filled), or -1 as soon as
// there are more than limit.
int MapFewColours(std::size_t n, const GifByteType *red, const GifByteType *green,
                  const GifByteType *blue, int limit, GifByteType *out, RgbColor *entries)
{
    uint32_t keys[kFewSlots]; // colour + 1; 0 marks a free slot
    uint8_t indexes[kFewSlots];
    std::memset(keys, 0, sizeof keys);
    int found = 0;
    uint32_t lastKey = 0;
    uint8_t lastIndex = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t key = ((uint32_t(red[i]) << 16) | (uint32_t(green[i]) << 8) | blue[i]) + 1;
        if (key != lastKey) {
            uint32_t slot = (key * 2654435761u) >> 22;
            while (keys[slot] != 0 && keys[slot] != key)
                slot = (slot + 1) & (kFewSlots - 1);
            if (keys[slot] == 0) {
                if (found == limit)
                    return -1;
                keys[slot] = key;
                indexes[slot] = uint8_t(found);
                entries[found].Red = red[i];
                entries[found].Green = green[i];
                entries[found].Blue = blue[i];
                ++found;
            }
            lastKey = key;
            lastIndex = indexes[slot];
        }
        out[i] = lastIndex;
    }
    return found;
}

// ---- Step 2: counting -------------------------------------------------------

// Gives cell the next slot, growing the table; false when maxSlots are used
// or memory is short.
bool NewSlot(CellTable &table, int cell, std::size_t maxSlots)
{
    if (table.slots == table.capacity) {
        if (table.capacity >= maxSlots)
            return false;
        const std::size_t grown =
            std::min(maxSlots, std::max<std::size_t>(1024, table.capacity * 2));
        if (!GrowZeroed(table.cellOf, table.capacity, grown))
            return false;
        if (table.byColour
                ? !GrowZeroed(table.counters, table.capacity * kSubCount, grown * kSubCount)
                : !GrowZeroed(table.sums, table.capacity, grown))
            return false;
        table.capacity = grown;
    }
    table.slotOf[cell] = uint32_t(table.slots);
    table.cellOf[table.slots] = uint32_t(cell);
    ++table.slots;
    return true;
}

bool StartTable(CellTable &table, bool byColour)
{
    table = CellTable{};
    table.byColour = byColour;
    // 1 MiB, written whole at once: with memory advice on, GifAllocPixels
    // gives it a huge page.
    table.slotOf = Buffer<uint32_t>(
        reinterpret_cast<uint32_t *>(GifAllocPixels(kCellCount * sizeof(uint32_t))));
    if (!table.slotOf)
        return false;
    std::memset(table.slotOf.get(), 0xff, kCellCount * sizeof(uint32_t));
    return true;
}

// Counts every colour of the picture, which has fewer than 2^32 pixels so
// that every count fits. Returns 1, 0 when more than maxSlots cells are
// occupied, -1 when memory is short.
int CountColours(std::size_t n, const GifByteType *red, const GifByteType *green,
                 const GifByteType *blue, std::size_t maxSlots, CellTable &table)
{
    if (!StartTable(table, true))
        return -1;
    // Room for the slots most pictures need at once: calloc's pages cost
    // nothing until used, and the table need not move as it grows.
    const std::size_t start = std::min(maxSlots, kStartSlots);
    table.cellOf = AllocZeroed<uint32_t>(start);
    table.counters = AllocZeroed<uint32_t>(start * kSubCount);
    if (table.cellOf && table.counters) {
        table.capacity = start;
    } else {
        table.cellOf.reset();
        table.counters.reset();
    }
    uint32_t *slotOf = table.slotOf.get();
    // Runs of one colour are counted before they are added.
    uint32_t lastKey = kNoSlot, run = 0;
    std::size_t lastCounter = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int r = red[i], g = green[i], b = blue[i];
        const uint32_t key = (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
        if (key == lastKey) {
            ++run;
            continue;
        }
        if (run != 0)
            table.counters[lastCounter] += run;
        const int cell = CellOf(r, g, b);
        if (slotOf[cell] == kNoSlot && !NewSlot(table, cell, maxSlots))
            return table.slots >= maxSlots ? 0 : -1;
        lastCounter = std::size_t(slotOf[cell]) * kSubCount + std::size_t(SubOf(r, g, b));
        lastKey = key;
        run = 1;
    }
    table.counters[lastCounter] += run;
    return 1;
}

// The count and colour sums of every occupied cell, pixel by pixel.
bool SumCells(std::size_t n, const GifByteType *red, const GifByteType *green,
              const GifByteType *blue, CellTable &table)
{
    if (!StartTable(table, false))
        return false;
    uint32_t *slotOf = table.slotOf.get();
    for (std::size_t i = 0; i < n; ++i) {
        const int r = red[i], g = green[i], b = blue[i];
        const int cell = CellOf(r, g, b);
        if (slotOf[cell] == kNoSlot && !NewSlot(table, cell, kCellCount))
            return false;
        CellSum &s = table.sums[slotOf[cell]];
        ++s.count;
        s.r += uint64_t(r);
        s.g += uint64_t(g);
        s.b += uint64_t(b);
    }
    return true;
}

// The smallest colour of a cell.
inline void CellBase(int cell, int &r0, int &g0, int &b0)
{
    r0 = CellAxis(cell, 0) << kCellShift;
    g0 = CellAxis(cell, 1) << kCellShift;
    b0 = CellAxis(cell, 2) << kCellShift;
}

// The colour of sub-colour sub of the cell whose smallest colour is given.
inline void SubColour(int sub, int r0, int g0, int b0, int &r, int &g, int &b)
{
    r = r0 + (sub >> (2 * kCellShift));
    g = g0 + ((sub >> kCellShift) & (kCellSide - 1));
    b = b0 + (sub & (kCellSide - 1));
}

// The distinct colours in table order, with their counts, and the cell
// sums. Returns the number of colours, 0 when memory is short.
std::size_t ListColours(CellTable &table, Buffer<FineColour> &colours)
{
    table.sums = AllocZeroed<CellSum>(table.slots);
    if (!table.sums)
        return 0;
    std::size_t count = 0;
    const uint32_t *all = table.counters.get();
    for (std::size_t i = 0; i < table.slots * kSubCount; ++i)
        count += all[i] != 0;
    colours = AllocZeroed<FineColour>(count);
    if (!colours)
        return 0;
    std::size_t f = 0;
    for (std::size_t slot = 0; slot < table.slots; ++slot) {
        int r0, g0, b0;
        CellBase(int(table.cellOf[slot]), r0, g0, b0);
        const uint32_t *counters = all + slot * kSubCount;
        CellSum &s = table.sums[slot];
        for (int sub = 0; sub < kSubCount; ++sub) {
            const uint32_t n = counters[sub];
            if (n == 0)
                continue;
            int r, g, b;
            SubColour(sub, r0, g0, b0, r, g, b);
            colours[f++] = {uint8_t(r), uint8_t(g), uint8_t(b), 0, n, uint32_t(slot)};
            s.count += n;
            s.r += uint64_t(n) * uint64_t(r);
            s.g += uint64_t(n) * uint64_t(g);
            s.b += uint64_t(n) * uint64_t(b);
        }
    }
    return count;
}

// ---- Step 3: points and boxes -----------------------------------------------

void PointsFromCells(const CellTable &table, QuantPoint *points)
{
    for (std::size_t slot = 0; slot < table.slots; ++slot) {
        const CellSum &s = table.sums[slot];
        const int cell = int(table.cellOf[slot]);
        QuantPoint &p = points[slot];
        p.id = uint32_t(slot);
        const double w = double(s.count);
        p.w = w;
        p.r = double(s.r) / w;
        p.g = double(s.g) / w;
        p.b = double(s.b) / w;
        for (int a = 0; a < 3; ++a)
            p.bin[a] = uint8_t(CellAxis(cell, a));
    }
}

// The cells merged 2x2x2, as points in order of first appearance; pointOf
// gets each slot's point. Returns the number of points, 0 when memory is
// short.
std::size_t PointsFromMergedCells(const CellTable &table, QuantPoint *points, uint32_t *pointOf)
{
    constexpr int mergedBits = kCellBits - 1;
    Buffer<uint32_t> merged = AllocZeroed<uint32_t>(std::size_t(1) << (3 * mergedBits));
    Buffer<CellSum> sums = AllocZeroed<CellSum>(table.slots);
    if (!merged || !sums)
        return 0;
    std::size_t count = 0;
    for (std::size_t slot = 0; slot < table.slots; ++slot) {
        const int cell = int(table.cellOf[slot]);
        const int m = ((CellAxis(cell, 0) >> 1) << (2 * mergedBits)) |
                      ((CellAxis(cell, 1) >> 1) << mergedBits) | (CellAxis(cell, 2) >> 1);
        if (merged[m] == 0) {
            merged[m] = uint32_t(++count);
            for (int a = 0; a < 3; ++a)
                points[count - 1].bin[a] = uint8_t(CellAxis(cell, a) >> 1);
        }
        const uint32_t point = merged[m] - 1;
        pointOf[slot] = point;
        const CellSum &s = table.sums[slot];
        CellSum &t = sums[point];
        t.count += s.count;
        t.r += s.r;
        t.g += s.g;
        t.b += s.b;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const double w = double(sums[i].count);
        QuantPoint &p = points[i];
        p.id = uint32_t(i);
        p.w = w;
        p.r = double(sums[i].r) / w;
        p.g = double(sums[i].g) / w;
        p.b = double(sums[i].b) / w;
    }
    return count;
}

void PointsFromColours(const FineColour *colours, std::size_t count, QuantPoint *points)
{
    for (std::size_t i = 0; i < count; ++i) {
        QuantPoint &p = points[i];
        p.id = uint32_t(i);
        p.w = colours[i].count;
        p.r = p.bin[0] = colours[i].r;
        p.g = p.bin[1] = colours[i].g;
        p.b = p.bin[2] = colours[i].b;
    }
}

// Finds the cut of box that removes the most squared error, over bins
// bins per axis.
void FindBestCut(const QuantPoint *points, int bins, SplitBox &box)
{
    box.gain = -1.0;
    if (box.end - box.begin < 2)
        return;
    // Per axis and bin: weight and weighted colour sums.
    double acc[3][256][4];
    for (int a = 0; a < 3; ++a)
        std::memset(acc[a], 0, sizeof(double) * 4 * std::size_t(bins));
    double tw = 0, tr = 0, tg = 0, tb = 0;
    for (int i = box.begin; i < box.end; ++i) {
        const QuantPoint &p = points[i];
        const double wr = p.w * p.r, wg = p.w * p.g, wb = p.w * p.b;
        for (int a = 0; a < 3; ++a) {
            double *bin = acc[a][p.bin[a]];
            bin[0] += p.w;
            bin[1] += wr;
            bin[2] += wg;
            bin[3] += wb;
        }
        tw += p.w;
        tr += wr;
        tg += wg;
        tb += wb;
    }
    const double whole = (tr * tr + tg * tg + tb * tb) / tw;
    for (int a = 0; a < 3; ++a) {
        double lw = 0, lr = 0, lg = 0, lb = 0;
        for (int t = 0; t + 1 < bins; ++t) {
            const double *bin = acc[a][t];
            if (bin[0] == 0)
                continue;
            lw += bin[0];
            lr += bin[1];
            lg += bin[2];
            lb += bin[3];
            const double rw = tw - lw;
            if (rw <= 0)
                break;
            const double rr = tr - lr, rg = tg - lg, rb = tb - lb;
            const double gain =
                (lr * lr + lg * lg + lb * lb) / lw + (rr * rr + rg * rg + rb * rb) / rw - whole;
            if (gain > box.gain) {
                box.gain = gain;
                box.axis = a;
                box.cut = t;
            }
        }
    }
}

// Splits the points into at most maxBoxes boxes; returns the number made.
int SplitBoxes(QuantPoint *points, int pointCount, int bins, int maxBoxes, SplitBox *boxes)
{
    int count = 1;
    boxes[0].begin = 0;
    boxes[0].end = pointCount;
    FindBestCut(points, bins, boxes[0]);
    while (count < maxBoxes) {
        int pick = -1;
        for (int i = 0; i < count; ++i)
            if (boxes[i].gain >= 0 && (pick < 0 || boxes[i].gain > boxes[pick].gain))
                pick = i;
        if (pick < 0)
            break;
        SplitBox &box = boxes[pick];
        const int axis = box.axis, cut = box.cut;
        QuantPoint *middle =
            std::partition(points + box.begin, points + box.end,
                           [axis, cut](const QuantPoint &p) { return p.bin[axis] <= cut; });
        SplitBox &other = boxes[count++];
        other.begin = int(middle - points);
        other.end = box.end;
        box.end = other.begin;
        FindBestCut(points, bins, box);
        FindBestCut(points, bins, other);
    }
    return count;
}

// ---- Step 4: k-means over the points ----------------------------------------

inline double Distance2(const QuantPoint &p, const Centroid &c)
{
    const double dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
    return dr * dr + dg * dg + db * db;
}

inline double CentroidDistance2(const Centroid &a, const Centroid &b)
{
    const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// Working memory of the k-means passes over the points. Each point keeps an
// upper bound of its distance to its centroid and a lower bound of its
// distance to every other (Hamerly's bounds), so that a point well inside
// its cluster is passed over without a distance; the others are searched
// among the neighbours of their centroid. The clusters' sums are kept up to
// date as points change cluster.
struct PointClusters {
    const QuantPoint *points;
    int pointCount;
    int k;
    bool rounded; // centroids move to rounded means and stay when they lose all points
    Centroid centroids[kMaxColors];
    uint8_t *assign; // each point's centroid
    double *upper;   // each point's distance to its centroid is at most this
    double *lower;   // and that to every other centroid at least this
    // Per centroid i, the others that can be nearer to one of its points:
    // order[i * k + t] at squared distance dist2[i * k + t], for t < near[i];
    // every other lies at least reach[i] from i. Once sorted[i], the first
    // sortedCount[i] are the nearest, in order, and the rest lie at least
    // sortedReach[i] from i.
    uint8_t *order;
    double *dist2, *root; // root: the distances of the sorted ones
    int near[kMaxColors];
    bool sorted[kMaxColors];
    int sortedCount[kMaxColors];
    double reach[kMaxColors], sortedReach[kMaxColors];
    // Per cluster: weight, weighted colour sums, weighted sum of squares.
    double sums[kMaxColors][5];
    bool summed;              // sums match assign
    double moved[kMaxColors]; // how far each centroid moved since the bounds were updated
};

// The per-point arrays of PointClusters.
struct ClusterMemory {
    Buffer<uint8_t> assign, order;
    Buffer<double> upper, lower, dist2, root;
};

// Sets up pc over n points (assign still to fill) and k centroids.
bool StartClusters(PointClusters &pc, ClusterMemory &memory, const QuantPoint *points,
                   std::size_t n, int k, bool rounded)
{
    memory.assign = AllocZeroed<uint8_t>(n);
    memory.upper = AllocZeroed<double>(n);
    memory.lower = AllocZeroed<double>(n);
    memory.order = AllocZeroed<uint8_t>(std::size_t(k) * std::size_t(k));
    memory.dist2 = AllocZeroed<double>(std::size_t(k) * std::size_t(k));
    memory.root = AllocZeroed<double>(std::size_t(k) * std::size_t(k));
    if (!memory.assign || !memory.upper || !memory.lower || !memory.order || !memory.dist2 ||
        !memory.root)
        return false;
    pc.points = points;
    pc.pointCount = int(n);
    pc.k = k;
    pc.rounded = rounded;
    pc.assign = memory.assign.get();
    pc.upper = memory.upper.get();
    pc.lower = memory.lower.get();
    pc.order = memory.order.get();
    pc.dist2 = memory.dist2.get();
    pc.root = memory.root.get();
    for (std::size_t i = 0; i < n; ++i)
        pc.upper[i] = HUGE_VAL;
    pc.summed = false;
    std::memset(pc.moved, 0, sizeof pc.moved);
    return true;
}

// Slack taken off the bounds, far above the rounding of the few square roots
// and differences they are made of, far below the distance of two colours.
constexpr double kBoundSlack = 1e-6;

inline void AddPoint(double *s, const QuantPoint &p, double sign)
{
    const double w = sign * p.w;
    s[0] += w;
    s[1] += w * p.r;
    s[2] += w * p.g;
    s[3] += w * p.b;
    s[4] += w * (p.r * p.r + p.g * p.g + p.b * p.b);
}

void SumClusters(PointClusters &pc)
{
    std::memset(pc.sums, 0, sizeof pc.sums);
    for (int i = 0; i < pc.pointCount; ++i)
        AddPoint(pc.sums[pc.assign[i]], pc.points[i], 1);
    pc.summed = true;
}

// The weighted squared error of cluster j about its centroid.
double ClusterError(const PointClusters &pc, int j)
{
    const double *s = pc.sums[j];
    const Centroid &c = pc.centroids[j];
    const double e = s[4] - 2 * (c.r * s[1] + c.g * s[2] + c.b * s[3]) +
                     s[0] * (c.r * c.r + c.g * c.g + c.b * c.b);
    return e > 0 ? e : 0;
}

double TotalError(const PointClusters &pc)
{
    double total = 0;
    for (int j = 0; j < pc.k; ++j)
        total += ClusterError(pc, j);
    return total;
}

// Lists the neighbours of each centroid i that lie closer than twice radius
// [i], the greatest distance of its points: a centroid farther than that is
// no nearer than i to any of them. The lists are sorted when first searched.
void ListNeighbours(PointClusters &pc, const double *radius)
{
    const int k = pc.k;
    double limit[kMaxColors];
    for (int i = 0; i < k; ++i) {
        limit[i] = 4 * radius[i] * radius[i];
        pc.near[i] = 0;
    }
    for (int i = 0; i < k; ++i) {
        uint8_t *o = pc.order + i * k;
        double *d = pc.dist2 + i * k;
        int n = pc.near[i];
        for (int j = i + 1; j < k; ++j) {
            const double dd = CentroidDistance2(pc.centroids[i], pc.centroids[j]);
            if (dd < limit[i]) {
                o[n] = uint8_t(j);
                d[n++] = dd;
            }
            if (dd < limit[j]) {
                const int m = pc.near[j]++;
                pc.order[j * k + m] = uint8_t(i);
                pc.dist2[j * k + m] = dd;
            }
        }
        pc.near[i] = n;
        pc.sorted[i] = false;
        pc.reach[i] = n == k - 1 ? HUGE_VAL : 2 * radius[i];
    }
}

// Puts the nearest kSortedNeighbours neighbours of centroid i first, in
// order. The distances are sorted as 64-bit keys, the low byte of each
// giving way to the centroid's number: they come out a trifle smaller than
// they were, which only makes the searches look a little further.
void SortNeighbours(PointClusters &pc, int i)
{
    const int k = pc.k, n = pc.near[i];
    uint8_t *o = pc.order + i * k;
    double *d = pc.dist2 + i * k;
    uint64_t key[kMaxColors];
    for (int t = 0; t < n; ++t) {
        uint64_t bits;
        std::memcpy(&bits, &d[t], sizeof bits);
        key[t] = (bits & ~uint64_t(0xff)) | o[t];
    }
    const int m = std::min(n, kSortedNeighbours);
    if (m < n)
        std::nth_element(key, key + m, key + n);
    std::sort(key, key + m);
    for (int t = 0; t < n; ++t) {
        const uint64_t bits = key[t] & ~uint64_t(0xff);
        std::memcpy(&d[t], &bits, sizeof bits);
        o[t] = uint8_t(key[t] & 0xff);
    }
    double *root = pc.root + i * k;
    for (int t = 0; t < m; ++t)
        root[t] = std::sqrt(d[t]);
    if (m < n)
        pc.sortedReach[i] = std::sqrt(d[m]);
    pc.sortedCount[i] = m;
    pc.sorted[i] = true;
}

// Gives point i, at squared distance d2 from its centroid a, the nearest
// centroid, the first of equals winning, and sets its bounds.
void SearchNearest(PointClusters &pc, int i, double d2)
{
    const QuantPoint &p = pc.points[i];
    const int k = pc.k, a = pc.assign[i];
    if (!pc.sorted[a])
        SortNeighbours(pc, a);
    const double da = std::sqrt(d2);
    // A centroid at distance D from a is at least D - da from p: once that
    // passes the second distance found, none further can matter.
    int best = a;
    double bestD2 = d2, secondD2 = HUGE_VAL;
    const uint8_t *o = pc.order + a * k;
    const double *d = pc.dist2 + a * k;
    auto consider = [&](int c) {
        const double dd = Distance2(p, pc.centroids[c]);
        if (dd < bestD2 || (dd == bestD2 && c < best)) {
            secondD2 = bestD2;
            bestD2 = dd;
            best = c;
        } else if (dd < secondD2) {
            secondD2 = dd;
        }
    };
    const int sortedCount = pc.sortedCount[a], near = pc.near[a];
    const double *root = pc.root + a * k;
    int t = 0;
    for (; t < sortedCount; ++t) {
        const double gap = root[t] - da;
        if (gap > 0 && gap * gap > secondD2 + kBoundSlack)
            break;
        consider(o[t]);
    }
    double lower = std::sqrt(secondD2);
    if (t == sortedCount) {
        // The unsorted rest, when one of them may be nearer than the second.
        if (t < near && pc.sortedReach[a] - da <= lower + kBoundSlack) {
            const double reach = da + lower + kBoundSlack, stop2 = reach * reach;
            for (; t < near; ++t)
                if (d[t] <= stop2)
                    consider(o[t]);
            lower = std::sqrt(secondD2);
        }
        if (t == near)
            lower = std::min(lower, pc.reach[a] - da);
    }
    if (best != a) {
        AddPoint(pc.sums[a], p, -1);
        AddPoint(pc.sums[best], p, 1);
        pc.assign[i] = uint8_t(best);
    }
    pc.upper[i] = std::sqrt(bestD2);
    pc.lower[i] = lower;
}

// Gives every point its nearest centroid. Returns the total error.
double AssignPoints(PointClusters &pc)
{
    const int k = pc.k;
    if (!pc.summed)
        SumClusters(pc);
    // The bounds follow the moves of the centroids.
    double radius[kMaxColors] = {};
    for (int i = 0; i < pc.pointCount; ++i) {
        const int a = pc.assign[i];
        pc.upper[i] += pc.moved[a];
        radius[a] = std::max(radius[a], pc.upper[i]);
    }
    for (int j = 0; j < k; ++j)
        if (radius[j] == HUGE_VAL) // some point's distance unknown
            radius[j] = std::sqrt(3.0) * 255;
    ListNeighbours(pc, radius);
    // A point nearer to its centroid than half the distance to the next
    // centroid, or than its lower bound, keeps it. Only the centroids listed
    // as neighbours can come nearer, so that bound falls by the farthest
    // move among those; the others are at least reach - upper away.
    double keep[kMaxColors], fall[kMaxColors];
    for (int j = 0; j < k; ++j) {
        double nearest = HUGE_VAL, most = 0;
        for (int t = 0; t < pc.near[j]; ++t) {
            nearest = std::min(nearest, pc.dist2[j * k + t]);
            most = std::max(most, pc.moved[pc.order[j * k + t]]);
        }
        keep[j] = pc.near[j] > 0 ? 0.5 * std::sqrt(nearest) : radius[j];
        fall[j] = most;
    }
    std::memset(pc.moved, 0, sizeof pc.moved);
    for (int i = 0; i < pc.pointCount; ++i) {
        const int a = pc.assign[i];
        const double upper = pc.upper[i];
        const double unlisted = pc.reach[a] == HUGE_VAL ? HUGE_VAL : pc.reach[a] - upper;
        pc.lower[i] = std::min(pc.lower[i] - fall[a], unlisted);
        const double bound = std::max(keep[a], pc.lower[i]) - kBoundSlack;
        if (upper < bound)
            continue;
        const double d2 = Distance2(pc.points[i], pc.centroids[a]);
        pc.upper[i] = std::sqrt(d2);
        if (!(bound > 0 && d2 < bound * bound))
            SearchNearest(pc, i, d2);
    }
    return TotalError(pc);
}

inline int RoundColour(double v)
{
    const int i = int(v + 0.5);
    return i < 0 ? 0 : (i > 255 ? 255 : i);
}

// Moves the centroids to the means of their points, rounded when asked. A
// centroid left without points stays (rounded) or moves to the point that
// costs the most. Returns whether any moved.
bool MoveCentroids(PointClusters &pc)
{
    bool any = false;
    int taken[kMaxColors];
    int takenCount = 0;
    for (int j = 0; j < pc.k; ++j) {
        const Centroid old = pc.centroids[j];
        const double *s = pc.sums[j];
        if (s[0] > 0) {
            Centroid c = {s[1] / s[0], s[2] / s[0], s[3] / s[0]};
            if (pc.rounded)
                c = {double(RoundColour(c.r)), double(RoundColour(c.g)), double(RoundColour(c.b))};
            pc.centroids[j] = c;
        } else if (!pc.rounded) {
            int worst = -1;
            double worstError = 0;
            for (int i = 0; i < pc.pointCount; ++i) {
                const QuantPoint &p = pc.points[i];
                const double e = p.w * Distance2(p, pc.centroids[pc.assign[i]]);
                if (e > worstError &&
                    std::find(taken, taken + takenCount, i) == taken + takenCount) {
                    worst = i;
                    worstError = e;
                }
            }
            if (worst >= 0) {
                taken[takenCount++] = worst;
                const QuantPoint &p = pc.points[worst];
                pc.centroids[j] = {p.r, p.g, p.b};
            }
        }
        const double move = std::sqrt(CentroidDistance2(old, pc.centroids[j]));
        pc.moved[j] += move;
        any = any || move > 0;
    }
    return any;
}

// Weighted Lloyd iterations until the error stops falling. Returns the
// total error of the last assignment.
double Lloyd(PointClusters &pc, int maxIterations)
{
    double lastTotal = -1, total = 0;
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        total = AssignPoints(pc);
        MoveCentroids(pc);
        if (lastTotal >= 0 && lastTotal - total <= lastTotal * kLloydTolerance)
            break;
        lastTotal = total;
    }
    return total;
}

// Puts centroid j at c, keeping every bound valid.
void JumpCentroid(PointClusters &pc, int j, const Centroid &c)
{
    pc.centroids[j] = c;
    for (int i = 0; i < pc.pointCount; ++i) {
        if (pc.assign[i] == j)
            pc.upper[i] = HUGE_VAL;
        else
            pc.lower[i] = std::min(pc.lower[i], std::sqrt(Distance2(pc.points[i], c)));
    }
}

// A part of a clustering, taken out to try a move on: its points (index
// gives each one's number in the whole) and centroids (global gives each
// one's number in the whole).
struct ClusterPart {
    PointClusters pc;
    ClusterMemory memory;
    Buffer<QuantPoint> points;
    Buffer<uint32_t> index;
    int global[kMaxColors];
};

bool StartPart(ClusterPart &part, std::size_t n, int k)
{
    part.points = AllocZeroed<QuantPoint>(n);
    part.index = AllocZeroed<uint32_t>(n);
    return part.points && part.index &&
           StartClusters(part.pc, part.memory, part.points.get(), n, k, false);
}

// Takes out the clusters marked in active with their points into part, the
// bounds with them: bounds on the distances to all centroids hold for some.
// Returns the error of those clusters.
double TakePart(const PointClusters &pc, const bool *active, ClusterPart &part)
{
    int local[kMaxColors];
    int ka = 0;
    double error = 0;
    for (int j = 0; j < pc.k; ++j) {
        if (!active[j])
            continue;
        local[j] = ka;
        part.global[ka] = j;
        part.pc.moved[ka] = pc.moved[j];
        part.pc.centroids[ka++] = pc.centroids[j];
        error += ClusterError(pc, j);
    }
    part.pc.k = ka;
    int n = 0;
    for (int i = 0; i < pc.pointCount; ++i) {
        const int a = pc.assign[i];
        if (!active[a])
            continue;
        part.points[n] = pc.points[i];
        part.index[n] = uint32_t(i);
        part.pc.assign[n] = uint8_t(local[a]);
        part.pc.upper[n] = pc.upper[i];
        part.pc.lower[n] = pc.lower[i];
        ++n;
    }
    part.pc.pointCount = n;
    part.pc.summed = false;
    return error;
}

// Puts part, taken out of the clusters marked in active, back into pc, and
// brings every bound up to date with the moves of the centroids: a part's
// point keeps its bounds for the part's centroids and its old lower bound for
// the others.
void PutPart(PointClusters &pc, const ClusterPart &part, const bool *active)
{
    double partMost = 0, otherMost = 0, most = 0;
    for (int j = 0; j < part.pc.k; ++j)
        partMost = std::max(partMost, part.pc.moved[j]);
    for (int j = 0; j < pc.k; ++j)
        if (!active[j])
            otherMost = std::max(otherMost, pc.moved[j]);
    for (int j = 0; j < part.pc.k; ++j) {
        const int g = part.global[j];
        pc.moved[g] += std::sqrt(CentroidDistance2(pc.centroids[g], part.pc.centroids[j]));
        pc.centroids[g] = part.pc.centroids[j];
    }
    for (int j = 0; j < pc.k; ++j)
        most = std::max(most, pc.moved[j]);
    for (int i = 0; i < pc.pointCount; ++i) {
        const int a = pc.assign[i];
        if (active[a])
            continue;
        pc.upper[i] += pc.moved[a];
        pc.lower[i] -= most;
    }
    for (int t = 0; t < part.pc.pointCount; ++t) {
        const uint32_t i = part.index[t];
        const int a = part.pc.assign[t];
        pc.assign[i] = uint8_t(part.global[a]);
        pc.upper[i] = part.pc.upper[t] + part.pc.moved[a];
        pc.lower[i] = std::min(part.pc.lower[t] - partMost, pc.lower[i] - otherMost);
    }
    std::memset(pc.moved, 0, sizeof pc.moved);
    SumClusters(pc);
}

// Lloyd iterations stop in local minima. Tries moving a centroid that is
// cheap to lose into a cluster that costs much, keeps the move when the
// error falls, and gives up after k failures in a row or trials tries; each
// failure goes on to the next cheapest centroid and the next costliest
// cluster. Each try runs on the two clusters and the nearest centroids to
// them only, the rest held still, so that the error of the whole falls by
// what that of the part does. Returns the total error.
double ImproveBySwaps(PointClusters &pc, double total, int trials, bool cycle, ClusterPart &part)
{
    const int k = pc.k;
    if (k < 3)
        return total;
    int failures = 0;
    std::pair<double, int> loss[kMaxColors], cost[kMaxColors];
    for (int trial = 0; trial < trials && failures < k; ++trial) {
        // What merging each cluster into its nearest neighbour would cost,
        // and what each cluster costs; a failure changes neither.
        for (int j = 0; j < k && failures == 0; ++j) {
            double nearD = -1, nearW = 0;
            for (int i = 0; i < k; ++i) {
                const double d = CentroidDistance2(pc.centroids[j], pc.centroids[i]);
                if (i != j && (nearD < 0 || d < nearD)) {
                    nearD = d;
                    nearW = pc.sums[i][0];
                }
            }
            const double w = pc.sums[j][0];
            loss[j] = {w + nearW > 0 ? w * nearW / (w + nearW) * nearD : 0, j};
            cost[j] = {-ClusterError(pc, j), j};
        }
        if (failures == 0) {
            std::sort(loss, loss + k);
            std::sort(cost, cost + k);
        }
        const int moved = loss[failures].second;
        int target = -1;
        for (int j = 0, skip = cycle ? failures % (k - 1) : 0; j < k; ++j)
            if (cost[j].second != moved && skip-- == 0) {
                target = cost[j].second;
                break;
            }
        // The moved centroid starts on the target's costliest point.
        int seed = -1;
        double seedError = 0;
        for (int i = 0; i < pc.pointCount; ++i) {
            if (pc.assign[i] != target)
                continue;
            const QuantPoint &p = pc.points[i];
            const double e = p.w * Distance2(p, pc.centroids[target]);
            if (seed < 0 || e > seedError) {
                seed = i;
                seedError = e;
            }
        }
        if (seed < 0)
            break;
        // The part: both clusters and the nearest centroids to each.
        bool active[kMaxColors] = {};
        for (const int centre : {moved, target}) {
            std::pair<double, int> byDistance[kMaxColors];
            for (int j = 0; j < k; ++j)
                byDistance[j] = {CentroidDistance2(pc.centroids[centre], pc.centroids[j]), j};
            const int reach = std::min(k, kSwapNeighbours + 1);
            std::partial_sort(byDistance, byDistance + reach, byDistance + k);
            for (int t = 0; t < reach; ++t)
                active[byDistance[t].second] = true;
        }
        const double before = TakePart(pc, active, part);
        int movedLocal = 0;
        while (part.global[movedLocal] != moved)
            ++movedLocal;
        JumpCentroid(part.pc, movedLocal,
                     {pc.points[seed].r, pc.points[seed].g, pc.points[seed].b});
        const double after = Lloyd(part.pc, kSwapIterations);
        if (after < before - total * 1e-6) {
            PutPart(pc, part, active);
            total += after - before;
            failures = 0;
        } else {
            ++failures;
        }
    }
    return total;
}

// ---- Step 5: exact nearest entries ------------------------------------------

// Squared distances from value v to the nearest and the farthest value of
// [lo, hi].
inline void AxisRange(int v, int lo, int hi, int &nearest, int &farthest)
{
    const int dn = v < lo ? lo - v : (v > hi ? v - hi : 0);
    const int df = std::max(v - lo, hi - v);
    nearest = dn * dn;
    farthest = df * df;
}

// Keeps, among the entries of from, those that can be nearest to some
// colour of the box from lo to hi (inclusive, per channel): those whose
// nearest point of the box is no farther than the farthest point of the box
// is from some other entry. Returns their number.
int BoxCandidates(const PaletteColour *palette, const uint8_t *from, int fromCount, const int lo[3],
                  const int hi[3], uint8_t *to)
{
    int nearestD[kMaxColors];
    int bound = INT32_MAX;
    for (int t = 0; t < fromCount; ++t) {
        const PaletteColour &c = palette[from[t]];
        int n0, f0, n1, f1, n2, f2;
        AxisRange(c.r, lo[0], hi[0], n0, f0);
        AxisRange(c.g, lo[1], hi[1], n1, f1);
        AxisRange(c.b, lo[2], hi[2], n2, f2);
        nearestD[t] = n0 + n1 + n2;
        bound = std::min(bound, f0 + f1 + f2);
    }
    int n = 0;
    for (int t = 0; t < fromCount; ++t)
        if (nearestD[t] <= bound)
            to[n++] = from[t];
    return n;
}

// The occupied cells grouped by block (8x8x8 cells), so that each block's
// candidates are found once for all its cells.
struct BlockOrder {
    Buffer<uint32_t> slots; // slots, block after block
    uint32_t start[kBlockCount + 1];
};

bool OrderByBlock(const CellTable &table, BlockOrder &order)
{
    order.slots = AllocZeroed<uint32_t>(table.slots);
    if (!order.slots)
        return false;
    std::memset(order.start, 0, sizeof order.start);
    for (std::size_t slot = 0; slot < table.slots; ++slot)
        ++order.start[BlockOf(int(table.cellOf[slot])) + 1];
    for (int b = 0; b < kBlockCount; ++b)
        order.start[b + 1] += order.start[b];
    uint32_t next[kBlockCount];
    std::memcpy(next, order.start, sizeof next);
    for (std::size_t slot = 0; slot < table.slots; ++slot)
        order.slots[next[BlockOf(int(table.cellOf[slot]))]++] = uint32_t(slot);
    return true;
}

// The candidate entries of every occupied cell, by slot.
struct CellCandidates {
    Buffer<uint32_t> first; // index of the slot's first candidate in list
    Buffer<uint16_t> count; // how many
    Buffer<uint8_t> list;
    std::size_t capacity;
};

bool BuildCandidates(const CellTable &table, const BlockOrder &order, const PaletteColour *palette,
                     int k, CellCandidates &cc)
{
    uint8_t all[kMaxColors], blockList[kMaxColors], cellList[kMaxColors];
    for (int j = 0; j < k; ++j)
        all[j] = uint8_t(j);
    std::size_t used = 0;
    constexpr int blockSide = kBlockCells * kCellSide;
    for (int block = 0; block < kBlockCount; ++block) {
        if (order.start[block] == order.start[block + 1])
            continue;
        const int lo[3] = {(block >> 6) * blockSide, ((block >> 3) & 7) * blockSide,
                           (block & 7) * blockSide};
        const int hi[3] = {lo[0] + blockSide - 1, lo[1] + blockSide - 1, lo[2] + blockSide - 1};
        const int blockCount = BoxCandidates(palette, all, k, lo, hi, blockList);
        for (uint32_t t = order.start[block]; t < order.start[block + 1]; ++t) {
            const uint32_t slot = order.slots[t];
            int cellLo[3], cellHi[3];
            CellBase(int(table.cellOf[slot]), cellLo[0], cellLo[1], cellLo[2]);
            for (int a = 0; a < 3; ++a)
                cellHi[a] = cellLo[a] + kCellSide - 1;
            const int n = BoxCandidates(palette, blockList, blockCount, cellLo, cellHi, cellList);
            if (used + std::size_t(n) > cc.capacity) {
                const std::size_t grown = std::max(cc.capacity * 2, used + kMaxColors);
                if (!GrowZeroed(cc.list, cc.capacity, grown))
                    return false;
                cc.capacity = grown;
            }
            std::memcpy(cc.list.get() + used, cellList, std::size_t(n));
            cc.first[slot] = uint32_t(used);
            cc.count[slot] = uint16_t(n);
            used += std::size_t(n);
        }
    }
    return true;
}

// The entry nearest to (r, g, b) among the candidates of its cell's slot;
// the first of equals wins.
inline int NearestEntry(int r, int g, int b, uint32_t slot, const PaletteColour *palette,
                        const CellCandidates &cc)
{
    const uint8_t *cand = cc.list.get() + cc.first[slot];
    int best = cand[0];
    const int count = cc.count[slot];
    if (count > 1) {
        const PaletteColour &p0 = palette[best];
        int bestD = (r - p0.r) * (r - p0.r) + (g - p0.g) * (g - p0.g) + (b - p0.b) * (b - p0.b);
        for (int t = 1; t < count; ++t) {
            const PaletteColour &p = palette[cand[t]];
            const int d = (r - p.r) * (r - p.r) + (g - p.g) * (g - p.g) + (b - p.b) * (b - p.b);
            if (d < bestD) {
                bestD = d;
                best = cand[t];
            }
        }
    }
    return best;
}

// Moves each entry that has colours to their rounded mean. Returns whether
// any entry changed.
bool MovePalette(const uint64_t sums[][4], PaletteColour *palette, int k)
{
    bool moved = false;
    for (int j = 0; j < k; ++j) {
        if (sums[j][0] == 0)
            continue;
        const double w = double(sums[j][0]);
        const PaletteColour c = {RoundColour(double(sums[j][1]) / w),
                                 RoundColour(double(sums[j][2]) / w),
                                 RoundColour(double(sums[j][3]) / w)};
        if (c.r != palette[j].r || c.g != palette[j].g || c.b != palette[j].b) {
            palette[j] = c;
            moved = true;
        }
    }
    return moved;
}

// Mapping passes over the distinct colours, k-means with rounded centroids:
// each colour gets its exact nearest entry (the first of equals), then the
// entries move to the rounded means of their colours, until none moves or
// after kColourPasses; the mapping always matches the final palette. Each
// colour starts with the entry and bounds of its point in the clustering
// from, of the cells (points numbered by slot) or of the colours themselves.
bool RefineOnColours(FineColour *colours, std::size_t colourCount, const PointClusters &from,
                     bool pointsAreColours, PaletteColour *palette, int k)
{
    Buffer<QuantPoint> points = AllocZeroed<QuantPoint>(colourCount);
    Buffer<uint32_t> pointOf = AllocZeroed<uint32_t>(std::size_t(from.pointCount));
    PointClusters pc;
    ClusterMemory memory;
    if (!points || !pointOf || !StartClusters(pc, memory, points.get(), colourCount, k, true))
        return false;
    PointsFromColours(colours, colourCount, points.get());
    for (int i = 0; i < from.pointCount; ++i)
        pointOf[from.points[i].id] = uint32_t(i);
    for (int j = 0; j < k; ++j) {
        pc.centroids[j] = {double(palette[j].r), double(palette[j].g), double(palette[j].b)};
        pc.moved[j] =
            from.moved[j] + std::sqrt(CentroidDistance2(pc.centroids[j], from.centroids[j]));
    }
    for (std::size_t f = 0; f < colourCount; ++f) {
        const uint32_t i = pointOf[pointsAreColours ? f : colours[f].slot];
        const QuantPoint &q = from.points[i];
        const double away = std::sqrt(Distance2(points[f], {q.r, q.g, q.b}));
        pc.assign[f] = from.assign[i];
        pc.upper[f] = from.upper[i] + away;
        pc.lower[f] = from.lower[i] - away;
    }
    for (int pass = 0;; ++pass) {
        AssignPoints(pc);
        if (pass == kColourPasses || !MoveCentroids(pc))
            break;
    }
    for (int j = 0; j < k; ++j)
        palette[j] = {int(pc.centroids[j].r), int(pc.centroids[j].g), int(pc.centroids[j].b)};
    for (std::size_t i = 0; i < colourCount; ++i)
        colours[i].index = pc.assign[i];
    return true;
}

// The same over every pixel, writing the indexes to out.
bool RefineOnPixels(const CellTable &table, const BlockOrder &order, std::size_t n,
                    const GifByteType *red, const GifByteType *green, const GifByteType *blue,
                    PaletteColour *palette, int k, CellCandidates &cc, GifByteType *out)
{
    const uint32_t *slotOf = table.slotOf.get();
    const int maxPasses = int(std::min(kPixelWork / double(n), double(kMaxPixelPasses)));
    for (int pass = 0;; ++pass) {
        if (!BuildCandidates(table, order, palette, k, cc))
            return false;
        uint64_t sums[kMaxColors][4];
        std::memset(sums, 0, sizeof sums);
        for (std::size_t i = 0; i < n; ++i) {
            const int r = red[i], g = green[i], b = blue[i];
            const int best = NearestEntry(r, g, b, slotOf[CellOf(r, g, b)], palette, cc);
            out[i] = uint8_t(best);
            uint64_t *s = sums[best];
            s[0] += 1;
            s[1] += uint64_t(r);
            s[2] += uint64_t(g);
            s[3] += uint64_t(b);
        }
        if (pass >= maxPasses || !MovePalette(sums, palette, k))
            return true;
    }
}

// Steps 2 to 5 for a picture of more than wanted colours.
bool Quantize(std::size_t n, const GifByteType *red, const GifByteType *green,
              const GifByteType *blue, int wanted, int *colorCount, GifByteType *out,
              RgbColor *entries)
{
    // 2. The colour counts, or the cell sums only.
    CellTable table;
    bool byColour = false;
    if (n <= UINT32_MAX) {
        const int counted =
            CountColours(n, red, green, blue, std::max(kColourTableLimit, n) / kSubCount, table);
        if (counted < 0)
            return false;
        byColour = counted > 0;
    }
    Buffer<FineColour> colours;
    std::size_t colourCount = 0;
    if (byColour) {
        colourCount = ListColours(table, colours);
        if (colourCount == 0)
            return false;
    } else if (!SumCells(n, red, green, blue, table)) {
        return false;
    }

    // 3. Points; boxes, and their means as the first palette. With few
    // occupied cells the colours themselves are clustered, so that colours
    // sharing a cell can still be told apart.
    const bool pointsAreColours = byColour && table.slots < std::size_t(2 * wanted);
    const bool merged =
        !pointsAreColours && wanted <= kFewColours && table.slots > kMergeSlots && n < kMergePixels;
    std::size_t pointCount = pointsAreColours ? colourCount : table.slots;
    Buffer<QuantPoint> points = AllocZeroed<QuantPoint>(pointCount);
    Buffer<uint32_t> pointOf = AllocZeroed<uint32_t>(merged ? table.slots : 0);
    if (!points || !pointOf)
        return false;
    int bins = kCellsPerAxis;
    if (pointsAreColours) {
        PointsFromColours(colours.get(), colourCount, points.get());
        bins = 256;
    } else if (merged) {
        pointCount = PointsFromMergedCells(table, points.get(), pointOf.get());
        if (pointCount == 0)
            return false;
        bins = kCellsPerAxis / 2;
    } else {
        PointsFromCells(table, points.get());
    }
    SplitBox boxes[kMaxColors];
    const int k = SplitBoxes(points.get(), int(pointCount), bins, wanted, boxes);

    // 4. k-means over the points.
    PointClusters pc;
    ClusterMemory memory;
    ClusterPart part;
    if (!StartClusters(pc, memory, points.get(), pointCount, k, false) ||
        !StartPart(part, pointCount, k))
        return false;
    for (int j = 0; j < k; ++j) {
        double w = 0, r = 0, g = 0, b = 0;
        for (int i = boxes[j].begin; i < boxes[j].end; ++i) {
            const QuantPoint &p = points[i];
            w += p.w;
            r += p.w * p.r;
            g += p.w * p.g;
            b += p.w * p.b;
            pc.assign[i] = uint8_t(j);
        }
        pc.centroids[j] = {r / w, g / w, b / w};
    }
    const double points1 = double(pointCount);
    const double total =
        Lloyd(pc, int(std::clamp(kLloydWork / points1, double(kMinIterations),
                                 double(k > kFewColours ? kMaxIterations : kFewMaxIterations))));
    if (merged) {
        // Few clusters: both ways of choosing the moves are tried, the
        // better kept.
        PointClusters other = pc;
        ClusterMemory otherMemory;
        if (!StartClusters(other, otherMemory, points.get(), pointCount, k, false))
            return false;
        std::memcpy(other.assign, pc.assign, pointCount);
        std::memcpy(other.upper, pc.upper, pointCount * sizeof(double));
        std::memcpy(other.lower, pc.lower, pointCount * sizeof(double));
        other.summed = pc.summed;
        std::memcpy(other.sums, pc.sums, sizeof pc.sums);
        std::memcpy(other.moved, pc.moved, sizeof pc.moved);
        const double cycled = ImproveBySwaps(pc, total, kFewSwapTrials, true, part);
        const double fixed = ImproveBySwaps(other, total, kFewSwapTrials, false, part);
        if (fixed < cycled) {
            std::swap(memory, otherMemory);
            pc = other;
        }
    } else {
        ImproveBySwaps(pc, total, k > kFewColours ? kSwapTrials : kFewSwapTrials, k > kFewColours,
                       part);
    }
    part = ClusterPart{};
    if (k > kFewColours)
        Lloyd(pc, kSettleIterations);
    // Merged cells are taken apart again, each cell starting on its merged
    // cell's entry.
    Buffer<QuantPoint> cells;
    PointClusters fine;
    ClusterMemory fineMemory;
    if (merged) {
        Buffer<uint8_t> entryOf = AllocZeroed<uint8_t>(pointCount);
        cells = AllocZeroed<QuantPoint>(table.slots);
        if (!entryOf || !cells ||
            !StartClusters(fine, fineMemory, cells.get(), table.slots, k, false))
            return false;
        for (std::size_t i = 0; i < pointCount; ++i)
            entryOf[points[i].id] = pc.assign[i];
        PointsFromCells(table, cells.get());
        for (std::size_t slot = 0; slot < table.slots; ++slot)
            fine.assign[slot] = entryOf[pointOf[slot]];
        std::memcpy(fine.centroids, pc.centroids, sizeof(Centroid) * std::size_t(k));
        Lloyd(fine, kFineIterations);
    }
    const PointClusters &last = merged ? fine : pc;
    PaletteColour palette[kMaxColors];
    for (int j = 0; j < k; ++j)
        palette[j] = {RoundColour(last.centroids[j].r), RoundColour(last.centroids[j].g),
                      RoundColour(last.centroids[j].b)};
    // 5. Exact nearest entries, the palette moved to the true means.
    if (byColour) {
        if (!RefineOnColours(colours.get(), colourCount, last, pointsAreColours, palette, k))
            return false;
        points.reset();
        memory = ClusterMemory{};
        // Each counter now gives its colour's entry.
        uint32_t *counters = table.counters.get();
        for (std::size_t f = 0; f < colourCount; ++f) {
            const FineColour &c = colours[f];
            counters[std::size_t(c.slot) * kSubCount + std::size_t(SubOf(c.r, c.g, c.b))] = c.index;
        }
        const uint32_t *slotOf = table.slotOf.get();
        for (std::size_t i = 0; i < n; ++i) {
            const int r = red[i], g = green[i], b = blue[i];
            out[i] = uint8_t(counters[std::size_t(slotOf[CellOf(r, g, b)]) * kSubCount +
                                      std::size_t(SubOf(r, g, b))]);
        }
    } else {
        points.reset();
        memory = ClusterMemory{};
        BlockOrder order;
        CellCandidates cc;
        cc.first = AllocZeroed<uint32_t>(table.slots);
        cc.count = AllocZeroed<uint16_t>(table.slots);
        cc.capacity = 0;
        if (!cc.first || !cc.count || !OrderByBlock(table, order) ||
            !RefineOnPixels(table, order, n, red, green, blue, palette, k, cc, out))
            return false;
    }
    for (int j = 0; j < k; ++j)
        entries[j] = {uint8_t(palette[j].r), uint8_t(palette[j].g), uint8_t(palette[j].b)};
    *colorCount = k;
    return true;
}

} // namespace

int QuantizeBuffer(unsigned width, unsigned height, int *colorCount, const GifByteType *red,
                   const GifByteType *green, const GifByteType *blue, GifByteType *out,
                   RgbColor *entries)
{
    if (!colorCount || *colorCount < 1)
        return GifSetError(E_GIF_ERR_BAD_VALUE);
    const int wanted = std::min(*colorCount, kMaxColors);
    const std::size_t n = std::size_t(width) * std::size_t(height);
    if (n == 0) {
        *colorCount = 0;
        return GIF_OK;
    }
    if (!red || !green || !blue || !out || !entries)
        return GifSetError(E_GIF_ERR_BAD_VALUE);
    GifBackAhead(out, n); // every pixel gets its index
    // 1. Few colours are kept exactly.
    const int few = MapFewColours(n, red, green, blue, wanted, out, entries);
    if (few >= 0) {
        *colorCount = few;
        return GIF_OK;
    }
    if (!Quantize(n, red, green, blue, wanted, colorCount, out, entries))
        return GifSetError(E_GIF_ERR_NOT_ENOUGH_MEM);
    return GIF_OK;
}
