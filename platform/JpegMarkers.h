// What a JPEG file carries in its application and comment markers: EXIF and XMP (APP1), the ICC
// profile split over APP2 markers, IPTC inside Photoshop resources (APP13) and comments (COM).
// Reading turns the markers into metadata, writing turns metadata into markers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "PictureMetadata.h"

namespace quorvix {

inline constexpr std::uint8_t kMarkerApp1 = 0xE1;
inline constexpr std::uint8_t kMarkerApp2 = 0xE2;
inline constexpr std::uint8_t kMarkerApp13 = 0xED;
inline constexpr std::uint8_t kMarkerCom = 0xFE;
// The most data one marker holds (its 16-bit length counts itself).
inline constexpr std::size_t kMaxMarkerData = 65533;

// One marker's code and data (without the length field), inside the file that was read.
struct TJpegMarkerView {
    std::uint8_t Code = 0;
    std::span<const std::uint8_t> Data;
};

struct TJpegMarker {
    std::uint8_t Code = 0;
    std::vector<std::uint8_t> Data;
};

// Fills metadata's Exif (with the Orientation it holds), Xmp, IccProfile, Iptc and Comments from
// markers, in file order. A damaged part (EXIF whose structure cannot be read, ICC chunks that
// are missing, repeated or disagree, damaged Photoshop resources) is dropped with one warning.
// Returns the resolution the EXIF block gives, unknown when it gives none.
TResolution ReadMarkerMetadata(std::span<const TJpegMarkerView> markers, TPictureMetadata& metadata);

// The ICC profile of the APP2 "ICC_PROFILE" markers put together by their sequence numbers, in
// whatever order they come; nullopt when a chunk is missing, repeated or out of range, the
// chunks disagree on their count or the result is not as long as its header says. Markers of
// other kinds are passed over; no ICC marker at all gives an empty profile.
std::optional<std::vector<std::uint8_t>> ReassembleIccProfile(std::span<const TJpegMarkerView> markers);

// The markers that carry metadata's EXIF, XMP, ICC profile, IPTC and comments, in that order. A
// part too large for what JPEG can carry is left out with one warning.
std::vector<TJpegMarker> MetadataMarkers(const TPictureMetadata& metadata);

} // namespace quorvix
