// Work over the rows of a picture split into bands, one band a processor core.
#pragma once

#include <functional>

namespace quorvix {

// The number of bands ParallelRows uses at most: the processor cores, or QUORVIX_THREADS when it
// is set to a number from 1 to 64 (1 runs everything on the calling thread).
int WorkerCount();

// Calls work(first, last) for contiguous bands [first, last) that together cover 0..rows-1 once,
// on up to WorkerCount() threads (the calling thread takes one band). A band has at least
// minRows rows, so small pictures stay on one thread. The first exception a band throws is
// rethrown here after every band has ended.
void ParallelRows(int rows, const std::function<void(int first, int last)>& work, int minRows = 16);

} // namespace quorvix
