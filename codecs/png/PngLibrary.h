// Safe access to libpng: read and write sessions that own libpng's structures, route the
// library's I/O through a TStream and turn its errors into exceptions.
//
// libpng reports errors by longjmp. Every libpng call that may fail runs inside Run(), whose
// setjmp sits in a plain function with trivial locals; the error callback records the message
// and jumps back there, so no C++ frame with live objects is ever skipped. The exception is
// raised only after the jump has returned. Exceptions of the stream (raised inside the I/O
// callbacks) are caught there, carried across libpng and raised again unchanged. libpng's
// warnings are collected the same way and passed on to the platform's warning channel
// (platform/Warnings.h) once the guarded step has returned, each text once per session.
#pragma once

#include <png.h>

#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/Classes.h"

namespace quorvix {

// Version string handed to libpng: the one of the library actually linked. Raises when its
// major and minor version differ from the headers this code was compiled with.
const char* LinkedLibpngVersion();

// The data of one chunk as the stream held it, its CRC checked.
struct TPngRawChunk {
    std::array<char, 4> Type{};
    std::vector<std::uint8_t> Data;
};

// Where a read callback is in the file.
enum class TPngReadPart : std::uint8_t { Other, ChunkHeader, ChunkData, ChunkCrc };

// State shared with libpng's callbacks through its error and I/O pointers.
class TPngIoState {
public:
    explicit TPngIoState(TStream& stream) : stream_(stream) {}

    // Bytes left in the stream for reading (unknown: no check).
    void SetBytesLeft(std::int64_t bytes) noexcept { bytesLeft_ = bytes; }

    // Keeps the data of the chunks whose type wanted accepts, as they pass by, when their CRC is
    // right. Combined with libpng told to skip those chunks, the caller reads them itself and
    // libpng's checks and limits for them do not apply.
    void CaptureChunks(bool (*wanted)(std::string_view type)) noexcept { wanted_ = wanted; }
    // The chunks kept so far, in file order.
    std::vector<TPngRawChunk> TakeCapturedChunks() { return std::move(captured_); }

    // Called from libpng's callbacks; return false after recording the failure. A chunk header
    // whose length runs past the end of the stream fails at once, before libpng allocates a
    // buffer of that length.
    bool Read(std::uint8_t* data, std::size_t length, TPngReadPart part) noexcept;
    bool Write(const std::uint8_t* data, std::size_t length) noexcept;
    void SetLibraryMessage(const char* message) noexcept;
    const char* Message() const noexcept { return message_; }
    // Called from libpng's warning callback: keeps a text not seen before in this session.
    void AddWarning(const char* message) noexcept;
    // Reports the kept warnings through ReportWarning and forgets them.
    void PassOnWarnings();

    // Raises the failure recorded by the last callback: the stream's own exception if there
    // was one, else libpng's message as EInvalidGraphic.
    [[noreturn]] void RaiseFailure() const;

private:
    void Capture(const std::uint8_t* data, std::size_t length, TPngReadPart part);

    TStream& stream_;
    std::exception_ptr streamError_;
    std::int64_t bytesLeft_ = -1;
    char message_[256] = "libpng error";
    std::vector<std::string> warnings_;  // every text seen; those from pending_ on await reporting
    std::size_t pending_ = 0;
    bool (*wanted_)(std::string_view type) = nullptr;
    bool capturing_ = false;
    TPngRawChunk current_;
    std::uint32_t crc_ = 0;
    std::vector<TPngRawChunk> captured_;
};

namespace png_detail {
// Runs step(arg) with libpng's error jump armed; false when libpng reported an error.
bool RunGuarded(png_structp png, void (*step)(void*), void* arg);
} // namespace png_detail

// Common part of both sessions: running guarded steps.
class TPngSession {
public:
    TPngSession(const TPngSession&) = delete;
    TPngSession& operator=(const TPngSession&) = delete;

    png_structp Png() const { return png_; }
    png_infop Info() const { return info_; }
    TPngIoState& Io() { return io_; }

    // Runs body() (which calls libpng and must hold no objects with destructors) and raises
    // the recorded failure when libpng reported an error.
    template <class Body>
    void Run(Body&& body) {
        auto thunk = [](void* arg) { (*static_cast<std::remove_reference_t<Body>*>(arg))(); };
        const bool done = png_detail::RunGuarded(png_, thunk, &body);
        io_.PassOnWarnings();
        if (!done) io_.RaiseFailure();
    }

protected:
    explicit TPngSession(TStream& stream) : io_(stream) {}
    ~TPngSession() = default;

    TPngIoState io_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// libpng read structure and info for one load from a stream whose first bytesConsumed signature
// bytes have already been read.
class TPngReadSession : public TPngSession {
public:
    TPngReadSession(TStream& stream, int bytesConsumed);
    ~TPngReadSession();
};

// libpng write structure and info for one save to a stream.
class TPngWriteSession : public TPngSession {
public:
    explicit TPngWriteSession(TStream& stream);
    ~TPngWriteSession();
};

} // namespace quorvix
