// The run-length decoders of the simple formats.
#pragma once

#include <array>
#include <cstdint>

#include "formats/Decoder.h"

namespace quorvix {

// Targa packets: a header byte h gives (h and 127) + 1 pixels, a run of one stored pixel when
// bit 7 is set, else that many stored pixels. Pixels are 1, 2, 3 or 4 bytes for depths 8, 15
// and 16, 24, 32; other depths decode nothing.
class TTargaRLEDecoder : public TDecoder {
public:
    explicit TTargaRLEDecoder(std::uint32_t pixelDepth);

    // Produces unpackedSize pixels (packedSize is not used); source moves on past what was
    // consumed, target stays. A packet that reaches past the requested pixels is continued by
    // the next call, so packets may cross rows. When source ends first the remaining pixels are
    // not written: PixelsDecoded tells how many were, and an incomplete packet waits for the
    // next call.
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;
    // Packs count pixels; no packet crosses the end of the pixels given.
    void Encode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target, std::size_t count,
                std::size_t& storedBytes) override;

    std::uint32_t PixelDepth() const { return pixelDepth_; }
    std::size_t PixelsDecoded() const { return pixelsDecoded_; }
    // Forgets a packet left unfinished by the last Decode.
    void Reset() { pendingCount_ = 0; }

private:
    std::uint32_t pixelDepth_;
    unsigned pixelBytes_;
    std::size_t pixelsDecoded_ = 0;
    unsigned pendingCount_ = 0;
    bool pendingRun_ = false;
    std::array<std::uint8_t, 4> runPixel_{};
};

// PackBits: signed header h, 0..127 copies h + 1 bytes, -127..-1 repeats the next byte 1 - h
// times, -128 is skipped. Both sizes are honoured in bytes; no pointer moves.
class TPackbitsRLEDecoder : public TDecoder {
public:
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;
};

// PCX: a byte below 192 is data; else its low six bits repeat the next byte. Produces
// unpackedSize bytes, fewer when source ends first (BytesDecoded tells); no pointer moves.
class TPCXRLEDecoder : public TDecoder {
public:
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;
    std::size_t BytesDecoded() const { return bytesDecoded_; }

private:
    std::size_t bytesDecoded_ = 0;
};

// SGI: count c (a byte, or a big-endian word for 16-bit samples) with c and 127 samples, copied
// when bit 7 is set, else one repeated sample; a count of 0 ends the row. 16-bit samples stay
// as stored. Sizes are not used; writes stop at the end of target (BytesDecoded tells how many
// bytes the last row filled). No pointer moves.
class TSGIRLEDecoder : public TDecoder {
public:
    explicit TSGIRLEDecoder(std::uint8_t sampleWidth) : sampleWidth_(sampleWidth) {}
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;
    std::uint8_t SampleWidth() const { return sampleWidth_; }
    std::size_t BytesDecoded() const { return bytesDecoded_; }

private:
    std::uint8_t sampleWidth_;
    std::size_t bytesDecoded_ = 0;
};

// Dr. Halo: a 2-byte row length, then bytes b: 0 ends the row, b and 127 bytes repeated when
// bit 7 is set, else copied. source moves on past the terminating zero; target stays. Sizes are
// not used; writes stop at the end of target.
class TCUTRLEDecoder : public TDecoder {
public:
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;
    // Whether the last Decode found the row's terminating zero before source ran out.
    bool RowComplete() const { return rowComplete_; }

private:
    bool rowComplete_ = false;
};

// Paint Shop Pro: b >= 128 repeats the next byte b - 128 times, else b bytes follow. Runs until
// packedSize bytes are used; writes stop at the end of target. No pointer moves.
class TPSPRLEDecoder : public TDecoder {
public:
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;
};

// Alias/Wavefront: signed h < 0 copies -h bytes, else the next byte is repeated h + 1 times.
// Runs until packedSize bytes are used; writes stop at the end of target. No pointer moves.
class TRLADecoder : public TDecoder {
public:
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;
};

} // namespace quorvix
