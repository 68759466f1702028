#pragma once

// Waits that run the event loop until a condition holds, failing the GoogleTest test when it never
// does. Qt Test's QTRY_* macros cannot serve here: outside a Qt Test run their failure only returns
// from the test body, which GoogleTest then counts as passed.
#include "Eventually.h"
#include <QTest>

#include <gtest/gtest.h>

// Runs events until `condition` holds, for at most `timeoutMs`; a fatal failure when it never does.
#define ASSERT_EVENTUALLY(condition, timeoutMs)                                                              \
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, (timeoutMs))) << "never true: " #condition

// Runs events until `actual` equals `expected`, for at most `timeoutMs`; a fatal failure naming both
// when it never does.
#define ASSERT_EVENTUALLY_EQ(actual, expected, timeoutMs)                                                    \
    do {                                                                                                     \
        (void)QTest::qWaitFor([&] { return (actual) == (expected); }, (timeoutMs));                          \
        ASSERT_EQ((actual), (expected));                                                                     \
    } while (false)
