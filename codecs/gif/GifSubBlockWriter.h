// A write-only stream that cuts what is written into GIF data sub-blocks (a length byte of
// 1 to 255 followed by that many bytes).
#pragma once

#include <array>
#include <cstdint>

#include "platform/Classes.h"

namespace quorvix {

// Refuses every transfer with "Invalid stream operation".
class TGIFStream : public TStream {
public:
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
};

class TGIFWriter final : public TGIFStream {
public:
    explicit TGIFWriter(TStream& target) : target_(target) {}
    // Writes the pending, shorter last sub-block; errors are swallowed here (call Flush to see them).
    ~TGIFWriter() override;
    TGIFWriter(const TGIFWriter&) = delete;
    TGIFWriter& operator=(const TGIFWriter&) = delete;

    std::size_t Write(const void* buffer, std::size_t count) override;
    void PutByte(std::uint8_t value) {
        hasPending_ = true;
        buffer_[fill_++] = value;
        if (fill_ == buffer_.size()) Flush();
    }
    // Writes the collected bytes as one sub-block (nothing when none are pending).
    void Flush();

private:
    TStream& target_;
    std::array<std::uint8_t, 256> buffer_{};  // byte 0 receives the length
    std::size_t fill_ = 1;
    bool hasPending_ = false;
};

} // namespace quorvix
