#include "ParallelDeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/ParallelRows.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// libdeflate's level for the second candidate: level 6 finds repeated patterns at a small cost;
// the higher levels are several times slower on photos and rarely win there.
constexpr int kLibdeflateLevel = 6;
constexpr int kMaxThreads = 16;

// zlib header: 32K window, deflate, maximum compression declared (FLEVEL 3), check bits.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0xDA};
// Empty stored block after a byte-aligned, non-final block header: LEN 0, NLEN FFFFh.
constexpr std::uint8_t kEmptyStoredLengths[4] = {0x00, 0x00, 0xFF, 0xFF};

[[noreturn]] void CompressionFailed() { throw EInvalidGraphic("PNG image data compression failed"); }

struct TLibdeflateFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Compressed bytes gathered in blocks as the deflater makes them: nothing is copied to grow,
// and a block's memory is touched only where bytes were written.
class TByteBlocks {
public:
    static constexpr std::size_t kBlockBytes = 256 << 10;

    // countOnly: only the number of bytes is kept, the room is used over and over.
    explicit TByteBlocks(bool countOnly = false) : countOnly_(countOnly) {}

    // Room for the next bytes: at least minimum.
    std::span<std::uint8_t> Room(std::size_t minimum = 1) {
        if (countOnly_ && !blocks_.empty() && blocks_.back().Capacity >= minimum) blocks_.back().Used = 0;
        if (blocks_.empty() || blocks_.back().Capacity - blocks_.back().Used < minimum) {
            if (countOnly_) blocks_.clear();
            Close();
            const std::size_t capacity = std::max(kBlockBytes, minimum);
            blocks_.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(capacity), capacity, 0});
        }
        TBlock& b = blocks_.back();
        return {b.Data.get() + b.Used, b.Capacity - b.Used};
    }
    void Used(std::size_t n) {
        blocks_.back().Used += n;
        size_ += n;
    }
    // The last block cut to its bytes.
    void Close() {
        if (countOnly_ || blocks_.empty() || blocks_.back().Used == blocks_.back().Capacity) return;
        TBlock& b = blocks_.back();
        auto exact = std::make_unique_for_overwrite<std::uint8_t[]>(b.Used);
        std::copy_n(b.Data.get(), b.Used, exact.get());
        b.Data = std::move(exact);
        b.Capacity = b.Used;
    }
    // The bytes become the only block, without a copy.
    void Adopt(std::unique_ptr<std::uint8_t[]> bytes, std::size_t size) {
        Clear();
        blocks_.push_back({std::move(bytes), size, size});
        size_ = size;
    }
    void Clear() {
        blocks_.clear();
        size_ = 0;
    }
    std::size_t Size() const { return size_; }
    template <typename Sink>
    void ForEach(const Sink& sink) const {
        for (const TBlock& b : blocks_) sink(std::span<const std::uint8_t>(b.Data.get(), b.Used));
    }

private:
    struct TBlock {
        std::unique_ptr<std::uint8_t[]> Data;
        std::size_t Capacity = 0;
        std::size_t Used = 0;
    };
    std::vector<TBlock> blocks_;
    std::size_t size_ = 0;
    bool countOnly_;
};

// Raw deflate stream (no header) of one segment, fed a piece at a time. zlib makes the same
// stream however the input is cut, as long as it is flushed only at the end.
class TRleDeflater {
public:
    TRleDeflater() {
        if (deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK) throw EOutOfMemory();
    }
    ~TRleDeflater() { deflateEnd(&z_); }
    TRleDeflater(const TRleDeflater&) = delete;
    TRleDeflater& operator=(const TRleDeflater&) = delete;

    void Begin(TByteBlocks& out) {
        if (deflateReset(&z_) != Z_OK) CompressionFailed();
        out_ = &out;
    }

    void Add(std::span<const std::uint8_t> in) {
        while (!in.empty()) {
            const std::size_t take = std::min<std::size_t>(in.size(), UINT_MAX);
            z_.next_in = const_cast<Bytef*>(in.data());
            z_.avail_in = static_cast<uInt>(take);
            while (z_.avail_in != 0) Run(Z_NO_FLUSH);
            in = in.subspan(take);
        }
    }

