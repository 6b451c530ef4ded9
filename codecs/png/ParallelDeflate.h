// One zlib stream made from data produced and compressed in independent segments on several
// threads.
//
// Each segment is compressed with zlib's run-length strategy (best on filtered photos, whose
// matches are short and near) and, when a sample of it suggests libdeflate may do better (where
// whole patterns repeat), with libdeflate too; the smaller result is kept. Every segment but the last ends with an empty stored block on a
// byte boundary, so the segments simply follow one another in the stream; each starts with an
// empty back-reference window. The stream's header declares maximum compression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quorvix {

class TParallelDeflate {
public:
    // Takes the uncompressed bytes of a segment, a piece at a time, in order.
    using TPieceSink = std::function<void(std::span<const std::uint8_t> piece)>;
    // Hands the uncompressed bytes of one segment to put, in pieces of any size (a band of rows
    // keeps the memory small). Called on any of the threads, for each segment once; it must be
    // safe to call concurrently. The stream does not depend on how a segment is cut in pieces.
    using TSegmentSource = std::function<void(std::size_t segment, const TPieceSink& put)>;

    // threads: how many threads work at most, the calling one included (0: WorkerCount(), one per processor unless QUORVIX_THREADS says otherwise).
    explicit TParallelDeflate(unsigned threads = 0);

    // Compresses segments 0 .. segments - 1, in this order, into one zlib stream. Every thread is
    // joined before this returns or raises. Raises EOutOfMemory when memory runs out, or what the
    // source raised.
    std::vector<std::uint8_t> Compress(std::size_t segments, const TSegmentSource& source) const;

    // Receives the stream's bytes in order, on the calling thread.
    using TSink = std::function<void(std::span<const std::uint8_t> bytes)>;

    // The same stream handed to sink piece by piece as the segments are done. At most a few
    // segments per thread are held compressed ahead of the sink (a thread waits before it runs
    // further ahead), and a segment's uncompressed bytes are held whole only where its first
    // part shows that libdeflate may win. What sink raises stops the work and reaches the caller.
    // segmentBytes: the most bytes a segment has, when known (0 otherwise): a segment held whole
    // then takes its memory at once instead of growing into it.
    void Compress(std::size_t segments, const TSegmentSource& source, const TSink& sink,
                  std::size_t segmentBytes = 0) const;

private:
    unsigned threads_;
};

} // namespace quorvix
