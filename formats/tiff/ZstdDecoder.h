// Zstandard-compressed TIFF blocks (compression 50000): every strip or tile is one zstd frame.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/Decoder.h"

namespace quorvix {

class TZstdDecoder : public TDecoder {
public:
    TZstdDecoder();
    ~TZstdDecoder() override;
    TZstdDecoder(const TZstdDecoder&) = delete;
    TZstdDecoder& operator=(const TZstdDecoder&) = delete;

    // Decompresses the frame in packedSize bytes of source into at most unpackedSize bytes of
    // target and moves target past the bytes produced: a damaged or short frame produces fewer.
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;

private:
    struct TContext;
    std::unique_ptr<TContext> context_;
};

} // namespace quorvix