    // A non-final segment ends with zlib's sync marker: an empty stored block. The flush is
    // given room for all zlib still holds (a block of at most 32K symbols of 6 bytes, and its
    // pending buffer): a sync flush that ends with the room exactly full would add a second
    // marker when called again.
    void Finish(bool final) {
        z_.next_in = nullptr;
        z_.avail_in = 0;
        const int done = final ? Z_STREAM_END : Z_OK;
        for (;;) {
            const int rc = Run(final ? Z_FINISH : Z_SYNC_FLUSH, kFlushRoom);
            if (rc == done && z_.avail_out != 0) break;
            if (rc == Z_BUF_ERROR) CompressionFailed();
        }
        out_->Close();
    }

    // One whole input, made into out.
    void Compress(std::span<const std::uint8_t> in, bool final, TByteBlocks& out) {
        Begin(out);
        Add(in);
        Finish(final);
    }

private:
    static constexpr std::size_t kFlushRoom = 1 << 20;

    int Run(int flush, std::size_t minimum = 1) {
        const std::span<std::uint8_t> room = out_->Room(minimum);
        z_.next_out = room.data();
        z_.avail_out = static_cast<uInt>(room.size());
        const int rc = deflate(&z_, flush);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) CompressionFailed();
        out_->Used(room.size() - z_.avail_out);
        return rc;
    }

    z_stream z_{};
    TByteBlocks* out_ = nullptr;
};

class TInflateWalk {
public:
    TInflateWalk() {
        if (inflateInit2(&z_, -15) != Z_OK) throw EOutOfMemory();
    }
    ~TInflateWalk() { inflateEnd(&z_); }
    TInflateWalk(const TInflateWalk&) = delete;
    TInflateWalk& operator=(const TInflateWalk&) = delete;

    // Makes a complete raw deflate stream continuable: clears the final-block bit of its last
    // block and appends an empty non-final stored block, which ends on a byte boundary. The
    // stream is decoded block by block to find where its last block starts.
    // raw holds size bytes and has room for 5 more.
    void EndWithoutFinalBlock(std::uint8_t* raw, std::size_t& size) {
        if (inflateReset(&z_) != Z_OK || size > UINT_MAX) CompressionFailed();
        std::uint8_t scratch[1 << 14];
        z_.next_in = raw;
        z_.avail_in = static_cast<uInt>(size);
        std::uint64_t lastHeaderBit = 0;  // the first block starts the stream
        unsigned unusedBits = 0;
        for (;;) {
            z_.next_out = scratch;
            z_.avail_out = sizeof scratch;
            const int rc = inflate(&z_, Z_BLOCK);
            if (rc != Z_OK) CompressionFailed();
            // Bit 7: stopped between two blocks; bit 6: the block before was the last one; bits
            // 0-2: bits of the last consumed byte not used yet.
            if (!(z_.data_type & 128)) continue;
            if (z_.data_type & 64) {
                unusedBits = static_cast<unsigned>(z_.data_type & 7);
                break;
            }
            lastHeaderBit = std::uint64_t{z_.total_in} * 8 - static_cast<unsigned>(z_.data_type & 7);
        }
        if (z_.avail_in != 0 || size == 0) CompressionFailed();
        raw[lastHeaderBit / 8] &= static_cast<std::uint8_t>(~(1u << (lastHeaderBit % 8)));
        raw[size - 1] &= static_cast<std::uint8_t>(0xFFu >> unusedBits);
        // The stored block's 3 header bits (all 0) and its padding to the byte boundary.
        if (unusedBits < 3) raw[size++] = 0;
        std::ranges::copy(kEmptyStoredLengths, raw + size);
        size += sizeof kEmptyStoredLengths;
    }

private:
    z_stream z_{};
};

struct TSegment {
    TByteBlocks Deflate;
    std::uint32_t Adler = 1;
    std::size_t Length = 0;
};

// The compressors of one thread. A segment's bytes arrive in pieces; the first ones are held
// until they show whether libdeflate may win. If not (photos, nearly always), they and all that
// follows go straight through the run-length coder; else the segment is held whole and both
// coders run over it, the smaller result kept.
class TSegmentCompressor {
public:
    explicit TSegmentCompressor(std::size_t segmentBytes)
        : libdeflate_(libdeflate_alloc_compressor(kLibdeflateLevel)), segmentBytes_(segmentBytes) {
        if (!libdeflate_) throw EOutOfMemory();
    }

    void Begin(TSegment& segment) {
        segment_ = &segment;
        segment.Length = 0;
        segment.Adler = static_cast<std::uint32_t>(adler32_z(0, nullptr, 0));
        segment.Deflate.Clear();
        held_.clear();
        streaming_ = false;
        holdAll_ = false;
    }

