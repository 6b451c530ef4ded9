/*
 * Wraps zlib's inflate behind the decoder interface. BeginDecode opens one inflate stream, each
 * Decode feeds it one block (optionally resetting it first, so every block is a stream of its
 * own), and EndDecode or the destructor closes it. The last zlib result is kept between calls.
 */
#include "LZ77Decoder.h"

#include <algorithm>
#include <limits>

namespace quorvix {

namespace {

constexpr const char* kLZ77Error = "LZ77 decompression error.";

// zlib counts in 32 bits; a larger block is handed over in the part zlib can take.
uInt ZlibCount(std::size_t count) {
    return static_cast<uInt>(std::min<std::size_t>(count, std::numeric_limits<uInt>::max()));
}

} // namespace

TLZ77Decoder::TLZ77Decoder(int flushValue, bool resetEachBlock)
    : flushValue_(flushValue), resetEachBlock_(resetEachBlock) {}

TLZ77Decoder::~TLZ77Decoder() {
    if (started_) inflateEnd(&stream_);
}

void TLZ77Decoder::BeginDecode() {
    // A second BeginDecode keeps the open stream and its state rather than opening another.
    if (started_) return;
    lastResult_ = inflateInit(&stream_);
    if (lastResult_ < 0) CompressionFailed(kLZ77Error);
    started_ = true;
}

void TLZ77Decoder::EndDecode() {
    if (!started_) return;
    started_ = false;
    lastResult_ = inflateEnd(&stream_);
    if (lastResult_ < 0) CompressionFailed(kLZ77Error);
}

void TLZ77Decoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target,
                          std::size_t packedSize, std::size_t unpackedSize) {
    // Decode before BeginDecode, or after EndDecode, raises the error.
    if (!started_) CompressionFailed(kLZ77Error);
    const uInt inCount = ZlibCount(std::min(packedSize, source.size()));
    const uInt outCount = ZlibCount(std::min(unpackedSize, target.size()));
    // zlib does not write through next_in; the cast only matches its declaration.
    stream_.next_in = const_cast<Bytef*>(source.data());
    stream_.avail_in = inCount;
    // Without a reset, a previous result other than Z_OK (stream end, Z_BUF_ERROR or an error)
    // stays, and every later block returns below with source and target unmoved.
    if (resetEachBlock_) lastResult_ = inflateReset(&stream_);
    if (lastResult_ != Z_OK) return;
    stream_.next_out = target.data();
    stream_.avail_out = outCount;
    lastResult_ = inflate(&stream_, flushValue_);
    // The moves come from what zlib left of the clamped counts: inCount 100 with avail_in 30 left
    // moves source on 70 bytes.
    source = source.subspan(inCount - stream_.avail_in);
    target = target.subspan(outCount - stream_.avail_out);
}

} // namespace quorvix
