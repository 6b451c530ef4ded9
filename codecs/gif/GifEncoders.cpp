/*
 * Writes GIF image data: Encode writes the code size byte, sets up the clear, end and first free
 * codes and a sub-block writer, lets the subclass's EncodeStep turn pixels into codes through Put,
 * then writes the end code, flushes and adds a zero terminator. Walk feeds the pixels in row or
 * interlace order. TLZWEncoder builds a string table keyed by prefix code and pixel in THashTable.
 * TRLEEncoder sends each run of equal pixels as plain codes, as reused run codes, or as new run
 * codes after a clear, choosing with RunCost.
 */
#include "GifEncoders.h"

#include <algorithm>
#include <cmath>

#include "GifTypes.h"

namespace quorvix {

// ---- string table --------------------------------------------------------------------------

void THashTable::Clear() { std::fill(slots_.begin(), slots_.end(), kEmpty); }

std::uint32_t THashTable::Next(std::uint32_t slot, std::uint32_t probes) {
    // Doubling modulo the prime 8009 cycles through 4004 slots; a table fuller than that on
    // one cycle (possible only in theory) continues linearly so probing always ends.
    if (probes >= kSize) return slot + 1 == kSize ? 0 : slot + 1;
    if (slot == 0) return kSize - 1;
    // Each step maps slot s to 2s - kSize modulo kSize, computed without multiplying.
    const std::int64_t next = static_cast<std::int64_t>(slot) - (kSize - slot);
    return static_cast<std::uint32_t>(next < 0 ? next + kSize : next);
}

void THashTable::Insert(std::uint32_t key, int code) {
    std::uint32_t slot = Hash(key);
    for (std::uint32_t probes = 0; !IsEmpty(slots_[slot]); ++probes) slot = Next(slot, probes);
    // The key sits in the high bits and a 12-bit code in the low ones. Keys are a prefix code
    // shifted by 8 plus a pixel, so they fit above the code. Insert is only called after Lookup
    // failed, so duplicates are not checked.
    slots_[slot] = (key << 12) | (static_cast<std::uint32_t>(code) & 0xFFF);
}

int THashTable::Lookup(std::uint32_t key) const {
    std::uint32_t slot = Hash(key);
    for (std::uint32_t probes = 0;; ++probes) {
        const std::uint32_t value = slots_[slot];
        if (IsEmpty(value)) return -1;
        if ((value >> 12) == key) return static_cast<int>(value & 0xFFF);
        slot = Next(slot, probes);
    }
}

// ---- common encoder ------------------------------------------------------------------------

template <class F>
void TGIFEncoder::Walk(F&& f) {
    const auto width = static_cast<std::size_t>(width_);
    auto row = [&](int y) {
        const std::uint8_t* p = pixels_.data() + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t pixel = p[x];
            // A pixel index at or above the colour count throws before any code for it is written.
            if (pixel >= colorCount_) throw GIFException(gifmsg::ColorNotInTable);
            f(pixel);
        }
    };
    if (!interlaced_) {
        for (int y = 0; y < height_; ++y) row(y);
        return;
    }
    // These are the GIF interlace passes: for height 10 the rows go 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height_; y += kStep[pass]) row(y);
}

void TGIFEncoder::PutEnd() {
    Put(endValue_);
    // Remaining bits leave low byte first. bitCount_ can drop below zero on the last byte, hence
    // the reset.
    while (bitCount_ > 0) {
        packer_->PutByte(static_cast<std::uint8_t>(bitBucket_ & 0xFF));
        bitBucket_ >>= 8;
        bitCount_ -= 8;
    }
    bitCount_ = 0;
}

void TGIFEncoder::Encode(TStream& target, int codeSize, int colorCount, std::span<const std::uint8_t> pixels,
                         bool interlaced, int height, int width) {
    // With code size 8 the clear code is 256, end 257, first free 258, and codes start 9 bits
    // wide.
    codeSize = std::clamp(codeSize, 2, 8);
    codeSize_ = codeSize;
    colorCount_ = colorCount;
    pixels_ = pixels;
    width_ = width;
    height_ = height;
    interlaced_ = interlaced;
    startWidth_ = codeSize + 1;
    target.WriteByte(static_cast<std::uint8_t>(codeSize));

    codeWidth_ = startWidth_;
    widthLimit_ = (1u << codeWidth_) - 1;
    clearValue_ = 1u << codeSize;
    endValue_ = clearValue_ + 1;
    firstFree_ = clearValue_ + 2;
    bitBucket_ = 0;
    bitCount_ = 0;
    justCleared_ = false;

    // Zero dimensions or too few pixels write no pixel codes, only the end code.
    const bool hasData = width > 0 && height > 0 &&
                         pixels.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    TGIFWriter writer(target);
    packer_ = &writer;
    try {
        if (hasData) EncodeStep();
        PutEnd();
        writer.Flush();
    } catch (...) {
        packer_ = nullptr;
        throw;  // the writer's destructor still writes what is pending
    }
    packer_ = nullptr;
    // The zero byte closes the chain of data sub-blocks.
    target.WriteByte(0);
}

