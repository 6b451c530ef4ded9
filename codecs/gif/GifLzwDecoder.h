// The LZW decoder of GIF image data: reads data sub-blocks from a stream and writes pixel
// indices straight into the caller's buffer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/Classes.h"

namespace quorvix {

class TGIFLzwDecoder {
public:
    using Warning = std::function<void(const std::string&)>;

    // Code sizes up to 11 are decoded as declared (those above 8 are beyond the GIF standard,
    // and codes still take at most 12 bits); larger ones are taken as 8.
    static constexpr int kMaxMinCodeSize = 11;
    // The warning given for such a code size, followed by the size.
    static constexpr const char* kNonstandardCodeSize = "Nonstandard LZW code size ";

    // The stream stands after the code size byte.
    TGIFLzwDecoder(TStream& stream, int minCodeSize, Warning warn);

    // Decodes the whole frame, in the order the pixels are stored, into out and answers how
    // many were decoded: fewer than out.size() when the data ended early (end code, terminator
    // or end of stream); bytes from there on are undefined. Called once per frame: strings
    // are copied from where they were written before.
    std::size_t Decode(std::span<std::uint8_t> out);

    // Ends the image data after the pixel loop: decodes one more value (normally the end code)
    // and, when the data holds more, skips to the terminator so that the next block is read
    // where it begins.
    void Finish();

    // True once the data has ended (end code, terminator or end of stream).
    bool Ended() const { return ended_; }
    // True once the stream stands after the image data's zero-length terminator.
    bool TerminatorConsumed() const { return terminatorConsumed_; }

private:
    static constexpr int kTableSize = 4096;
    // Longest chain a table without cycles can hold.
    static constexpr int kMaxChain = 4096;

    int ReadCode(int width);
    bool Refill(int width);
    bool FetchBlock();
    void ResetTable();
    void SkipToTerminator();
    // The end code: skips the rest of the image data.
    void End();
    // Pushes the string of code onto the stack (last pixel first) by walking the table,
    // detecting cycles; answers its first pixel.
    int PushString(int code);
    void AddEntry(int firstPixel);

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
    // Every entry since the last clear is an earlier string plus one pixel, standing in the
    // output at startOf_; false after an out-of-range code, until the next clear.
    bool trusted_ = true;
    // Where the string of oldCode_ begins in the output.
    std::size_t lastStart_ = 0;
    // The last string did not fit in the frame.
    bool surplus_ = false;
    std::array<std::uint16_t, kTableSize> prefixOf_{};
    std::array<std::uint8_t, kTableSize> suffixOf_{};
    std::array<std::uint16_t, kTableSize> lengthOf_{};
    std::array<std::uint32_t, kTableSize> startOf_{};
    std::array<std::uint8_t, 2 * kTableSize> stack_{};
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
