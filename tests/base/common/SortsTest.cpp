/*
 * Checks ShellSortMemory, which sorts a block of count elements of a given byte size in place
 * through a compare callback that returns a qint16 sign. It also checks the CompareIntegers and
 * CompareDoubles callbacks. Results are compared with std::sort, and a counting callback records
 * every comparison so the tests can pin down the gap sequence. The counting callback reads
 * file-level globals, so each test that uses it must reset g_seen and set g_block and g_count
 * before sorting.
 */
#include "base/common/modSorts.h"

#include <QList>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace modSorts;

namespace {

// Comparisons seen by the counting routine: the distance in elements between the two compared
// elements when both lie in the block (-1 when one is the scratch element), and whether it said
// "after".
struct Seen
{
    // Holds y minus x for each call, in call order. The expected values below are all positive, so
    // the sort passes the earlier element first.
    std::vector<long> distances;
    int greater = 0;
};
Seen g_seen;
// The callback gets only two pointers, so the block's bounds are handed over through these
// globals. They let it tell in-block comparisons from ones against the scratch element.
const qint16* g_block = nullptr;
qint32 g_count = 0;

qint16 countingCompare(const void* a, const void* b)
{
    const auto* x = static_cast<const qint16*>(a);
    const auto* y = static_cast<const qint16*>(b);
    const bool inBlock = x >= g_block && x < g_block + g_count && y >= g_block && y < g_block + g_count;
    g_seen.distances.push_back(inBlock ? long(y - x) : -1);
    const qint16 result = CompareIntegers(a, b);
    if (result > 0)
        ++g_seen.greater;
    return result;
}

// Takes the vector by value, so the caller's copy stays untouched as the input to compare against.
std::vector<qint16> sortedIntegers(std::vector<qint16> values)
{
    ShellSortMemory(values.data(), qint32(values.size()), sizeof(qint16), &CompareIntegers);
    return values;
}

} // namespace

TEST(Sorts, IntegersAscend)
{
    const std::vector<std::vector<qint16>> cases = {
        {7},
        {2, 1},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
        {10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
        {3, -1, 3, 32767, -32768, 0, 3, -1},
        {5, 5, 5, 5},
    };
    for (const auto& values : cases) {
        std::vector<qint16> expected = values;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sortedIntegers(values), expected);
    }

    // Draws 1000 values from -500 up to but not including 500, so repeated keys are likely and the
    // sort must cope with many equal elements.
    std::vector<qint16> many(1000);
    for (qint16& v : many)
        v = qint16(QRandomGenerator::global()->bounded(-500, 500));
    std::vector<qint16> expected = many;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedIntegers(many), expected);
}

TEST(Sorts, GapsOfTheSequenceAndNoMovesWhenSorted)
{
    // An already sorted block: only in-block comparisons with the gaps of the sequence, none of them
    // "after", and nothing moves.
    const struct
    {
        qint32 count;
        std::vector<long> gaps; // one entry per comparison
    } cases[] = {
        {1, {}},
        {10,
         [] {
             // Gap 4, then gap 1. A pass with gap h over a sorted block compares each element from
             // index h onward once with the one h before it. That gives 10 - 4 = 6 comparisons,
             // then 10 - 1 = 9.
             std::vector<long> g(6, 4);
             g.insert(g.end(), 9, 1);
             return g;
         }()},
        {40,
         [] {
             // Gaps 13, 4 and 1, each being 3h + 1 of the next. That gives 40 - 13 = 27, 40 - 4 =
             // 36 and 40 - 1 = 39 comparisons, and 40 itself, equal to the count, is not used as a
             // gap.
             std::vector<long> g(27, 13);
             g.insert(g.end(), 36, 4);
             g.insert(g.end(), 39, 1);
             return g;
         }()},
    };
    for (const auto& c : cases) {
        std::vector<qint16> values(size_t(c.count));
        for (qint32 i = 0; i < c.count; ++i)
            values[size_t(i)] = qint16(i * 3);
        const std::vector<qint16> before = values;
        // The globals outlive each case, so they are reset before every sort.
        g_seen = {};
        g_block = values.data();
        g_count = c.count;
        ShellSortMemory(values.data(), c.count, sizeof(qint16), &countingCompare);
        EXPECT_EQ(g_seen.distances, c.gaps) << c.count;
        EXPECT_EQ(g_seen.greater, 0);
        EXPECT_EQ(values, before);
    }
}

TEST(Sorts, DoublesWithNotANumber)
{
    // CompareDoubles treats NaN as equal to any value, and -0.0 as equal to 0.0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        double a;
        double b;
        qint16 result;
    } compares[] = {
        {1.0, 2.0, -1},
        {2.0, 1.0, 1},
        {-0.0, 0.0, 0},
        {nan, 1.0, 0},
        {1.0, nan, 0},
        {nan, nan, 0},
        {-std::numeric_limits<double>::infinity(), -1e308, -1},
    };
    for (const auto& c : compares)
        EXPECT_EQ(CompareDoubles(&c.a, &c.b), c.result) << c.a << " " << c.b;

    std::vector<double> levels = {0.5, -3.25, 12.0, 0.5, 1e-9, -1e9};
    ShellSortMemory(levels.data(), qint32(levels.size()), sizeof(double), &CompareDoubles);
    EXPECT_EQ(levels, (std::vector<double>{-1e9, -3.25, 1e-9, 0.5, 0.5, 12.0}));

    // A block with a not-a-number value is sorted without harm: every value stays, none is lost.
    std::vector<double> withNan = {3.0, nan, 1.0, 2.0};
    // NaN compares equal to everything, so the order is not total and positions are not fixed.
    // Only the values kept are checked.
    ShellSortMemory(withNan.data(), qint32(withNan.size()), sizeof(double), &CompareDoubles);
    EXPECT_EQ(std::count_if(withNan.begin(), withNan.end(), [](double v) { return std::isnan(v); }), 1);
    std::vector<double> rest;
    std::copy_if(withNan.begin(), withNan.end(), std::back_inserter(rest),
                 [](double v) { return !std::isnan(v); });
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST(Sorts, ElementsMoveWholeByteForByte)
{
    // Records of 12 bytes ordered by their leading 16-bit key: every record keeps its payload.
    struct Record
    {
        qint16 key;
        char payload[10];
    };
    // The record is 12 bytes with no padding, so the sort must move whole records while
    // CompareIntegers reads only the leading qint16.
    static_assert(sizeof(Record) == 12);
    std::vector<Record> records;
    for (qint16 key : {9, -4, 7, 0, 3, 3, 12, -8, 1})
        records.push_back(Record{key, {}}), std::snprintf(records.back().payload, 10, "k%d", key);
    ShellSortMemory(records.data(), qint32(records.size()), sizeof(Record), &CompareIntegers);
    qint16 last = std::numeric_limits<qint16>::min();
    for (const Record& r : records) {
        EXPECT_LE(last, r.key);
        last = r.key;
        // A key moved without its payload would break the match; for example, key -4 must still
        // carry "k-4".
        EXPECT_STREQ(r.payload, QByteArray("k" + QByteArray::number(r.key)).constData());
    }
}

TEST(Sorts, CountBelowTwoChangesNothing)
{
    // The pair is unsorted on purpose: if a count of 0 or -3 were sorted as a pair, it would come
    // out as 1, 5.
    qint16 values[] = {5, 1};
    ShellSortMemory(values, 0, sizeof(qint16), &CompareIntegers);
    ShellSortMemory(values, -3, sizeof(qint16), &CompareIntegers);
    EXPECT_EQ(values[0], 5);
    EXPECT_EQ(values[1], 1);
}
