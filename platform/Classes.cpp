/*
 * Implements the stream and persistence base classes: TStream builds exact reads, endian number
 * I/O and copying on the three virtuals Read, Write and Seek, and TFileStream (stdio with a 256
 * KiB buffer), TMemoryStream (a growable vector) and TSpanStream (a read-only borrowed span)
 * supply those virtuals. Read and Write only report counts; ReadBuffer and WriteBuffer turn short
 * counts into exceptions. TPersistent copying goes from Assign to the source's AssignTo and, when
 * neither side handles the pair, to an EConvertError naming both classes.
 */
#include "Classes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "ByteOrder.h"

namespace quorvix {

// The default hands the work to the source, so a source class that knows this destination type can
// copy itself over.
void TPersistent::Assign(const TPersistent& source) { source.AssignTo(*this); }

// Runs on the source and calls AssignError on the destination with the source as argument, so the
// message names the source first and the destination second.
void TPersistent::AssignTo(TPersistent& dest) const { dest.AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
    // A null source is named "nil" in the message.
    const std::string sourceName = source ? source->ClassName() : "nil";
    throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}

std::int64_t TStream::Size() {
    // Measures by seeking to the end and back: the result is the end offset, and the position is
    // restored after the end seek moved it.
    const std::int64_t pos = Seek(0, soCurrent);
    const std::int64_t end = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return end;
}

void TStream::SetSize(std::int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, std::size_t count, TShortReadError onShortRead) {
    // A count of 0 never calls Read. On a short read the reader's handler runs first; if it
    // returns normally, EReadError is raised.
    if (count == 0 || Read(buffer, count) == count) return;
    if (onShortRead) onShortRead();
    throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError();
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    // A count of 0 means the whole source: it is rewound and its full Size is copied, whatever its
    // position was.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer holds at most 1 MiB, so a 5 MiB copy goes in five chunks; a short source raises
    // from ReadBuffer partway, with the earlier chunks already written.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 20)));
    std::int64_t left = count;
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size())));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= static_cast<std::int64_t>(n);
    }
    return count;
}

std::uint8_t TStream::ReadByte(TShortReadError onShortRead) {
    std::uint8_t b;
    ReadBuffer(&b, 1, onShortRead);
    return b;
}
namespace {
// Reads the N bytes of one number and decodes them with Get.
template <typename T, std::size_t N, T (*Get)(std::span<const std::uint8_t>, std::size_t)>
T ReadNumber(TStream& stream, TShortReadError onShortRead) {
    std::uint8_t b[N];
    stream.ReadBuffer(b, N, onShortRead);
    return Get(std::span<const std::uint8_t>(b, N), 0);
}
} // namespace

std::uint16_t TStream::ReadWordLE(TShortReadError e) { return ReadNumber<std::uint16_t, 2, GetU16LE>(*this, e); }
std::uint16_t TStream::ReadWordBE(TShortReadError e) { return ReadNumber<std::uint16_t, 2, GetU16BE>(*this, e); }
std::uint32_t TStream::ReadDWordLE(TShortReadError e) { return ReadNumber<std::uint32_t, 4, GetU32LE>(*this, e); }
std::uint32_t TStream::ReadDWordBE(TShortReadError e) { return ReadNumber<std::uint32_t, 4, GetU32BE>(*this, e); }
void TStream::WriteByte(std::uint8_t v) { WriteBuffer(&v, 1); }
void TStream::WriteWordLE(std::uint16_t v) {
    std::uint8_t b[2];
    SetU16LE(b, 0, v);
    WriteBuffer(b, 2);
}
void TStream::WriteDWordLE(std::uint32_t v) {
    std::uint8_t b[4];
    SetU32LE(b, 0, v);
    WriteBuffer(b, 4);
}

