// What the readers built on outside decoding libraries (WebP, HEIF/AVIF, JPEG XL, JPEG 2000)
// share: the whole file in memory, the size policy asked before the library allocates, the
// surface the library's rows go to, and the EXIF payload of ISO boxes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/PictureMetadata.h"

namespace quorvix {

class TBitmap;
class TStream;

// The stream from its position to its end; a short read raises the reader's read error for label.
std::vector<std::uint8_t> ReadToEnd(TStream& stream, const char* label);

// Raises "Invalid or unexpected <label> image format." unless a width x height picture may be
// loaded from a file of fileBytes bytes (platform/PictureSize.h); zero sizes are refused too.
void RequireAllowedSize(std::uint64_t width, std::uint64_t height, std::uint64_t fileBytes, const char* label);

// Makes surface a fresh white width x height picture: 32-bit with straight alpha (Metadata().Alpha
// Full) when alpha, else 24-bit. Unpainted instead of white when the caller writes every pixel.
enum class TSurfaceFill { White, Unpainted };
void PrepareSurface(TBitmap& surface, int width, int height, bool alpha, TSurfaceFill fill = TSurfaceFill::White);

// Red, green, blue (and alpha) samples of width pixels to the surface's blue, green, red (alpha)
// order, in place; channels 3 or 4.
void SwapRedBlue(std::uint8_t* row, std::size_t width, unsigned channels);

// The TIFF structure of an EXIF block, past the "Exif\0\0" prefix some writers put in front.
// Empty, with one warning naming label, when it does not start with a TIFF byte-order mark.
std::vector<std::uint8_t> ExifTiffStructure(std::span<const std::uint8_t> block, std::string_view label);

// The TIFF structure of an EXIF payload that starts with a 32-bit big-endian offset to it (the
// EXIF item of HEIF, the Exif box of JPEG XL). Empty, with one warning naming label, when the
// offset points outside the payload or not at a TIFF byte-order mark.
std::vector<std::uint8_t> ExifAfterOffset(std::span<const std::uint8_t> payload, std::string_view label);

// Keeps exif as the picture's EXIF block and takes its resolution; its orientation too when
// orientationFromExif (the library has not turned the rows itself). A block whose structure
// cannot be read is dropped with one warning naming label.
void TakeExif(TPictureMetadata& metadata, std::vector<std::uint8_t> exif, std::string_view label,
              bool orientationFromExif);

// Sends what is written to the standard error stream to /dev/null while it lives, for libraries
// that print their own diagnostics there with no way to turn them off. Keep it around the
// library's calls alone: the reader's own warnings must not be reported inside it.
class TSilencedStderr {
public:
    TSilencedStderr();
    ~TSilencedStderr();
    TSilencedStderr(const TSilencedStderr&) = delete;
    TSilencedStderr& operator=(const TSilencedStderr&) = delete;

private:
    int saved_ = -1;
};

// Reports once that the metadata part (e.g. "EXIF block") of a label file was dropped as damaged.
void WarnDamagedMetadata(std::string_view label, std::string_view part);

} // namespace quorvix
