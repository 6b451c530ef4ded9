#include "GifLzwDecoder.h"

#include <algorithm>

#include "GifItems.h"
#include "GifTypes.h"

namespace quorvix {

TGIFLzwDecoder::TGIFLzwDecoder(TStream& stream, int minCodeSize, Warning warn)
    : stream_(stream), warn_(std::move(warn)), minCodeSize_(std::clamp(minCodeSize, 0, 8)) {
    readWidth_ = minCodeSize_ + 1;
    clearMark_ = 1 << minCodeSize_;
    endMark_ = clearMark_ + 1;
    tableLimit_ = 2 * clearMark_;
    nextFree_ = clearMark_ + 2;
}

bool TGIFLzwDecoder::FetchBlock() {
    // Keep the last two bytes: a code may start in them.
    blockData_[0] = blockData_[static_cast<std::size_t>(std::max(0, byteEnd_ - 2))];
    blockData_[1] = blockData_[static_cast<std::size_t>(std::max(1, byteEnd_ - 1))];
    std::uint8_t length;
    if (!GifTryReadByte(stream_, length)) return false;
    int got = 0;
    if (length > 0) {
        got = static_cast<int>(stream_.Read(blockData_.data() + 2, length));
        if (got < length) warn_(gifmsg::PrematureEnd);
    } else {
        seenTerminator_ = noMoreData_ = true;
        terminatorConsumed_ = true;
    }
    byteEnd_ = 2 + got;
    bitPos_ = bitPos_ - bitEnd_ + 16;
    bitEnd_ = (2 + got) * 8;
    if (got < length) noMoreData_ = true;  // the stream has ended
    return true;
}

int TGIFLzwDecoder::ReadCode(int width) {
    if (fresh_) {
        fresh_ = false;
        return clearMark_;
    }
    if (bitPos_ + width >= bitEnd_) {
        if (noMoreData_) {
            if (bitPos_ >= bitEnd_) warn_(gifmsg::BitBufferUnderrun);
            return -1;
        }
        if (!FetchBlock()) return -1;
        // A code that still does not fit is a partial last code: dropped.
        if (bitPos_ + width > bitEnd_) return -1;
    }
    const auto at = static_cast<std::size_t>(bitPos_ >> 3);
    const std::uint32_t bits = blockData_[at] | (blockData_[at + 1] << 8) | (blockData_[at + 2] << 16);
    bitPos_ += width;
    return static_cast<int>((bits >> ((bitPos_ - width) & 7)) & ((1u << width) - 1));
}

void TGIFLzwDecoder::ResetTable() {
    for (int code = 0; code < 4096; ++code) {
        suffixOf_[static_cast<std::size_t>(code)] = static_cast<std::uint16_t>(code < clearMark_ ? code : 0);
        prefixOf_[static_cast<std::size_t>(code)] = 0;
    }
    readWidth_ = minCodeSize_ + 1;
    tableLimit_ = 2 * clearMark_;
    nextFree_ = clearMark_ + 2;
    stackTop_ = 0;
}

int TGIFLzwDecoder::End() {
    ended_ = true;
    if (!seenTerminator_) {
        // Skip what is left of the image data.
        std::uint8_t length;
        std::uint8_t skip[255];
        while (GifTryReadByte(stream_, length) && length != 0)
            if (stream_.Read(skip, length) < length) break;
        terminatorConsumed_ = true;
    }
    return -2;
}

int TGIFLzwDecoder::DecodeNext() {
    if (ended_) return -2;
    int code = ReadCode(readWidth_);
    if (code < 0) return code;
    if (code == clearMark_) {
        ResetTable();
        do {
            code = ReadCode(readWidth_);
        } while (code == clearMark_);
        if (code < 0) return code;
        // An end code right after a clear ends the data (an empty image), it is no pixel.
        if (code == endMark_) return End();
        firstChar_ = oldCode_ = code;
        return code & 0xFF;
    }
    if (code == endMark_) return End();
    int k = code;
    if (code >= nextFree_) {
        stack_[static_cast<std::size_t>(stackTop_++)] = static_cast<std::uint16_t>(firstChar_);
        k = oldCode_;
    }
    for (int steps = 0; k >= clearMark_; ++steps) {
        const auto at = static_cast<std::size_t>(k);
        if (prefixOf_[at] == k || steps > 4096) throw GIFException(gifmsg::CircularTable);
        stack_[static_cast<std::size_t>(stackTop_++)] = suffixOf_[at];
        k = prefixOf_[at];
    }
    firstChar_ = suffixOf_[static_cast<std::size_t>(k)];
    stack_[static_cast<std::size_t>(stackTop_++)] = static_cast<std::uint16_t>(firstChar_);
    if (nextFree_ <= 4095) {
        prefixOf_[static_cast<std::size_t>(nextFree_)] = static_cast<std::uint16_t>(oldCode_);
        suffixOf_[static_cast<std::size_t>(nextFree_)] = static_cast<std::uint16_t>(firstChar_);
        ++nextFree_;
        if (nextFree_ >= tableLimit_ && tableLimit_ <= 4095) {
            tableLimit_ *= 2;
            ++readWidth_;
        }
    }
    oldCode_ = code;
    return stack_[static_cast<std::size_t>(--stackTop_)] & 0xFF;
}

} // namespace quorvix