// ---- LZW -----------------------------------------------------------------------------------

void TLZWEncoder::Emit(std::uint32_t code) {
    Put(code);
    // The clear code is written at the old width, and the width drops to the start width only
    // after it. Otherwise the width grows once the next free code passes the current maximum, e.g.
    // from 9 to 10 bits past 511. At 12 bits the limit becomes 4096, so the width stops there.
    if (justCleared_) {
        codeWidth_ = startWidth_;
        widthLimit_ = (1u << startWidth_) - 1;
        justCleared_ = false;
    } else if (nextCode_ > widthLimit_) {
        ++codeWidth_;
        widthLimit_ = codeWidth_ == 12 ? 4096 : (1u << codeWidth_) - 1;
    }
}

void TLZWEncoder::ClearTable() {
    justCleared_ = true;
    Emit(clearValue_);
    strings_->Clear();
    nextCode_ = clearValue_ + 2;
}

void TLZWEncoder::EncodeStep() {
    strings_ = std::make_unique<THashTable>();
    ClearTable();
    bool first = true;
    std::uint32_t current = 0;
    Walk([&](std::uint8_t pixel) {
        if (first) {
            current = pixel;
            first = false;
            return;
        }
        // current holds the code of the longest string matched so far; the key pairs it with the
        // next pixel.
        const std::uint32_t key = (current << 8) | pixel;
        const int code = strings_->Lookup(key);
        if (code >= 0) {
            current = static_cast<std::uint32_t>(code);
            return;
        }
        Emit(current);
        current = pixel;
        // Codes stay below 4095. When the table is full, a clear code is sent and the table is
        // built again.
        if (nextCode_ < 4095) {
            strings_->Insert(key, static_cast<int>(nextCode_));
            ++nextCode_;
        } else {
            ClearTable();
        }
    });
    // The last matched string is still pending when the walk ends.
    Emit(current);
    strings_.reset();
}

// ---- run-length ----------------------------------------------------------------------------

std::int64_t RunCost(std::int64_t count, std::int64_t limit) {
    if (count <= 0 || limit <= 0) return 0;
    const std::int64_t group = limit * (limit + 1) / 2;
    std::int64_t cost = count / group * limit;
    const std::int64_t rest = count % group;
    if (rest > 0) {
        // The cost is the number of codes when runs of 1, 2, 3 ... up to limit pixels are sent in
        // turn. Each full group covers limit(limit+1)/2 pixels with limit codes, and the rest
        // needs the smallest k with k(k+1)/2 >= rest. The square root estimate is corrected by the
        // two loops. Example: limit 3, count 10 gives one group (6 pixels, 3 codes) plus rest 4
        // needing k 3, so 6.
        auto k = static_cast<std::int64_t>((std::sqrt(8.0 * static_cast<double>(rest) + 1.0) - 1.0) / 2.0);
        while (k * (k + 1) < 2 * rest) ++k;
        while (k > 1 && (k - 1) * k >= 2 * rest) --k;
        cost += k;
    }
    return cost;
}

void TRLEEncoder::ClearTable() {
    widthStep_ = stepStart_;
    clearAt_ = clearAtStart_;
    emitted_ = 0;
    runTableTop_ = 0;
    justCleared_ = true;
    // The clear code is written at the current width before the width is reset.
    Put(clearValue_);
    codeWidth_ = startWidth_;
}

void TRLEEncoder::Plain(std::uint32_t code) {
    justCleared_ = false;
    Put(code);
    ++emitted_;
    // With code size 2 (clear 4, start width 3), the width becomes 4 after the 3rd code, and the
    // next step comes 8 codes later.
    if (emitted_ >= widthStep_) {
        widthStep_ += std::int64_t{1} << codeWidth_;
        ++codeWidth_;
    }
    if (emitted_ >= clearAt_) ClearTable();
}

