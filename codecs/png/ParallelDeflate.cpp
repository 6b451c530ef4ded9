#include "ParallelDeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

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

// Raw deflate stream (no header) of one segment.
class TRleDeflater {
public:
    TRleDeflater() {
        if (deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK) throw EOutOfMemory();
    }
    ~TRleDeflater() { deflateEnd(&z_); }
    TRleDeflater(const TRleDeflater&) = delete;
    TRleDeflater& operator=(const TRleDeflater&) = delete;

    // A non-final segment ends with zlib's sync marker: an empty stored block.
    void Compress(const std::vector<std::uint8_t>& in, bool final, std::vector<std::uint8_t>& out) {
        if (in.size() > UINT_MAX) throw EOutOfMemory();
        if (deflateReset(&z_) != Z_OK) CompressionFailed();
        out.resize(deflateBound(&z_, static_cast<uLong>(in.size())) + 16);
        z_.next_in = const_cast<Bytef*>(in.data());
        z_.avail_in = static_cast<uInt>(in.size());
        z_.next_out = out.data();
        z_.avail_out = static_cast<uInt>(out.size());
        const int rc = deflate(&z_, final ? Z_FINISH : Z_SYNC_FLUSH);
        if (rc != (final ? Z_STREAM_END : Z_OK) || z_.avail_in != 0 || z_.avail_out == 0) CompressionFailed();
        out.resize(out.size() - z_.avail_out);
    }

private:
    z_stream z_{};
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
    void EndWithoutFinalBlock(std::vector<std::uint8_t>& raw) {
        if (inflateReset(&z_) != Z_OK || raw.size() > UINT_MAX) CompressionFailed();
        std::uint8_t scratch[1 << 14];
        z_.next_in = raw.data();
        z_.avail_in = static_cast<uInt>(raw.size());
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
        if (z_.avail_in != 0 || raw.empty()) CompressionFailed();
        raw[lastHeaderBit / 8] &= static_cast<std::uint8_t>(~(1u << (lastHeaderBit % 8)));
        raw.back() &= static_cast<std::uint8_t>(0xFFu >> unusedBits);
        // The stored block's 3 header bits (all 0) and its padding to the byte boundary.
        if (unusedBits < 3) raw.push_back(0);
        raw.insert(raw.end(), std::begin(kEmptyStoredLengths), std::end(kEmptyStoredLengths));
    }

private:
    z_stream z_{};
};

struct TSegment {
    std::vector<std::uint8_t> Deflate;
    std::uint32_t Adler = 1;
    std::size_t Length = 0;
};

// The compressors of one thread.
class TSegmentCompressor {
public:
    TSegmentCompressor() : libdeflate_(libdeflate_alloc_compressor(kLibdeflateLevel)) {
        if (!libdeflate_) throw EOutOfMemory();
    }

    // The segment keeps the smaller result at its exact size: it is held until it is written.
    void Compress(const std::vector<std::uint8_t>& in, bool final, TSegment& segment) {
        segment.Length = in.size();
        segment.Adler = static_cast<std::uint32_t>(adler32_z(1, in.data(), in.size()));
        rle_.Compress(in, final, rleOut_);
        const std::vector<std::uint8_t>* best = &rleOut_;
        // The ending costs at most 5 bytes; make it only when it can still win.
        if (LibdeflateMayWin(in)) {
            Libdeflate(in.data(), in.size(), other_);
            if (other_.size() + 5 < rleOut_.size()) {
                if (!final) walk_.EndWithoutFinalBlock(other_);
                if (other_.size() < rleOut_.size()) best = &other_;
            }
        }
        segment.Deflate.assign(best->begin(), best->end());
    }

private:
    void Libdeflate(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out) {
        out.resize(libdeflate_deflate_compress_bound(libdeflate_.get(), size));
        const std::size_t written = libdeflate_deflate_compress(libdeflate_.get(), in, size, out.data(), out.size());
        if (written == 0) CompressionFailed();
        out.resize(written);
    }