    void Add(std::span<const std::uint8_t> piece) {
        segment_->Length += piece.size();
        segment_->Adler = static_cast<std::uint32_t>(adler32_z(segment_->Adler, piece.data(), piece.size()));
        if (streaming_) {
            rle_.Add(piece);
            return;
        }
        held_.insert(held_.end(), piece.begin(), piece.end());
        if (holdAll_ || held_.size() <= kWholeBytes) return;
        if (LibdeflateMayWin(std::span(held_).first(kSampleBytes))) {
            holdAll_ = true;
            held_.reserve(segmentBytes_);
            return;
        }
        streaming_ = true;
        rle_.Begin(segment_->Deflate);
        rle_.Add(held_);
        held_.clear();
    }

    // The segment keeps the smaller result: it is held until it is written. Held whole, the
    // segment goes through libdeflate first; the run-length coder then only counts its bytes
    // and runs again to keep them only where it wins, so one result is held, not both.
    void Finish(bool final) {
        if (streaming_) {
            rle_.Finish(final);
            return;
        }
        Libdeflate(held_);
        TByteBlocks counted(true);
        rle_.Compress(held_, final, counted);
        bool libdeflateWins = false;
        // The ending costs at most 5 bytes; make it only when it can still win.
        if (otherSize_ + 5 < counted.Size()) {
            if (!final) walk_.EndWithoutFinalBlock(other_.get(), otherSize_);
            libdeflateWins = otherSize_ < counted.Size();
        }
        if (libdeflateWins) {
            segment_->Deflate.Adopt(std::move(other_), otherSize_);
        } else {
            other_.reset();
            rle_.Compress(held_, final, segment_->Deflate);
        }
        // A segment held whole gives its memory back at once.
        if (held_.capacity() > kWholeBytes + kPieceReserve) std::vector<std::uint8_t>().swap(held_);
    }

private:
    // Into other_, with room for the 5 bytes of an ending; memory is touched only where written.
    void Libdeflate(std::span<const std::uint8_t> in) {
        const std::size_t bound = libdeflate_deflate_compress_bound(libdeflate_.get(), in.size()) + 5;
        other_ = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
        otherSize_ = libdeflate_deflate_compress(libdeflate_.get(), in.data(), in.size(), other_.get(), bound - 5);
        if (otherSize_ == 0) CompressionFailed();
    }

    // On photos libdeflate loses to the run-length coder nearly always and costs three times
    // as much; a large segment is given to it only when it wins on the segment's first part.
    bool LibdeflateMayWin(std::span<const std::uint8_t> sample) {
        TByteBlocks counted(true);
        rle_.Compress(sample, true, counted);
        Libdeflate(sample);
        other_.reset();
        return otherSize_ < counted.Size();
    }

    // A segment of at most this many bytes is always given to both coders.
    static constexpr std::size_t kWholeBytes = 4 * (64 << 10);
    static constexpr std::size_t kSampleBytes = 64 << 10;
    static constexpr std::size_t kPieceReserve = 1 << 20;

    std::unique_ptr<libdeflate_compressor, TLibdeflateFree> libdeflate_;
    TRleDeflater rle_;
    TInflateWalk walk_;
    std::vector<std::uint8_t> held_;
    std::unique_ptr<std::uint8_t[]> other_;
    std::size_t otherSize_ = 0;
    const std::size_t segmentBytes_;
    TSegment* segment_ = nullptr;
    bool streaming_ = false;
    bool holdAll_ = false;
};

// State shared by the threads of one Compress call. The calling thread also hands the finished
// segments, in order, to the sink and frees them. A thread takes a segment only while at most
// one segment more than there are threads is taken and not yet written, so the compressed
// segments held at once stay few however slow the sink or the calling thread is.
class TSegmentQueue {
public:
    TSegmentQueue(std::size_t segments, std::size_t threads, std::size_t segmentBytes,
                  const TParallelDeflate::TSegmentSource& source, const TParallelDeflate::TSink& sink)
        : source_(source), sink_(sink), ahead_(threads + 1), segmentBytes_(segmentBytes), done_(segments),
          ready_(segments, false) {}