// ---------------------------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : fileName_(fileName) {
    if (mode == fmCreate) {
        file_ = std::fopen(fileName.c_str(), "w+b");
        if (!file_)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    } else {
        // Only the low two bits choose the access, and only a mode equal to fmCreate creates a
        // file, so share bits such as fmShareDenyWrite have no effect here.
        const unsigned access = mode & 0x3;
        const char* how = access == fmOpenWrite || access == fmOpenReadWrite ? "r+b" : "rb";
        file_ = std::fopen(fileName.c_str(), how);
        if (file_) {
            struct stat st {};
            // fopen can succeed on a directory; it is closed and errno is set so that the raised
            // message gives the directory as the reason.
            if (::fstat(::fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
                std::fclose(file_);
                file_ = nullptr;
                errno = EISDIR;
            }
        }
        if (!file_)
            throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
        // Only opened files set writable_; a created file keeps the default true.
        writable_ = access == fmOpenWrite || access == fmOpenReadWrite;
    }
    // Readers and writers move a row at a time; a large buffer turns that into few system calls.
    buffer_ = std::make_unique<char[]>(kBufferBytes);
    // setvbuf must come before any read or write on file_, so it runs right after opening.
    std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferBytes);
}

TFileStream::~TFileStream() {
    if (file_) std::fclose(file_);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) { return std::fread(buffer, 1, count, file_); }

std::size_t TFileStream::Write(const void* buffer, std::size_t count) { return std::fwrite(buffer, 1, count, file_); }

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    // A plain position query does no fseeko and only reports ftello; a failed seek returns -1.
    if (!(origin == soCurrent && offset == 0) && ::fseeko(file_, offset, whence) != 0) return -1;
    return ::ftello(file_);
}

std::int64_t TFileStream::Size() {
    // Flushing a stream opened for reading would drop its read buffer; only written data must
    // reach the file before its size is asked.
    if (writable_) std::fflush(file_);
    struct stat st {};
    // When fstat fails, falls back to the base class's seek-to-end measurement.
    if (::fstat(::fileno(file_), &st) != 0) return TStream::Size();
    return st.st_size;
}

void TFileStream::SetSize(std::int64_t newSize) {
    // Buffered writes must reach the file before the truncation, or a later flush would write them
    // after it.
    std::fflush(file_);
    if (::ftruncate(::fileno(file_), newSize) != 0) throw EWriteError();
}

void TFileStream::Flush() {
    // ferror also reports a write that failed in an earlier buffered call.
    if (std::fflush(file_) != 0 || std::ferror(file_)) throw EWriteError();
}

// ---------------------------------------------------------------------------------------------

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    // A position past the end, which Seek allows, reads nothing.
    if (count == 0 || pos_ >= data_.size()) return 0;
    const std::size_t n = std::min(count, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) return 0;
    // Writing past the end grows the vector; a gap left by seeking beyond the end is zero-filled
    // by resize.
    if (pos_ + count > data_.size()) data_.resize(pos_ + count);
    std::memcpy(data_.data() + pos_, buffer, count);
    pos_ += count;
    return count;
}

namespace {
// Targets below 0 return -1 and leave pos unchanged, while targets beyond size are accepted.
// Example: with size 10, Seek(-4, soEnd) sets pos to 6.
std::int64_t SeekWithin(std::size_t& pos, std::size_t size, std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? static_cast<std::int64_t>(pos)
                                                                         : static_cast<std::int64_t>(size);
    const std::int64_t target = base + offset;
    if (target < 0) return -1;
    pos = static_cast<std::size_t>(target);
    return target;
}
} // namespace

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    return SeekWithin(pos_, data_.size(), offset, origin);
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    data_.resize(static_cast<std::size_t>(newSize));
    // Keeps the position within the shrunk data.
    if (pos_ > data_.size()) pos_ = data_.size();
}

void TMemoryStream::Clear() {
    data_.clear();
    pos_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    // Rewinds the source and reads exactly Size bytes; a source that yields fewer raises
    // EReadError after data_ was already resized.
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    data_.resize(static_cast<std::size_t>(size));
    source.ReadBuffer(data_.data(), data_.size());
    pos_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& dest) const { dest.WriteBuffer(data_.data(), data_.size()); }

void TMemoryStream::SaveToFile(const std::string& fileName) const {
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
    // Flush raises EWriteError here, whereas a failure left to fclose in the destructor would go
    // unchecked.
    f.Flush();
}

// ---------------------------------------------------------------------------------------------

std::size_t TSpanStream::Read(void* buffer, std::size_t count) {
    if (count == 0 || pos_ >= data_.size()) return 0;
    const std::size_t n = std::min(count, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

// Always returns 0, so WriteBuffer on a TSpanStream raises EWriteError for any non-empty write.
std::size_t TSpanStream::Write(const void*, std::size_t) { return 0; }

std::int64_t TSpanStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    return SeekWithin(pos_, data_.size(), offset, origin);
}

} // namespace quorvix
