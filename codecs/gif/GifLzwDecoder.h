// The LZW decoder of GIF image data: reads data sub-blocks from a stream and answers one
// pixel at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Classes.h"

namespace quorvix {

class TGIFLzwDecoder {
public:
    using Warning = std::function<void(const std::string&)>;

    // The stream stands after the code size byte; minCodeSize above 8 is taken as 8.
    TGIFLzwDecoder(TStream& stream, int minCodeSize, Warning warn);

    // The next pixel (0 to 255), -1 when the data ran out, -2 at the end code.
    int NextPixel() {
        if (stackTop_ > 0) return stack_[--stackTop_] & 0xFF;
        return DecodeNext();
    }
    // True once the stream stands after the image data's zero-length terminator.
    bool TerminatorConsumed() const { return terminatorConsumed_; }

private:
    int ReadCode(int width);
    int DecodeNext();
    // The end code: skips the rest of the image data; answers -2.
    int End();
    bool FetchBlock();
    void ResetTable();

    TStream& stream_;
    Warning warn_;
    int minCodeSize_;
    int readWidth_;
    int clearMark_;
    int endMark_;
    int tableLimit_;
    int nextFree_;
    int firstChar_ = 0;
    int oldCode_ = 0;
    std::array<std::uint16_t, 4096> prefixOf_{};
    std::array<std::uint16_t, 4096> suffixOf_{};
    std::array<std::uint16_t, 8192> stack_{};
    int stackTop_ = 0;
    std::array<std::uint8_t, 280> blockData_{};
    int bitPos_ = 0;
    int bitEnd_ = 0;
    int byteEnd_ = 2;
    bool seenTerminator_ = false;
    bool noMoreData_ = false;
    bool fresh_ = true;
    bool ended_ = false;
    bool terminatorConsumed_ = false;
};

} // namespace quorvix
