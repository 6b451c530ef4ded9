/*
 * Helpers shared by readers that hand a file to an outside decoding library. They read the whole
 * stream into memory, check the picture size against the file size before anything is allocated,
 * and prepare the target surface. EXIF payloads are unwrapped in two steps before TakeExif parses
 * them into the metadata: ExifAfterOffset skips the big-endian offset and ExifTiffStructure the
 * "Exif\0\0" prefix. Each failure ends in one WarnDamagedMetadata call. TSilencedStderr swaps the
 * standard error descriptor for /dev/null and puts it back when destroyed.
 */
#include "formats/LibraryReaderSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "platform/Bitmap.h"
#include "platform/ExifBlock.h"
#include "platform/PictureSize.h"

namespace quorvix {

std::vector<std::uint8_t> ReadToEnd(TStream& stream, const char* label) {
    // The buffer is sized from the bytes left, so the read must fill it exactly or the read error
    // is raised.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BytesLeft(stream)));
    if (stream.Read(bytes.data(), bytes.size()) != bytes.size()) LoadFailedFmt(SStreamReadError, {label});
    return bytes;
}

void RequireAllowedSize(std::uint64_t width, std::uint64_t height, std::uint64_t fileBytes, const char* label) {
    // The INT32_MAX bounds keep both sides within the int the surface takes.
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
        !PictureSizeAllowed(width, height, fileBytes))
        LoadFailedFmt(SInvalidImage, {label});
}

void PrepareSurface(TBitmap& surface, int width, int height, bool alpha, TSurfaceFill fill) {
    if (fill == TSurfaceFill::White)
        surface.Reshape(width, height, alpha ? pf32bit : pf24bit, {});
    else
        surface.ReshapeForOverwrite(width, height, alpha ? pf32bit : pf24bit, {});
    surface.Metadata().Alpha = alpha ? TAlphaKind::Full : TAlphaKind::None;
}

void SwapRedBlue(std::uint8_t* row, std::size_t width, unsigned channels) {
    // Only bytes 0 and 2 of each pixel trade places; with 4 channels the alpha byte is stepped
    // over untouched.
    for (std::uint8_t* p = row; p < row + width * channels; p += channels) std::swap(p[0], p[2]);
}

std::vector<std::uint8_t> ExifTiffStructure(std::span<const std::uint8_t> block, std::string_view label) {
    constexpr std::string_view kPrefix{"Exif\0\0", 6};
    if (block.size() >= kPrefix.size() && std::equal(kPrefix.begin(), kPrefix.end(), block.begin()))
        block = block.subspan(kPrefix.size());
    // Eight bytes cover the byte-order mark, the 42 and the first directory offset; "II" must be
    // followed by 42 little-endian (42, 0), "MM" by 42 big-endian (0, 42).
    if (block.size() >= 8) {
        const bool intel = block[0] == 'I' && block[1] == 'I' && block[2] == 42 && block[3] == 0;
        const bool motorola = block[0] == 'M' && block[1] == 'M' && block[2] == 0 && block[3] == 42;
        if (intel || motorola) return {block.begin(), block.end()};
    }
    WarnDamagedMetadata(label, "EXIF block");
    return {};
}

std::vector<std::uint8_t> ExifAfterOffset(std::span<const std::uint8_t> payload, std::string_view label) {
    // Computed in 64 bits so an offset of 0xFFFFFFFF plus 4 cannot wrap; a payload under 4 bytes
    // gets size + 1, which fails the test below. Example: offset 6 in a 20-byte payload starts the
    // search at byte 10.
    const std::uint64_t start = payload.size() >= 4 ? 4 + std::uint64_t{GetU32BE(payload, 0)} : payload.size() + 1;
    if (start <= payload.size()) return ExifTiffStructure(payload.subspan(static_cast<std::size_t>(start)), label);
    WarnDamagedMetadata(label, "EXIF block");
    return {};
}

void TakeExif(TPictureMetadata& metadata, std::vector<std::uint8_t> exif, std::string_view label,
              bool orientationFromExif) {
    if (exif.empty()) return;
    const auto summary = ReadExifSummary(exif);
    if (!summary) return WarnDamagedMetadata(label, "EXIF block");
    // Orientation values outside 1 to 8 leave the current one in place.
    if (orientationFromExif && summary->Orientation >= 1 && summary->Orientation <= 8)
        metadata.Orientation = summary->Orientation;
    if (summary->Resolution.Known()) metadata.Resolution = summary->Resolution;
    // The block is kept only once its summary has been read.
    metadata.Exif = std::move(exif);
}

TSilencedStderr::TSilencedStderr() {
    // Flushed first so output already buffered still reaches the real stream.
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    // If the redirect fails the saved copy is closed and saved_ goes back to -1, so the destructor
    // leaves stderr alone.
    if (saved_ >= 0 && ::dup2(null, STDERR_FILENO) < 0) {
        ::close(saved_);
        saved_ = -1;
    }
    ::close(null);
}

TSilencedStderr::~TSilencedStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

void WarnDamagedMetadata(std::string_view label, std::string_view part) {
    ReportWarning(std::string(label) + " " + std::string(part) + " is damaged and was dropped.");
}

} // namespace quorvix