    // On photos libdeflate loses to the run-length coder nearly always and costs three times
    // as much; a large segment is given to it only when it wins on the segment's first part.
    bool LibdeflateMayWin(const std::vector<std::uint8_t>& in) {
        if (in.size() <= 4 * kSampleBytes) return true;
        const std::vector<std::uint8_t> sample(in.begin(), in.begin() + kSampleBytes);
        rle_.Compress(sample, true, other_);
        const std::size_t rle = other_.size();
        Libdeflate(sample.data(), sample.size(), other_);
        return other_.size() < rle;
    }

    static constexpr std::size_t kSampleBytes = 64 << 10;

    std::unique_ptr<libdeflate_compressor, TLibdeflateFree> libdeflate_;
    TRleDeflater rle_;
    TInflateWalk walk_;
    std::vector<std::uint8_t> rleOut_;
    std::vector<std::uint8_t> other_;
};

// State shared by the threads of one Compress call. The calling thread also hands the finished
// segments, in order, to the sink and frees them.
class TSegmentQueue {
public:
    TSegmentQueue(std::size_t segments, const TParallelDeflate::TSegmentSource& source,
                  const TParallelDeflate::TSink& sink)
        : source_(source), sink_(sink), done_(segments), ready_(segments, false) {}

    // Takes segments until none is left or a thread failed; never raises. The thread that passes
    // emits hands each finished segment on as soon as those before it are.
    void Work(bool emits) noexcept {
        try {
            TSegmentCompressor compressor;
            std::vector<std::uint8_t> data;
            for (std::size_t i = next_++; i < done_.size() && !failed_; i = next_++) {
                source_(i, data);
                compressor.Compress(data, i + 1 == done_.size(), done_[i]);
                {
                    std::lock_guard lock(readyLock_);
                    ready_[i] = true;
                }
                if (emits) EmitReady();
            }
        } catch (...) {
            Fail();
        }
    }

    // After every thread has finished: the segments still held, then the stream's check value.
    void Finish() {
        RaiseFailure();
        EmitReady();
        std::uint8_t check[4];
        for (int i = 0; i < 4; ++i) check[i] = static_cast<std::uint8_t>(adler_ >> (24 - 8 * i));
        sink_(check);
    }

private:
    void EmitReady() {
        for (;;) {
            {
                std::lock_guard lock(readyLock_);
                if (emitted_ == done_.size() || !ready_[emitted_] || failed_) return;
            }
            if (emitted_ == 0) sink_(kZlibHeader);
            TSegment& s = done_[emitted_++];
            adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, s.Adler, static_cast<z_off_t>(s.Length)));
            sink_(s.Deflate);
            std::vector<std::uint8_t>().swap(s.Deflate);
        }
    }

    void Fail() noexcept {
        std::lock_guard lock(errorLock_);
        if (!error_) error_ = std::current_exception();
        failed_ = true;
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
    std::vector<TSegment> done_;
    std::vector<bool> ready_;  // guarded by readyLock_
    std::mutex readyLock_;
    std::size_t emitted_ = 0;  // used by the emitting thread only
    std::uint32_t adler_ = 1;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex errorLock_;
    std::exception_ptr error_;
};

} // namespace

TParallelDeflate::TParallelDeflate(unsigned threads) : threads_(threads) {
    if (threads_ == 0) threads_ = std::max(1u, std::thread::hardware_concurrency());
    threads_ = std::min<unsigned>(threads_, kMaxThreads);
}

std::vector<std::uint8_t> TParallelDeflate::Compress(std::size_t segments, const TSegmentSource& source) const {
    std::vector<std::uint8_t> out;
    Compress(segments, source, [&out](std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); });
    return out;
}

void TParallelDeflate::Compress(std::size_t segments, const TSegmentSource& source, const TSink& sink) const {
    if (segments == 0) CompressionFailed();
    try {
        TSegmentQueue queue(segments, source, sink);
        {
            // Declared after the queue, so the threads are joined before it goes, on every path.
            std::vector<std::jthread> helpers;
            const std::size_t extra = std::min<std::size_t>(threads_, segments) - 1;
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
