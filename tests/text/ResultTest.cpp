/*
 * Checks a result type that holds either a value or a failure: the fields of a failure can be read
 * back, and move-only contents can be taken out of both sides.
 */
#include "text/Result.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

struct LineFault {
    int line = 0;
    std::string problem;
};

Result<int, LineFault> readLine(int line, bool good)
{
    if (!good)
        return LineFault { line, "no value" };
    return line * 10;
}

} // namespace

TEST(Result, TypedFailureKeepsItsFields)
{
    const Result<int, LineFault> bad = readLine(3, false);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.failure().line, 3);
    EXPECT_EQ(bad.failure().problem, "no value");
    const Result<int, LineFault> good = readLine(3, true);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 30);
}

TEST(Result, ValueAndFailureMoveOut)
{
    Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
    // unique_ptr cannot be copied, so this compiles only if value() on an rvalue gives up its
    // content.
    std::unique_ptr<int> taken = std::move(owned).value();
    EXPECT_EQ(*taken, 7);
    Result<std::unique_ptr<int>, std::unique_ptr<LineFault>> failed
        = std::make_unique<LineFault>(LineFault { 1, "x" });
    EXPECT_EQ(std::move(failed).failure()->line, 1);
}
