/*
 * Sorts a raw block of fixed-size elements in place, through a caller's routine that receives
 * pointers into the block. The two ready-made routines copy their values out of those pointers
 * byte by byte. Element pointers may lie at any offset in the block, so the values are never read
 * through a cast pointer.
 */
#include "base/common/modSorts.h"

#include <cstring>
#include <memory>

namespace modSorts {

void ShellSortMemory(void* base, qint32 count, qint16 elementSize, CompareRoutine compare)
{
    if (base == nullptr || count < 2 || elementSize < 1 || compare == nullptr)
        return;
    auto* const block = static_cast<unsigned char*>(base);
    const std::size_t size = static_cast<std::size_t>(elementSize);
    const auto at = [block, size](qint64 index) { return block + static_cast<std::size_t>(index) * size; };
    const std::unique_ptr<unsigned char[]> scratch(new unsigned char[size]);

    qint64 h = 1;
    // The gap grows along 1, 4, 13, 40, … until it passes count. Example: count 10 stops the
    // growth at 13, and the loop then divides it to 4 and then to 1.
    while (h <= count)
        h = 3 * h + 1;
    do {
        h /= 3;
        for (qint64 i = h; i < count; ++i) {
            // An element not smaller than the one a gap below is already in place for this gap.
            if (compare(at(i - h), at(i)) <= 0)
                continue;
            // The element at i is held in scratch while larger elements a gap apart each move one
            // gap up; the first of them is already known to be larger.
            std::memcpy(scratch.get(), at(i), size);
            std::memcpy(at(i), at(i - h), size);
            qint64 j = i - h;
            while (j - h >= 0 && compare(at(j - h), scratch.get()) > 0) {
                std::memcpy(at(j), at(j - h), size);
                j -= h;
            }
            // The held element lands in the last place that was vacated.
            std::memcpy(at(j), scratch.get(), size);
        }
    } while (h > 1);
}

qint16 CompareIntegers(const void* a, const void* b)
{
    qint16 x = 0;
    qint16 y = 0;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : (x > y ? 1 : 0);
}

qint16 CompareDoubles(const void* a, const void* b)
{
    double x = 0;
    double y = 0;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    // A not-a-number value fails both tests and so compares as equal to anything.
    if (x < y)
        return -1;
    if (x > y)
        return 1;
    return 0;
}

} // namespace modSorts
