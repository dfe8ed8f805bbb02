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
//     distinct colours themselves. Boxes of points are split greedily, each
//     time by the one cut that removes the most squared error
//     (variance-minimising median cut).
//  4. The box means are refined by weighted k-means (Lloyd iterations) over
//     the points, the nearest-centroid search pruned by the distances
//     between centroids; then k-means is helped out of its local minima by
//     moving the centroid that is cheapest to lose into the cluster that
//     costs the most, kept when the error falls.
//  5. Every distinct colour (or every pixel, after step 2's fallback) gets
//     its exact nearest palette entry: each occupied cell keeps the few
//     entries that can be nearest to some colour inside it. The palette moves
//     to the true means of what maps to it, and the mapping is made again,
//     until nothing moves.
//
// Everything is deterministic: the same picture gives the same result.
#include "pxgif.h"
#include "gif_private.h"

#include <algorithm>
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
// Work of k-means over the points, in points visited: it bounds the
// iterations (kMin- to kMaxIterations) and the centroid moves tried (at
// most kSwapTrials, each followed by kSwapIterations).
constexpr double kLloydWork = 4e6;
constexpr int kMinIterations = 6;
constexpr int kMaxIterations = 40;
constexpr double kLloydTolerance = 1e-5; // relative fall of the error that ends them
constexpr double kSwapWork = 2e6;
constexpr int kSwapTrials = 20;
constexpr int kSwapIterations = 5;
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

