// Persistent objects and streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "SysUtils.h"

namespace quorvix {

// Objects that can copy their state from another object. Assign asks the source to assign
// itself to this object when this class does not know the source; AssignTo raises
// EConvertError "Cannot assign a <source> to a <destination>" when neither side knows the other.
class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual void Assign(const TPersistent& source);
    virtual std::string ClassName() const { return "TPersistent"; }

protected:
    virtual void AssignTo(TPersistent& dest) const;
    [[noreturn]] void AssignError(const TPersistent* source) const;
    friend class TPersistentAccess;
};

// Lets Assign implementations call a source's protected AssignTo.
class TPersistentAccess {
public:
    static void AssignTo(const TPersistent& source, TPersistent& dest) { source.AssignTo(dest); }
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };
using enum TSeekOrigin;

// Raises a reader's own error when its stream ends before a read is complete (for example
// "Premature end of data" for GIF). Reads given none raise EReadError.
using TShortReadError = void (*)();

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to count bytes; returns the number read (0 at the end).
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t newSize);

    // Exactly count bytes, or the reader's error (EReadError when none is given) / EWriteError.
    // This is how every reader reads what must be there.
    void ReadBuffer(void* buffer, std::size_t count, TShortReadError onShortRead = nullptr);
    void WriteBuffer(const void* buffer, std::size_t count);
    void ReadBuffer(std::span<std::uint8_t> buffer, TShortReadError onShortRead = nullptr) {
        ReadBuffer(buffer.data(), buffer.size(), onShortRead);
    }
    void WriteBuffer(std::span<const std::uint8_t> buffer) { WriteBuffer(buffer.data(), buffer.size()); }
    // Copies count bytes from source (the whole source from its start when count is 0).
    std::int64_t CopyFrom(TStream& source, std::int64_t count);

    // Little- and big-endian numbers; at the end of the data each raises the reader's error
    // (EReadError when none is given). Numbers already in a buffer: ByteOrder.h.
    std::uint8_t ReadByte(TShortReadError onShortRead = nullptr);
    std::uint16_t ReadWordLE(TShortReadError onShortRead = nullptr);
    std::uint16_t ReadWordBE(TShortReadError onShortRead = nullptr);
    std::uint32_t ReadDWordLE(TShortReadError onShortRead = nullptr);
    std::uint32_t ReadDWordBE(TShortReadError onShortRead = nullptr);
    // Reads one byte; false at the end of the data.
    bool TryReadByte(std::uint8_t& value) { return Read(&value, 1) == 1; }
    void WriteByte(std::uint8_t v);
    void WriteWordLE(std::uint16_t v);
    void WriteDWordLE(std::uint32_t v);
};

enum TFileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,
    fmShareDenyWrite = 0x0020,
};

// A file on disk. Opening fails with EFOpenError "Cannot open file "<path>". <reason>",
// creating with EFCreateError "Cannot create file "<path>". <reason>".
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, unsigned mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t newSize) override;
    const std::string& FileName() const { return fileName_; }
    // Flushes buffered data; raises EWriteError when the data cannot reach the disk.
    void Flush();

private:
    static constexpr std::size_t kBufferBytes = 256 * 1024;
    std::string fileName_;
    std::unique_ptr<char[]> buffer_;  // outlives file_, which is closed in the destructor's body
    std::FILE* file_ = nullptr;
    bool writable_ = true;
};

// A growable block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
    void SetSize(std::int64_t newSize) override;

    std::uint8_t* Memory() { return data_.data(); }
    const std::uint8_t* Memory() const { return data_.data(); }
    std::span<const std::uint8_t> Bytes() const { return data_; }
    std::vector<std::uint8_t>& Data() { return data_; }
    void Clear();
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& dest) const;
    void SaveToFile(const std::string& fileName) const;

private:
    std::vector<std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Read-only view over bytes owned elsewhere (fuzzing, embedded data).
class TSpanStream : public TStream {
public:
    explicit TSpanStream(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

} // namespace quorvix
