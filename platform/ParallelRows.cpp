/*
 * Splits a row range into contiguous bands and runs each band on its own thread. The thread count
 * is read once and capped at 64. The calling thread does band 0 itself, and failures of any band
 * are collected and rethrown after all bands finish.
 */
#include "ParallelRows.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

namespace quorvix {

int WorkerCount() {
    // Computed on the first call only. The variable must be a whole decimal number from 1 to 64;
    // otherwise hardware_concurrency is used, and its 0 for unknown becomes 1.
    static const int count = [] {
        if (const char* text = std::getenv("QUORVIX_THREADS")) {
            char* end = nullptr;
            const long n = std::strtol(text, &end, 10);
            if (end != text && *end == '\0' && n >= 1 && n <= 64) return static_cast<int>(n);
        }
        return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
    }();
    return count;
}

void ParallelRows(int rows, const std::function<void(int first, int last)>& work, int minRows) {
    if (rows <= 0) return;
    // For example, 100 rows with minRows 16 give 6 bands when at least 6 workers exist.
    const int bands = std::clamp(rows / std::max(minRows, 1), 1, WorkerCount());
    if (bands == 1) {
        work(0, rows);
        return;
    }
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(bands));
    auto band = [&](int i) {
        // The product is taken in 64 bits. For 100 rows in 6 bands the bounds are 0, 16, 33, 50,
        // 66, 83 and 100.
        const int first = static_cast<int>(static_cast<long long>(rows) * i / bands);
        const int last = static_cast<int>(static_cast<long long>(rows) * (i + 1) / bands);
        try {
            work(first, last);
        } catch (...) {
            failures[static_cast<std::size_t>(i)] = std::current_exception();
        }
    };
    {
        // The jthreads join at the end of this block, so every band has finished before failures
        // are read.
        std::vector<std::jthread> threads;
        threads.reserve(static_cast<std::size_t>(bands - 1));
        for (int i = 1; i < bands; ++i) threads.emplace_back(band, i);
        band(0);
    }
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

} // namespace quorvix
