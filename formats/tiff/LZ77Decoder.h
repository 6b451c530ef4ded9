// Deflate (zlib) decompression for the TIFF, Paint Shop Pro and PNG readers.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "formats/Decoder.h"

namespace quorvix {

// Inflates zlib streams. Decode moves source and target on past what it consumed and produced.
// It does not judge the result: a damaged or short stream ends the block quietly and leaves the
// rest of the target as it was; callers that care read LastResult, InputLeft and OutputLeft.
class TLZ77Decoder : public TDecoder {
public:
    // flushValue is zlib's flush argument of every inflate call; with resetEachBlock every
    // block is a complete zlib stream of its own (as TIFF strips are).
    TLZ77Decoder(int flushValue, bool resetEachBlock);
    ~TLZ77Decoder() override;
    TLZ77Decoder(const TLZ77Decoder&) = delete;
    TLZ77Decoder& operator=(const TLZ77Decoder&) = delete;

    // Raises EGraphicCompression "LZ77 decompression error." when zlib cannot start or end.
    void BeginDecode() override;
    void EndDecode() override;
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;

    // Input bytes the last Decode did not consume, and target room it left.
    std::size_t InputLeft() const { return stream_.avail_in; }
    std::size_t OutputLeft() const { return stream_.avail_out; }
    int LastResult() const { return lastResult_; }

private:
    z_stream stream_{};
    int lastResult_ = Z_OK;
    int flushValue_;
    bool resetEachBlock_;
    bool started_ = false;
};

} // namespace quorvix
