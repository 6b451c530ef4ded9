// Row bands: every row exactly once, a band's failure reaches the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/ParallelRows.h"

namespace quorvix::test {
namespace {

// Each row count runs through ParallelRows, which counts how many bands covered each row. The
// counters are atomics because bands may run on several threads at once. The list includes 0 and
// counts on both sides of 16 and 32.
TEST(ParallelRows, EveryRowOnceInContiguousBands) {
    for (const int rows : {0, 1, 15, 16, 17, 33, 1000, 4001}) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(rows));
        std::atomic<int> bands{0};
        ParallelRows(rows, [&](int first, int last) {
            // These are ASSERTs inside the lambda, so a failure returns only from that band's call
            // and not from the test.
            ASSERT_LE(0, first);
            ASSERT_LT(first, last);
            ASSERT_LE(last, rows);
            ++bands;
            for (int y = first; y < last; ++y) ++seen[static_cast<std::size_t>(y)];
        });
        for (int y = 0; y < rows; ++y) EXPECT_EQ(seen[static_cast<std::size_t>(y)], 1) << rows << " rows, row " << y;
        // The band count may not exceed the worker count, and at least one band is allowed even
        // when WorkerCount() is 0 or less. For 0 rows the row check above has nothing to check,
        // and only this bound applies.
        EXPECT_LE(bands, std::max(1, WorkerCount())) << rows;
        // A count such as 17, under 32 rows, must be handled as a single band.
        if (rows > 0 && rows < 32) {
            EXPECT_EQ(bands, 1) << "a small picture stays on one thread";
        }
    }
}

TEST(ParallelRows, FailureOfABandReachesTheCaller) {
    std::atomic<int> finished{0};
    EXPECT_THROW(ParallelRows(
                     1000,
                     [&](int first, int last) {
                         // Only the band holding row 999, the last of the 1000 rows, throws.
                         if (first <= 999 && 999 < last) throw std::runtime_error("band failed");
                         ++finished;
                     },
                     1),
                 std::runtime_error);
    // This expects every other band to finish, so it requires that the 1000 rows split into
    // exactly WorkerCount() bands and that ParallelRows waits for all of them before it rethrows.
    EXPECT_EQ(finished, WorkerCount() - 1) << "the other bands ran to their end";
}

} // namespace
} // namespace quorvix::test
