#pragma once

#include <QtGlobal>

// In-place sorting of blocks of fixed-size elements of any type.
namespace modSorts {

// Compares the elements at `a` and `b`: above 0 when a belongs after b, 0 when they are equal, below 0
// when a belongs before b.
using CompareRoutine = qint16 (*)(const void* a, const void* b);

// Sorts `count` elements of `elementSize` bytes lying one after the other from `base` into ascending
// order of `compare`, by a shell sort with the gaps ..., 40, 13, 4, 1. Elements are moved byte for byte
// through one scratch element; equal elements may change their order. A count below 2, an element size
// below 1 or a missing routine leaves the block as it is.
void ShellSortMemory(void* base, qint32 count, qint16 elementSize, CompareRoutine compare);

// Signed 16-bit integers: -1, 0 or 1.
qint16 CompareIntegers(const void* a, const void* b);

// 64-bit floating-point numbers: -1 when a is smaller, 1 when it is greater, 0 when they are equal or
// cannot be compared (a not-a-number value).
qint16 CompareDoubles(const void* a, const void* b);

} // namespace modSorts
