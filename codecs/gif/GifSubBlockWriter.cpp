/*
 * TGIFStream refuses reads, writes and seeks with an exception. TGIFWriter instead gathers written
 * bytes behind a reserved length byte, sends each block to the target when it reaches 255 bytes,
 * and sends the shorter remainder on Flush or destruction.
 */
#include "GifSubBlockWriter.h"

#include "GifTypes.h"

namespace quorvix {

std::size_t TGIFStream::Read(void*, std::size_t) { throw Exception(gifmsg::BadStreamOperation); }
std::size_t TGIFStream::Write(const void*, std::size_t) { throw Exception(gifmsg::BadStreamOperation); }
std::int64_t TGIFStream::Seek(std::int64_t, TSeekOrigin) { throw Exception(gifmsg::BadStreamOperation); }

TGIFWriter::~TGIFWriter() {
    try {
        Flush();
    } catch (...) {
        // A destructor cannot report; the caller's own flush has already failed or succeeded.
    }
}

std::size_t TGIFWriter::Write(const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < count; ++i) PutByte(bytes[i]);
    return count;
}

void TGIFWriter::Flush() {
    if (!hasPending_) return;
    // fill_ counts the length byte too, so a full buffer of 256 gives length 255.
    buffer_[0] = static_cast<std::uint8_t>(fill_ - 1);
    const std::size_t n = fill_;
    fill_ = 1;
    hasPending_ = false;
    target_.WriteBuffer(buffer_.data(), n);
}

} // namespace quorvix