    // Takes segments until none is left or a thread failed; never raises. The thread that passes
    // emits hands each finished segment on as soon as those before it are, and once no segment
    // is left to take it waits for the others' segments to hand them on too.
    void Work(bool emits) noexcept {
        try {
            TSegmentCompressor compressor(segmentBytes_);
            for (;;) {
                std::size_t i = 0;
                if (!Take(i, emits)) break;
                compressor.Begin(done_[i]);
                source_(i, [&compressor](std::span<const std::uint8_t> piece) { compressor.Add(piece); });
                compressor.Finish(i + 1 == done_.size());
                {
                    std::lock_guard lock(lock_);
                    ready_[i] = true;
                }
                changed_.notify_all();
            }
            if (emits) EmitReady(true);
        } catch (...) {
            Fail();
        }
    }

    // After every thread has finished: the stream's check value.
    void Finish() {
        RaiseFailure();
        std::uint8_t check[4];
        for (int i = 0; i < 4; ++i) check[i] = static_cast<std::uint8_t>(adler_ >> (24 - 8 * i));
        sink_(check);
    }

private:
    // The next segment, once it is near enough to the written ones; false when none is left.
    // The emitting thread writes what is ready while it waits, as only it moves the written
    // ones on.
    bool Take(std::size_t& index, bool emits) {
        for (;;) {
            if (emits) EmitReady(false);
            std::unique_lock lock(lock_);
            if (failed_ || next_ >= done_.size()) return false;
            if (next_ < emitted_ + ahead_) {
                index = next_++;
                return true;
            }
            if (emits && ready_[emitted_]) continue;
            changed_.wait(lock);
        }
    }

    // Hands on the ready segments that follow the written ones; with all, until every segment is
    // written. Called by the emitting thread only.
    void EmitReady(bool all) {
        for (;;) {
            {
                std::unique_lock lock(lock_);
                if (all) changed_.wait(lock, [&] { return failed_ || emitted_ == done_.size() || ready_[emitted_]; });
                if (failed_ || emitted_ == done_.size() || !ready_[emitted_]) return;
            }
            if (emitted_ == 0) sink_(kZlibHeader);
            TSegment& s = done_[emitted_];
            adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, s.Adler, static_cast<z_off_t>(s.Length)));
            s.Deflate.ForEach(sink_);
            s.Deflate.Clear();
            {
                std::lock_guard lock(lock_);
                ++emitted_;
            }
            changed_.notify_all();
        }
    }

    void Fail() noexcept {
        {
            std::lock_guard lock(lock_);
            if (!error_) error_ = std::current_exception();
            failed_ = true;
        }
        changed_.notify_all();
    }

    // The first failure of any thread, if any, as it should reach the caller.
    void RaiseFailure() const {
        if (!error_) return;
        try {
            std::rethrow_exception(error_);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
    }

    const TParallelDeflate::TSegmentSource& source_;
    const TParallelDeflate::TSink& sink_;
    const std::size_t ahead_;
    const std::size_t segmentBytes_;
    std::vector<TSegment> done_;
    std::mutex lock_;
    std::condition_variable changed_;
    // Guarded by lock_:
    std::vector<bool> ready_;
    std::size_t next_ = 0;
    std::size_t emitted_ = 0;
    bool failed_ = false;
    std::exception_ptr error_;
    // Used by the emitting thread only:
    std::uint32_t adler_ = 1;
};

} // namespace

TParallelDeflate::TParallelDeflate(unsigned threads) : threads_(threads) {
    if (threads_ == 0) threads_ = static_cast<unsigned>(WorkerCount());
    threads_ = std::min<unsigned>(threads_, kMaxThreads);
}

std::vector<std::uint8_t> TParallelDeflate::Compress(std::size_t segments, const TSegmentSource& source) const {
    std::vector<std::uint8_t> out;
    Compress(segments, source, [&out](std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); });
    return out;
}

void TParallelDeflate::Compress(std::size_t segments, const TSegmentSource& source, const TSink& sink,
                                std::size_t segmentBytes) const {
    if (segments == 0) CompressionFailed();
    try {
        const std::size_t threads = std::min<std::size_t>(threads_, segments);
        TSegmentQueue queue(segments, threads, segmentBytes, source, sink);
        {
            // Declared after the queue, so the threads are joined before it goes, on every path.
            std::vector<std::jthread> helpers;
            const std::size_t extra = threads - 1;
            try {
                for (std::size_t i = 0; i < extra; ++i) helpers.emplace_back([&queue] { queue.Work(false); });
            } catch (const std::system_error&) {
                // Fewer threads than asked for: the ones running (and this one) do all the work.
            }
            queue.Work(true);
        }
        queue.Finish();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

} // namespace quorvix
