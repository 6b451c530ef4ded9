// Image data encoders: the LZW encoder with its hashed string table, and a run-length encoder
// whose code stream any standard LZW decoder reads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "GifSubBlockWriter.h"
#include "platform/Classes.h"

namespace quorvix {

// String table of the LZW encoder: 8009 slots, each (key << 12) | code, probed by doubling
// the slot number modulo 8009.
class THashTable {
public:
    static constexpr std::uint32_t kSize = 8009;
    THashTable() : slots_(kSize, kEmpty) {}
    void Clear();
    // key = (prefix code << 8) | last pixel.
    void Insert(std::uint32_t key, int code);
    int Lookup(std::uint32_t key) const;

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    static bool IsEmpty(std::uint32_t slot) { return slot >= 0xFFFFF000; }
    static std::uint32_t Hash(std::uint32_t key) { return (key ^ (key >> 4)) % kSize; }
    static std::uint32_t Next(std::uint32_t slot, std::uint32_t probes);
    std::vector<std::uint32_t> slots_;
};

class TGIFEncoder {
public:
    virtual ~TGIFEncoder() = default;
    // Writes the code size byte, the data sub-blocks and the block terminator of one image.
    // pixels holds width x height indices, top row first; every index must be below colorCount
    // ("Color not in color table"). Without pixel data only an end code is written.
    void Encode(TStream& target, int codeSize, int colorCount, std::span<const std::uint8_t> pixels, bool interlaced,
                int height, int width);

protected:
    virtual void EncodeStep() = 0;
    // Appends a code at the current width, least significant bit first.
    void Put(std::uint32_t code) {
        bitBucket_ |= code << bitCount_;
        bitCount_ += codeWidth_;
        while (bitCount_ > 7) {
            packer_->PutByte(static_cast<std::uint8_t>(bitBucket_ & 0xFF));
            bitBucket_ >>= 8;
            bitCount_ -= 8;
        }
    }
    void PutEnd();
    // Calls f(pixel) for every pixel in walk order (rows in interlace order when interlaced).
    template <class F>
    void Walk(F&& f);

    int colorCount_ = 0;
    int codeSize_ = 2;
    int startWidth_ = 3;
    int codeWidth_ = 3;
    std::uint32_t widthLimit_ = 7;
    std::uint32_t clearValue_ = 4;
    std::uint32_t endValue_ = 5;
    std::uint32_t firstFree_ = 6;
    std::uint32_t bitBucket_ = 0;
    int bitCount_ = 0;
    bool justCleared_ = false;
    std::span<const std::uint8_t> pixels_;
    int width_ = 0;
    int height_ = 0;
    bool interlaced_ = false;
    TGIFWriter* packer_ = nullptr;
};

class TLZWEncoder final : public TGIFEncoder {
protected:
    void EncodeStep() override;

private:
    // Emits a code, then adjusts the width as the decoder will.
    void Emit(std::uint32_t code);
    void ClearTable();

    std::unique_ptr<THashTable> strings_;
    std::uint32_t nextCode_ = 0;
};

class TRLEEncoder final : public TGIFEncoder {
protected:
    void EncodeStep() override;

private:
    void ClearTable();
    void Plain(std::uint32_t code);
    void FlushRun(std::int64_t count);
    void SendFromClear(std::int64_t count);
    void SendWithTable(std::int64_t count);

    int runPixel_ = -1;
    std::int64_t emitted_ = 0;
    std::int64_t widthStep_ = 0;
    std::int64_t stepStart_ = 0;
    std::int64_t clearAt_ = 0;
    std::int64_t clearAtStart_ = 0;
    std::int64_t runCodeLimit_ = 0;
    std::int64_t runTableTop_ = 0;
    int runTablePixel_ = -1;
};

// Codes needed to send count repetitions of a pixel with run codes of lengths 1 to limit.
std::int64_t RunCost(std::int64_t count, std::int64_t limit);

} // namespace quorvix
