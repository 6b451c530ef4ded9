/*
 * Connects libpng to TStream and to exceptions. libpng calls back with its error or I/O pointer,
 * both set to the session's TPngIoState. A failing read or write is caught inside TPngIoState and
 * kept with a message; png_error then reaches ErrorCallback, which jumps back to RunGuarded's
 * setjmp, and TPngSession::Run raises the kept failure. Reads also refuse chunk lengths beyond the
 * stream's end and copy wanted chunks whose CRC matches. The session constructors create libpng's
 * structures against the checked library version and destroy them on failure.
 */
#include "PngLibrary.h"

#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/SysUtils.h"
#include "platform/Warnings.h"

namespace quorvix {

namespace {

// Major and minor version: the text up to the second ".".
std::string_view MajorMinor(std::string_view version) {
    const auto first = version.find('.');
    if (first == std::string_view::npos) return version;
    // Example: "1.6.43" gives "1.6"; "1.6" has no second dot, so find returns npos and the whole
    // text is kept.
    return version.substr(0, version.find('.', first + 1));
}

// Both pointers are set to the same TPngIoState by the session constructors; io chooses which one
// libpng is asked for.
TPngIoState& StateOf(png_structp png, bool io) {
    return *static_cast<TPngIoState*>(io ? png_get_io_ptr(png) : png_get_error_ptr(png));
}

// Records libpng's message and jumps back to the guard; never returns into libpng.
void ErrorCallback(png_structp png, png_const_charp message) {
    StateOf(png, false).SetLibraryMessage(message);
    png_longjmp(png, 1);
}

// Warnings (damaged ancillary chunks that libpng skips) need no stop; they are passed on
// after the guarded step.
void WarningCallback(png_structp png, png_const_charp message) { StateOf(png, false).AddWarning(message); }

void ReadCallback(png_structp png, png_bytep data, size_t length) {
    TPngIoState& state = StateOf(png, true);
    TPngReadPart part = TPngReadPart::Other;
    // libpng's I/O state tells which part of a chunk it is reading, needed for capturing chunks
    // and for the length check.
    switch (png_get_io_state(png) & PNG_IO_MASK_LOC) {
    case PNG_IO_CHUNK_HDR: part = TPngReadPart::ChunkHeader; break;
    case PNG_IO_CHUNK_DATA: part = TPngReadPart::ChunkData; break;
    case PNG_IO_CHUNK_CRC: part = TPngReadPart::ChunkCrc; break;
    default: break;
    }
    // The message is already recorded; png_error passes it back to ErrorCallback, which jumps and
    // does not return here.
    if (!state.Read(data, length, part)) png_error(png, state.Message());
}

void WriteCallback(png_structp png, png_bytep data, size_t length) {
    TPngIoState& state = StateOf(png, true);
    if (!state.Write(data, length)) png_error(png, state.Message());
}

// The stream is flushed by whoever owns it.
void FlushCallback(png_structp) {}

} // namespace

const char* LinkedLibpngVersion() {
    const char* linked = png_get_libpng_ver(nullptr);
    if (!linked || MajorMinor(linked) != MajorMinor(PNG_LIBPNG_VER_STRING))
        throw EInvalidGraphic(std::string("libpng version mismatch: built with ") + PNG_LIBPNG_VER_STRING +
                              ", linked with " + (linked ? linked : "unknown"));
    return linked;
}

bool TPngIoState::Read(std::uint8_t* data, std::size_t length, TPngReadPart part) noexcept {
    try {
        stream_.ReadBuffer(data, length);
        if (wanted_) Capture(data, length, part);
        // A negative count means the stream's size is unknown, so lengths are not checked.
        if (bytesLeft_ < 0) return true;
        bytesLeft_ -= static_cast<std::int64_t>(length);
        if (part == TPngReadPart::ChunkHeader && length == 8) {
            const std::int64_t dataAndCrc = std::int64_t{GetU32BE({data, length}, 0)} + 4;
            // bytesLeft_ already excludes the 8 header bytes. Example: 100 bytes left and a
            // declared length of 200 give 204 > 100, so the read fails before libpng allocates.
            // The exception is caught just below.
            if (dataAndCrc > bytesLeft_) throw EReadError();
        }
        return true;
    } catch (...) {
        // Nothing may propagate through libpng's C frames, so any exception is kept to be raised
        // again after the jump.
        streamError_ = std::current_exception();
        SetLibraryMessage("Read Error");
        return false;
    }
}

void TPngIoState::Capture(const std::uint8_t* data, std::size_t length, TPngReadPart part) {
    switch (part) {
    case TPngReadPart::ChunkHeader:
        // Bytes 4 to 7 of the header are the chunk type; the CRC covers type and data, so it
        // starts with the type.
        capturing_ = length == 8 && wanted_(std::string_view(reinterpret_cast<const char*>(data) + 4, 4));
        if (capturing_) {
            current_ = {};
            std::copy_n(data + 4, 4, current_.Type.begin());
            crc_ = static_cast<std::uint32_t>(crc32(0, data + 4, 4));
        }
        break;
    case TPngReadPart::ChunkData:
        if (capturing_) {
            current_.Data.insert(current_.Data.end(), data, data + length);
            crc_ = static_cast<std::uint32_t>(crc32(crc_, data, static_cast<uInt>(length)));
        }
        break;
    case TPngReadPart::ChunkCrc:
        // libpng warns about a wrong CRC itself; such a chunk is not kept.
        if (capturing_ && length == 4 && GetU32BE({data, length}, 0) == crc_) captured_.push_back(std::move(current_));
        capturing_ = false;
        break;
    case TPngReadPart::Other: break;
    }
}

bool TPngIoState::Write(const std::uint8_t* data, std::size_t length) noexcept {
    try {
        stream_.WriteBuffer(data, length);
        return true;
    } catch (...) {
        streamError_ = std::current_exception();
        SetLibraryMessage("Write Error");
        return false;
    }
}

void TPngIoState::SetLibraryMessage(const char* message) noexcept {
    // The recorded message is passed back in by ReadCallback and WriteCallback; copying it onto
    // itself with strncpy would overlap.
    if (message == message_) return;
    // Longer texts are cut to 255 characters; the terminator is set by hand because strncpy does
    // not add one when it cuts.
    std::strncpy(message_, message ? message : "libpng error", sizeof message_ - 1);
    message_[sizeof message_ - 1] = '\0';
}

void TPngIoState::AddWarning(const char* message) noexcept {
    try {
        const std::string text = message ? message : "libpng warning";
        // Texts stay in warnings_ after being reported, so a repeat later in the session is still
        // recognised and dropped.
        if (std::find(warnings_.begin(), warnings_.end(), text) == warnings_.end()) warnings_.push_back(text);
    } catch (...) {
        // Out of memory while noting a warning: the warning is dropped, the load goes on.
    }
}

void TPngIoState::PassOnWarnings() {
    while (pending_ < warnings_.size()) ReportWarning(warnings_[pending_++]);
}

void TPngIoState::RaiseFailure() const {
    // The stream's own exception takes priority over libpng's message.
    if (streamError_) std::rethrow_exception(streamError_);
    throw EInvalidGraphic(message_);
}

namespace png_detail {

bool RunGuarded(png_structp png, void (*step)(void*), void* arg) {
    // setjmp returns nonzero only when ErrorCallback jumps back; step then has not finished.
    if (setjmp(png_jmpbuf(png))) return false;
    step(arg);
    return true;
}

} // namespace png_detail

TPngReadSession::TPngReadSession(TStream& stream, int bytesConsumed) : TPngSession(stream) {
    try {
        // Size and Position give the bytes left; a stream that raises here keeps the count
        // unknown.
        io_.SetBytesLeft(stream.Size() - stream.Position());
    } catch (const Exception&) {
        // A stream without a size gets no early check; short reads still fail.
    }
    png_ = png_create_read_struct(LinkedLibpngVersion(), &io_, ErrorCallback, WarningCallback);
    if (!png_) throw EInvalidGraphic("Failed to Create read struct");
    info_ = png_create_info_struct(png_);
    if (!info_) {
        // The destructor does not run when a constructor raises, so the read structure is freed
        // here.
        png_destroy_read_struct(&png_, nullptr, nullptr);
        throw EInvalidGraphic("Failed to Create info struct");
    }
    // Tells libpng how many signature bytes were already read from the stream.
    png_set_sig_bytes(png_, bytesConsumed);
    png_set_read_fn(png_, &io_, ReadCallback);
}

TPngReadSession::~TPngReadSession() { png_destroy_read_struct(&png_, &info_, nullptr); }

TPngWriteSession::TPngWriteSession(TStream& stream) : TPngSession(stream) {
    png_ = png_create_write_struct(LinkedLibpngVersion(), &io_, ErrorCallback, WarningCallback);
    if (!png_) throw EInvalidGraphic("Failed to Create write struct");
    info_ = png_create_info_struct(png_);
    if (!info_) {
        // As in the read session, the write structure is freed here before raising.
        png_destroy_write_struct(&png_, nullptr);
        throw EInvalidGraphic("Failed to Create info struct");
    }
    png_set_write_fn(png_, &io_, WriteCallback, FlushCallback);
}

TPngWriteSession::~TPngWriteSession() { png_destroy_write_struct(&png_, &info_); }

} // namespace quorvix