void TRLEEncoder::SendFromClear(std::int64_t count) {
    // Raising clearAt_ keeps Plain from clearing in the middle of the run sequence; the normal
    // threshold is restored at the end.
    clearAt_ = runCodeLimit_;
    runTablePixel_ = runPixel_;
    std::int64_t k = 1;
    const auto pixel = static_cast<std::uint32_t>(runPixel_);
    while (count > 0) {
        // Code firstFree_ + k - 2 stands for k pixels. Count 7 goes out as runs of 1, 2 and 3 plus
        // one last single pixel: four codes, as RunCost predicts.
        if (k == 1) {
            runTableTop_ = 1;
            Plain(pixel);
            count -= 1;
        } else if (k <= count) {
            runTableTop_ = k;
            Plain(static_cast<std::uint32_t>(firstFree_ + k - 2));
            count -= k;
        } else {
            ++runTableTop_;
            Plain(count == 1 ? pixel : static_cast<std::uint32_t>(firstFree_ + count - 2));
            break;
        }
        // If Plain has just cleared the table, emitted_ is 0 and the run lengths restart at 1.
        k = emitted_ == 0 ? 1 : k + 1;
    }
    clearAt_ = clearAtStart_;
    if (emitted_ >= clearAt_) ClearTable();
}

void TRLEEncoder::SendWithTable(std::int64_t count) {
    const std::int64_t top = runTableTop_;
    // The longest run code built so far is reused: top 4 and count 10 give two codes of 4 and one
    // of 2. If that would pass the code limit, n is capped and the rest is costed as a fresh
    // sequence.
    std::int64_t n = count / top;
    std::int64_t rest = count % top;
    std::int64_t extra = rest > 0 ? 1 : 0;
    if (n + emitted_ + extra > runCodeLimit_) {
        n = runCodeLimit_ - emitted_;
        rest = count - top * n;
        extra = RunCost(rest, runCodeLimit_) + 1;
    }
    // The table is cleared and rebuilt only when that takes fewer codes than reusing it.
    if (RunCost(count, runCodeLimit_) + 1 < n + extra) {
        ClearTable();
        SendFromClear(count);
        return;
    }
    clearAt_ = runCodeLimit_;
    const auto runCode = static_cast<std::uint32_t>(firstFree_ + top - 2);
    for (std::int64_t i = 0; i < n; ++i) Plain(runCode);
    if (rest > 0) {
        if (justCleared_)
            SendFromClear(rest);
        else
            Plain(rest == 1 ? static_cast<std::uint32_t>(runPixel_) : static_cast<std::uint32_t>(firstFree_ + rest - 2));
    }
    clearAt_ = clearAtStart_;
    if (emitted_ >= clearAt_) ClearTable();
}

void TRLEEncoder::FlushRun(std::int64_t count) {
    // Right after a clear, run codes are built; a table built for this same pixel is reused.
    // Otherwise clearing pays only if RunCost plus the clear code beats count: for count 5, 3 + 1
    // < 5, so clear; for count 3, 2 + 1 is not below 3, so three plain codes.
    if (count <= 0) return;
    if (count == 1) {
        Plain(static_cast<std::uint32_t>(runPixel_));
    } else if (justCleared_) {
        SendFromClear(count);
    } else if (runTableTop_ > 1 && runTablePixel_ == runPixel_) {
        SendWithTable(count);
    } else if (RunCost(count, runCodeLimit_) + 1 < count) {
        ClearTable();
        SendFromClear(count);
    } else {
        for (std::int64_t i = 0; i < count; ++i) Plain(static_cast<std::uint32_t>(runPixel_));
    }
}

void TRLEEncoder::EncodeStep() {
    stepStart_ = clearValue_ - 1;
    clearAtStart_ = codeSize_ <= 3 ? 9 : clearValue_ - 2;
    // The longest run code, firstFree_ + runCodeLimit_ - 2, is 4093.
    runCodeLimit_ = 4095 - static_cast<std::int64_t>(firstFree_);
    ClearTable();
    // -1 never equals a pixel byte, so the first pixel always starts a new run.
    runPixel_ = -1;
    std::int64_t runLength = 0;
    Walk([&](std::uint8_t pixel) {
        if (runLength > 0 && pixel != runPixel_) {
            FlushRun(runLength);
            runLength = 0;
        }
        if (pixel == runPixel_) {
            ++runLength;
        } else {
            runPixel_ = pixel;
            runLength = 1;
        }
    });
    FlushRun(runLength);
}

} // namespace quorvix