// Zeroed memory for n records, or null.
template <typename T> Buffer<T> AllocZeroed(std::size_t n)
{
    return Buffer<T>(static_cast<T *>(std::calloc(n ? n : 1, sizeof(T))));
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
    table.slotOf =
        Buffer<uint32_t>(static_cast<uint32_t *>(std::malloc(kCellCount * sizeof(uint32_t))));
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

// The cell sums, from the colour counts.
bool SumCellsFromColours(CellTable &table)
{
    table.sums = AllocZeroed<CellSum>(table.slots);
    if (!table.sums)
        return false;
    for (std::size_t slot = 0; slot < table.slots; ++slot) {
        int r0, g0, b0;
        CellBase(int(table.cellOf[slot]), r0, g0, b0);
        const uint32_t *counters = table.counters.get() + slot * kSubCount;
        CellSum &s = table.sums[slot];
        for (int sub = 0; sub < kSubCount; ++sub) {
            int r, g, b;
            SubColour(sub, r0, g0, b0, r, g, b);
            const uint64_t count = counters[sub];
            s.count += count;
            s.r += count * uint64_t(r);
            s.g += count * uint64_t(g);
            s.b += count * uint64_t(b);
        }
    }
    return true;
}

// The distinct colours in table order, with their counts. Returns their
// number; colours may be null to count them only.
std::size_t ListColours(const CellTable &table, FineColour *colours)
{
    std::size_t f = 0;
    for (std::size_t slot = 0; slot < table.slots; ++slot) {
        int r0, g0, b0;
        CellBase(int(table.cellOf[slot]), r0, g0, b0);
        const uint32_t *counters = table.counters.get() + slot * kSubCount;
        for (int sub = 0; sub < kSubCount; ++sub) {
            if (counters[sub] == 0)
                continue;
            if (colours) {
                int r, g, b;
                SubColour(sub, r0, g0, b0, r, g, b);
                colours[f] = {uint8_t(r), uint8_t(g), uint8_t(b), 0, counters[sub], uint32_t(slot)};
            }
            ++f;
        }
    }
    return f;
}

// ---- Step 3: points and boxes -----------------------------------------------

void PointsFromCells(const CellTable &table, QuantPoint *points)
{
    for (std::size_t slot = 0; slot < table.slots; ++slot) {
        const CellSum &s = table.sums[slot];
        const int cell = int(table.cellOf[slot]);
        QuantPoint &p = points[slot];
        const double w = double(s.count);
        p.w = w;
        p.r = double(s.r) / w;
        p.g = double(s.g) / w;
        p.b = double(s.b) / w;
        for (int a = 0; a < 3; ++a)
            p.bin[a] = uint8_t(CellAxis(cell, a));
    }
}

void PointsFromColours(const FineColour *colours, std::size_t count, QuantPoint *points)
{
    for (std::size_t i = 0; i < count; ++i) {
        QuantPoint &p = points[i];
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

// Working memory of the k-means passes over the points.
struct PointClusters {
    const QuantPoint *points;
    int pointCount;
    int k;
    Centroid centroids[kMaxColors];
    uint8_t *assign; // each point's centroid
    double *error;   // each point's weighted squared distance to it
    // Per centroid i, the others that can be nearer to one of its points,
    // nearest first: order[i * k + t] at squared distance dist2[i * k + t],
    // for t < near[i].
    uint8_t *order;
    double *dist2;
    int near[kMaxColors];
};

// Orders the neighbours of each centroid i that lie closer than twice the
// distance of its farthest point (radius2[i] is its square): a centroid
// farther than that is farther from each of i's points than i itself.
void OrderNeighbours(PointClusters &pc, const double *radius2)
{
    const int k = pc.k;
    std::pair<double, int> row[kMaxColors];
    for (int i = 0; i < k; ++i) {
        const double limit = 4 * radius2[i];
        int n = 0;
        for (int j = 0; j < k; ++j) {
            if (j == i)
                continue;
            const double d = CentroidDistance2(pc.centroids[i], pc.centroids[j]);
            if (d < limit)
                row[n++] = {d, j};
        }
        std::sort(row, row + n);
        for (int t = 0; t < n; ++t) {
            pc.order[i * k + t] = uint8_t(row[t].second);
            pc.dist2[i * k + t] = row[t].first;
        }
        pc.near[i] = n;
    }
}

// Weighted Lloyd iterations until the error stops falling. Returns the
// total error of the last assignment.
double Lloyd(PointClusters &pc, int maxIterations)
{
    const int k = pc.k;
    double lastTotal = -1, total = 0;
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        double radius2[kMaxColors] = {};
        for (int i = 0; i < pc.pointCount; ++i) {
            const int a = pc.assign[i];
            radius2[a] = std::max(radius2[a], Distance2(pc.points[i], pc.centroids[a]));
        }
        OrderNeighbours(pc, radius2);
        double sums[kMaxColors][4];
        std::memset(sums, 0, sizeof sums);
        total = 0;
        for (int i = 0; i < pc.pointCount; ++i) {
            const QuantPoint &p = pc.points[i];
            int best = pc.assign[i];
            double bestD = Distance2(p, pc.centroids[best]);
            // A centroid at distance D from the start one is at least D - d
            // from the point, so none from D >= 2d on can be nearer.
            const double limit = 4 * bestD;
            const uint8_t *o = pc.order + best * k;
            const double *d = pc.dist2 + best * k;
            const int near = pc.near[best];
            for (int t = 0; t < near && d[t] < limit; ++t) {
                const double dd = Distance2(p, pc.centroids[o[t]]);
                if (dd < bestD) {
                    bestD = dd;
                    best = o[t];
                }
            }
            pc.assign[i] = uint8_t(best);
            pc.error[i] = p.w * bestD;
            total += pc.error[i];
            double *s = sums[best];
            s[0] += p.w;
            s[1] += p.w * p.r;
            s[2] += p.w * p.g;
            s[3] += p.w * p.b;
        }
        for (int j = 0; j < k; ++j) {
            if (sums[j][0] > 0) {
                pc.centroids[j] = {sums[j][1] / sums[j][0], sums[j][2] / sums[j][0],
                                   sums[j][3] / sums[j][0]};
                continue;
            }
            // An empty centroid moves to the point that costs the most.
            int worst = -1;
            for (int i = 0; i < pc.pointCount; ++i)
                if (pc.error[i] > 0 && (worst < 0 || pc.error[i] > pc.error[worst]))
                    worst = i;
            if (worst < 0)
                continue;
            pc.error[worst] = 0;
            pc.centroids[j] = {pc.points[worst].r, pc.points[worst].g, pc.points[worst].b};
        }
        if (lastTotal >= 0 && lastTotal - total <= lastTotal * kLloydTolerance)
            break;
        lastTotal = total;
    }
    return total;
}

// Lloyd iterations stop in local minima. Tries moving the centroid that is
// cheapest to lose into the cluster that costs the most, keeps the move when
// the error falls, and gives up after k failures in a row or trials tries.
// savedAssign and savedError hold room for a copy of assign and error.
void ImproveBySwaps(PointClusters &pc, double total, int trials, uint8_t *savedAssign,
                    double *savedError)
{
    const int k = pc.k;
    if (k < 3)
        return;
    int failures = 0;
    for (int trial = 0; trial < trials && failures < k; ++trial) {
        double weight[kMaxColors] = {}, cost[kMaxColors] = {};
        for (int i = 0; i < pc.pointCount; ++i) {
            weight[pc.assign[i]] += pc.points[i].w;
            cost[pc.assign[i]] += pc.error[i];
        }
        // What merging each cluster into its nearest neighbour would cost;
        // after each failure the next cheapest is tried.
        std::pair<double, int> loss[kMaxColors];
        for (int j = 0; j < k; ++j) {
            double nearD = -1, nearW = 0;
            for (int i = 0; i < k; ++i) {
                const double d = CentroidDistance2(pc.centroids[j], pc.centroids[i]);
                if (i != j && (nearD < 0 || d < nearD)) {
                    nearD = d;
                    nearW = weight[i];
                }
            }
            const double w = weight[j];
            loss[j] = {w + nearW > 0 ? w * nearW / (w + nearW) * nearD : 0, j};
        }
        std::sort(loss, loss + k);
        const int moved = loss[failures].second;
        int target = -1;
        for (int j = 0; j < k; ++j)
            if (j != moved && (target < 0 || cost[j] > cost[target]))
                target = j;
        // The moved centroid starts on the target's costliest point.
        int seed = -1;
        for (int i = 0; i < pc.pointCount; ++i)
            if (pc.assign[i] == target && (seed < 0 || pc.error[i] > pc.error[seed]))
                seed = i;
        if (seed < 0)
            break;
        Centroid savedCentroids[kMaxColors];
        std::memcpy(savedCentroids, pc.centroids, sizeof(Centroid) * std::size_t(k));
        std::memcpy(savedAssign, pc.assign, std::size_t(pc.pointCount));
        std::memcpy(savedError, pc.error, sizeof(double) * std::size_t(pc.pointCount));
        pc.centroids[moved] = {pc.points[seed].r, pc.points[seed].g, pc.points[seed].b};
        const double tried = Lloyd(pc, kSwapIterations);
        if (tried < total * (1 - 1e-6)) {
            total = tried;
            failures = 0;
        } else {
            std::memcpy(pc.centroids, savedCentroids, sizeof(Centroid) * std::size_t(k));
            std::memcpy(pc.assign, savedAssign, std::size_t(pc.pointCount));
            std::memcpy(pc.error, savedError, sizeof(double) * std::size_t(pc.pointCount));
            ++failures;
        }
    }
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

inline int RoundColour(double v)
{
    const int i = int(v + 0.5);
    return i < 0 ? 0 : (i > 255 ? 255 : i);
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

// Mapping passes over the distinct colours: each gets its nearest entry,
// then the entries move to the means of their colours, until none moves or
// after maxPasses; the mapping always matches the final palette.
bool RefineOnColours(const CellTable &table, const BlockOrder &order, FineColour *colours,
                     std::size_t colourCount, PaletteColour *palette, int k, CellCandidates &cc)
{
    for (int pass = 0;; ++pass) {
        if (!BuildCandidates(table, order, palette, k, cc))
            return false;
        uint64_t sums[kMaxColors][4];
        std::memset(sums, 0, sizeof sums);
        for (std::size_t i = 0; i < colourCount; ++i) {
            FineColour &f = colours[i];
            const int best = NearestEntry(f.r, f.g, f.b, f.slot, palette, cc);
            f.index = uint8_t(best);
            uint64_t *s = sums[best];
            s[0] += f.count;
            s[1] += uint64_t(f.count) * f.r;
            s[2] += uint64_t(f.count) * f.g;
            s[3] += uint64_t(f.count) * f.b;
        }
        if (pass == kColourPasses || !MovePalette(sums, palette, k))
            return true;
    }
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
        if (!SumCellsFromColours(table))
            return false;
        colourCount = ListColours(table, nullptr);
        colours = AllocZeroed<FineColour>(colourCount);
        if (!colours)
            return false;
        ListColours(table, colours.get());
    } else if (!SumCells(n, red, green, blue, table)) {
        return false;
    }

    // 3. Points; boxes, and their means as the first palette. With few
    // occupied cells the colours themselves are clustered, so that colours
    // sharing a cell can still be told apart.
    const bool pointsAreColours = byColour && table.slots < std::size_t(2 * wanted);
    const std::size_t pointCount = pointsAreColours ? colourCount : table.slots;
    Buffer<QuantPoint> points = AllocZeroed<QuantPoint>(pointCount);
    if (!points)
        return false;
    if (pointsAreColours)
        PointsFromColours(colours.get(), colourCount, points.get());
    else
        PointsFromCells(table, points.get());
    SplitBox boxes[kMaxColors];
    const int k = SplitBoxes(points.get(), int(pointCount), pointsAreColours ? 256 : kCellsPerAxis,
                             wanted, boxes);

    // 4. k-means over the points.
    PointClusters pc;
    pc.points = points.get();
    pc.pointCount = int(pointCount);
    pc.k = k;
    Buffer<uint8_t> assign = AllocZeroed<uint8_t>(2 * pointCount);
    Buffer<double> error = AllocZeroed<double>(2 * pointCount);
    Buffer<uint8_t> neighbourOrder = AllocZeroed<uint8_t>(std::size_t(k) * std::size_t(k));
    Buffer<double> dist2 = AllocZeroed<double>(std::size_t(k) * std::size_t(k));
    if (!assign || !error || !neighbourOrder || !dist2)
        return false;
    pc.assign = assign.get();
    pc.error = error.get();
    pc.order = neighbourOrder.get();
    pc.dist2 = dist2.get();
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
    const double total = Lloyd(
        pc, int(std::clamp(kLloydWork / points1, double(kMinIterations), double(kMaxIterations))));
    const int trials = int(std::min(kSwapWork / (points1 * kSwapIterations), double(kSwapTrials)));
    ImproveBySwaps(pc, total, trials, pc.assign + pointCount, pc.error + pointCount);
    PaletteColour palette[kMaxColors];
    for (int j = 0; j < k; ++j)
        palette[j] = {RoundColour(pc.centroids[j].r), RoundColour(pc.centroids[j].g),
                      RoundColour(pc.centroids[j].b)};
    points.reset();
    assign.reset();
    error.reset();

    // 5. Exact nearest entries, the palette moved to the true means.
    BlockOrder order;
    CellCandidates cc;
    cc.first = AllocZeroed<uint32_t>(table.slots);
    cc.count = AllocZeroed<uint16_t>(table.slots);
    cc.capacity = 0;
    if (!cc.first || !cc.count || !OrderByBlock(table, order))
        return false;
    if (byColour) {
        if (!RefineOnColours(table, order, colours.get(), colourCount, palette, k, cc))
            return false;
        // Each counter now gives its colour's entry.
        uint32_t *counters = table.counters.get();
        std::size_t f = 0;
        for (std::size_t i = 0; i < table.slots * kSubCount; ++i)
            if (counters[i] != 0)
                counters[i] = colours[f++].index;
        const uint32_t *slotOf = table.slotOf.get();
        for (std::size_t i = 0; i < n; ++i) {
            const int r = red[i], g = green[i], b = blue[i];
            out[i] = uint8_t(counters[std::size_t(slotOf[CellOf(r, g, b)]) * kSubCount +
                                      std::size_t(SubOf(r, g, b))]);
        }
    } else if (!RefineOnPixels(table, order, n, red, green, blue, palette, k, cc, out)) {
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
