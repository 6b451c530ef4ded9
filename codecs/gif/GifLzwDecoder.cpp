#include "GifLzwDecoder.h"

#include <algorithm>
#include <cstring>

#include "GifItems.h"
#include "GifTypes.h"
#include "platform/ByteOrder.h"
#include "platform/EarlierBytes.h"

namespace quorvix {

TGIFLzwDecoder::TGIFLzwDecoder(TStream& stream, int minCodeSize, Warning warn)
    : stream_(stream), warn_(std::move(warn)),
      minCodeSize_(minCodeSize > kMaxMinCodeSize ? 8 : std::max(minCodeSize, 0)) {
    clearMark_ = 1 << minCodeSize_;
    endMark_ = clearMark_ + 1;
    // The first request answers a clear code, which sets up the table.
    readWidth_ = minCodeSize_ + 1;
    tableLimit_ = 2 * clearMark_;
    nextFree_ = clearMark_ + 2;
}

// ---- bit reader ------------------------------------------------------------------------------

bool TGIFLzwDecoder::FetchBlock() {
    // Keep the last two bytes: the unread bits of a code that spans two sub-blocks lie there.
    blockData_[0] = blockData_[static_cast<std::size_t>(byteEnd_ - 2)];
    blockData_[1] = blockData_[static_cast<std::size_t>(byteEnd_ - 1)];
    std::uint8_t length;
    if (!stream_.TryReadByte(length)) return false;
    int got = 0;
    if (length > 0) {
        got = static_cast<int>(stream_.Read(blockData_.data() + 2, length));
        if (got < length) {
            warn_(gifmsg::PrematureEnd);
            noMoreData_ = true;  // the stream has ended
        }
    } else {
        seenTerminator_ = noMoreData_ = terminatorConsumed_ = true;
    }
    byteEnd_ = 2 + got;
    bitPos_ = bitPos_ - bitEnd_ + 16;
    bitEnd_ = (2 + got) * 8;
    return true;
}

bool TGIFLzwDecoder::Refill(int width) {
    // Fewer than width bits are pending, so they always lie in the two carried bytes, also
    // when sub-blocks of a single byte follow each other.
    for (;;) {
        if (noMoreData_) {
            if (bitPos_ >= bitEnd_) warn_(gifmsg::BitBufferUnderrun);
            return false;  // a last partial code is dropped
        }
        if (!FetchBlock()) return false;
        if (bitPos_ + width <= bitEnd_) return true;
    }
}

int TGIFLzwDecoder::ReadCode(int width) {
    if (fresh_) {
        fresh_ = false;
        return clearMark_;
    }
    if (bitPos_ + width > bitEnd_ && !Refill(width)) return -1;
    const auto at = static_cast<std::size_t>(bitPos_ >> 3);
    const std::uint32_t bits = GetU24LE(blockData_, at);
    const int code = static_cast<int>((bits >> (bitPos_ & 7)) & ((1u << width) - 1));
    bitPos_ += width;
    return code;
}

void TGIFLzwDecoder::SkipToTerminator() {
    std::uint8_t length;
    std::uint8_t skip[255];
    while (stream_.TryReadByte(length)) {
        if (length == 0) {
            terminatorConsumed_ = true;
            return;
        }
        if (stream_.Read(skip, length) < length) return;
    }
}

void TGIFLzwDecoder::End() {
    ended_ = true;
    if (!seenTerminator_) SkipToTerminator();
}

// ---- table -----------------------------------------------------------------------------------

void TGIFLzwDecoder::ResetTable() {
    for (int code = 0; code < kTableSize; ++code) {
        const auto at = static_cast<std::size_t>(code);
        const bool root = code < clearMark_;
        suffixOf_[at] = static_cast<std::uint8_t>(root ? code : 0);
        prefixOf_[at] = 0;
        lengthOf_[at] = root ? 1 : 0;
    }
    readWidth_ = minCodeSize_ + 1;
    tableLimit_ = 2 * clearMark_;
    nextFree_ = clearMark_ + 2;
    stackTop_ = 0;
    trusted_ = true;
}

void TGIFLzwDecoder::AddEntry(int firstPixel) {
    if (nextFree_ >= kTableSize) return;  // a full table stays full until the next clear
    const auto at = static_cast<std::size_t>(nextFree_);
    prefixOf_[at] = static_cast<std::uint16_t>(oldCode_);
    suffixOf_[at] = static_cast<std::uint8_t>(firstPixel);
    lengthOf_[at] = trusted_ ? static_cast<std::uint16_t>(lengthOf_[static_cast<std::size_t>(oldCode_)] + 1) : 0;
    ++nextFree_;
    if (nextFree_ >= tableLimit_ && tableLimit_ < kTableSize) {
        tableLimit_ *= 2;
        ++readWidth_;
    }
}

int TGIFLzwDecoder::PushString(int code) {
    int k = code;
    if (code >= nextFree_) {
        // Not yet in the table: the previous string followed by its own first pixel.
        stack_[static_cast<std::size_t>(stackTop_++)] = static_cast<std::uint8_t>(firstChar_);
        k = oldCode_;
    }
    for (int steps = 0; k >= clearMark_; ++steps) {
        const auto at = static_cast<std::size_t>(k);
        if (prefixOf_[at] == k || steps >= kMaxChain) throw GIFException(gifmsg::CircularTable);
        stack_[static_cast<std::size_t>(stackTop_++)] = suffixOf_[at];
        k = prefixOf_[at];
    }
    const std::uint8_t first = suffixOf_[static_cast<std::size_t>(k)];
    stack_[static_cast<std::size_t>(stackTop_++)] = first;
    return first;
}

// ---- decoding --------------------------------------------------------------------------------

std::size_t TGIFLzwDecoder::Decode(std::span<std::uint8_t> out) {
    // The output never overlaps the decoder's own state: telling the compiler so keeps that
    // state in registers across the stores of pixels.
    std::uint8_t* __restrict const dst = out.data();
    const std::size_t n = out.size();
    std::size_t pos = 0;
    while (pos < n && stackTop_ > 0) dst[pos++] = stack_[static_cast<std::size_t>(--stackTop_)];
    while (pos < n && !ended_) {
        int code;
        if (bitPos_ + readWidth_ <= bitEnd_ && !fresh_) {
            // The code lies in the current sub-block.
            const auto at = static_cast<std::size_t>(bitPos_ >> 3);
            const std::uint32_t bits = GetU24LE(blockData_, at);
            code = static_cast<int>((bits >> (bitPos_ & 7)) & ((1u << readWidth_) - 1));
            bitPos_ += readWidth_;
        } else {
            code = ReadCode(readWidth_);
        }
        if (code == clearMark_) {
            ResetTable();
            do {
                code = ReadCode(readWidth_);
            } while (code == clearMark_);
            if (code >= 0 && code != endMark_) {
                // The first code after a clear is a pixel of its own; a code outside the
                // roots yields its low 8 bits and makes the table untrusted.
                firstChar_ = oldCode_ = code;
                trusted_ = code < clearMark_;
                lastStart_ = pos;
                dst[pos++] = static_cast<std::uint8_t>(code);
                continue;
            }
            // An end code right after a clear ends the data (an empty image), it is no pixel.
        }
        if (code < 0) {
            ended_ = true;
            break;
        }
        if (code == endMark_) {
            End();
            break;
        }
        if (code > nextFree_) trusted_ = false;
        if (!trusted_) {
            firstChar_ = PushString(code);
            AddEntry(firstChar_);
            oldCode_ = code;
            while (pos < n && stackTop_ > 0) dst[pos++] = stack_[static_cast<std::size_t>(--stackTop_)];
            continue;
        }
        // Every entry is the string of an earlier code followed by one pixel, so its string
        // stands in the output already: copy it from there.
        std::size_t length = 1;
        if (code < clearMark_) {
            dst[pos] = static_cast<std::uint8_t>(code);
        } else {
            const bool repeat = code == nextFree_;  // the previous string plus its first pixel
            const std::size_t from = repeat ? lastStart_ : startOf_[static_cast<std::size_t>(code)];
            length = lengthOf_[static_cast<std::size_t>(repeat ? oldCode_ : code)] + (repeat ? 1u : 0u);
            // A repeated string overlaps its own start: the forward copy repeats its first pixel.
            CopyEarlierBytes(dst, pos, from, std::min(length, n - pos), n);
        }
        const int first = dst[pos];
        if (pos + length > n) {
            surplus_ = true;  // the rest of the string lies beyond the frame
            length = n - pos;
        }
        if (nextFree_ < kTableSize) {
            const auto at = static_cast<std::size_t>(nextFree_);
            prefixOf_[at] = static_cast<std::uint16_t>(oldCode_);
            suffixOf_[at] = static_cast<std::uint8_t>(first);
            lengthOf_[at] = static_cast<std::uint16_t>(lengthOf_[static_cast<std::size_t>(oldCode_)] + 1);
            startOf_[at] = static_cast<std::uint32_t>(lastStart_);
            if (++nextFree_ >= tableLimit_ && tableLimit_ < kTableSize) {
                tableLimit_ *= 2;
                ++readWidth_;
            }
        }
        firstChar_ = first;
        oldCode_ = code;
        lastStart_ = pos;
        pos += length;
    }
    return pos;
}

void TGIFLzwDecoder::Finish() {
    if (!ended_ && !surplus_ && stackTop_ == 0) {
        // One more code: normally the end code, which skips the rest of the image data.
        int code = ReadCode(readWidth_);
        if (code == clearMark_) {
            ResetTable();
            do {
                code = ReadCode(readWidth_);
            } while (code == clearMark_);
            if (code != endMark_) code = -1;  // a pixel: nothing more to decode
        }
        if (code == endMark_)
            End();
        else if (code >= 0)
            PushString(code);  // checked like every other code
        stackTop_ = 0;
    }
    // Surplus data: the next block begins after the terminator.
    if (!terminatorConsumed_) SkipToTerminator();
}

} // namespace quorvix
