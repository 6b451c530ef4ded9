/*
 * Converts between a JPEG file's marker segments and TPictureMetadata. ReadMarkerMetadata walks
 * the markers once: it keeps the first valid-prefixed EXIF and XMP APP1, joins every Photoshop
 * APP13 payload and collects every comment. It then rebuilds the ICC profile from its APP2 chunks
 * and takes IPTC from the Photoshop resources, dropping damaged parts with a warning.
 * MetadataMarkers goes the other way, emitting EXIF, XMP, ICC, IPTC and comment markers in that
 * order and dropping, with a warning, any part too large for its markers.
 */
#include "JpegMarkers.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "ByteOrder.h"
#include "ExifBlock.h"
#include "PhotoshopResources.h"
#include "SysUtils.h"
#include "Warnings.h"

namespace quorvix {

namespace {

using namespace std::string_view_literals;

// The sv literals keep the embedded NULs in each prefix's length; a view built from a plain const
// char* would stop at the first NUL and match too little.
constexpr std::string_view kExifPrefix = "Exif\0\0"sv;
constexpr std::string_view kXmpPrefix = "http://ns.adobe.com/xap/1.0/\0"sv;
constexpr std::string_view kIccPrefix = "ICC_PROFILE\0"sv;
constexpr std::string_view kPhotoshopPrefix = "Photoshop 3.0\0"sv;
// After the ICC prefix: the chunk's sequence number (from 1) and the number of chunks.
constexpr std::size_t kIccHeader = kIccPrefix.size() + 2;
// The chunk count is written as a single byte, so 255 is the most chunks a profile can span.
constexpr std::size_t kMaxIccChunks = 255;
constexpr std::size_t kIccProfileHeader = 128;

constexpr const char* kDamagedExif = "The EXIF block is damaged; it was dropped.";
constexpr const char* kDamagedIcc =
    "The ICC profile's APP2 markers are missing, repeated or inconsistent; the profile was dropped.";
constexpr const char* kDamagedPhotoshop = "The Photoshop resources in APP13 are damaged; the rest of them was dropped.";

bool StartsWith(std::span<const std::uint8_t> data, std::string_view prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

std::string AsString(std::span<const std::uint8_t> data) { return std::string(data.begin(), data.end()); }

// Called with empty data when the caller appends its own bytes after the prefix.
TJpegMarker PrefixedMarker(std::uint8_t code, std::string_view prefix, std::span<const std::uint8_t> data) {
    TJpegMarker marker{code, {}};
    marker.Data.reserve(prefix.size() + data.size());
    marker.Data.assign(prefix.begin(), prefix.end());
    marker.Data.insert(marker.Data.end(), data.begin(), data.end());
    return marker;
}

// Appends one marker of prefix + data, or warns that the part (what, of data.size() bytes) does not fit.
void AddIfItFits(std::vector<TJpegMarker>& markers, std::uint8_t code, std::string_view prefix,
                 std::span<const std::uint8_t> data, const char* what) {
    // The limit covers prefix plus data together, although the warning reports only the data's
    // size.
    if (prefix.size() + data.size() <= kMaxMarkerData) {
        markers.push_back(PrefixedMarker(code, prefix, data));
        return;
    }
    ReportWarning(Format("The %s is too large for a JPEG marker (%zu bytes); it was dropped.", what, data.size()));
}

// Views the text's bytes without copying, so the span is valid only while the text lives.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

// The first ICC marker fixes the chunk count, and every later one must repeat it and carry a
// sequence number from 1 to count not seen before. Chunks are placed by sequence, so markers (2 of
// 2) then (1 of 2) still join in order, while (1 of 2) twice fails as a repeat.
std::optional<std::vector<std::uint8_t>> ReassembleIccProfile(std::span<const TJpegMarkerView> markers) {
    std::vector<std::span<const std::uint8_t>> chunks;
    std::vector<bool> seen;
    for (const TJpegMarkerView& m : markers) {
        if (m.Code != kMarkerApp2 || !StartsWith(m.Data, kIccPrefix)) continue;
        // A marker that has the prefix but lacks the sequence and count bytes.
        if (m.Data.size() < kIccHeader) return std::nullopt;
        const std::size_t sequence = m.Data[kIccPrefix.size()];
        const std::size_t count = m.Data[kIccPrefix.size() + 1];
        if (chunks.empty()) {
            if (count == 0) return std::nullopt;
            chunks.resize(count);
            seen.resize(count);
        }
        if (count != chunks.size() || sequence == 0 || sequence > count || seen[sequence - 1]) return std::nullopt;
        seen[sequence - 1] = true;
        chunks[sequence - 1] = m.Data.subspan(kIccHeader);
    }
    // Fails when any sequence number never arrived, such as a lone (1 of 2).
    if (std::find(seen.begin(), seen.end(), false) != seen.end()) return std::nullopt;
    std::vector<std::uint8_t> profile;
    for (const auto& chunk : chunks) profile.insert(profile.end(), chunk.begin(), chunk.end());
    // With no ICC markers at all the empty profile is returned as present, so no warning follows.
    // A non-empty profile must be at least 128 bytes, and its first four bytes, read big-endian,
    // must equal its length.
    if (!profile.empty() && (profile.size() < kIccProfileHeader || GetU32BE(profile, 0) != profile.size()))
        return std::nullopt;
    return profile;
}

TResolution ReadMarkerMetadata(std::span<const TJpegMarkerView> markers, TPictureMetadata& metadata) {
    TResolution exifResolution;
    bool exifSeen = false;
    bool xmpSeen = false;
    std::vector<std::uint8_t> photoshop;
    for (const TJpegMarkerView& m : markers) {
        if (m.Code == kMarkerApp1 && !exifSeen && StartsWith(m.Data, kExifPrefix)) {
            exifSeen = true;
            const auto exif = m.Data.subspan(kExifPrefix.size());
            // A failed summary leaves metadata.Exif untouched, and a zero orientation leaves
            // metadata.Orientation as it was.
            if (const auto summary = ReadExifSummary(exif)) {
                metadata.Exif.assign(exif.begin(), exif.end());
                if (summary->Orientation != 0) metadata.Orientation = summary->Orientation;
                exifResolution = summary->Resolution;
            } else {
                ReportWarning(kDamagedExif);
            }
        } else if (m.Code == kMarkerApp1 && !xmpSeen && StartsWith(m.Data, kXmpPrefix)) {
            xmpSeen = true;
            // The stored XMP excludes the prefix and its terminating NUL.
            metadata.Xmp = AsString(m.Data.subspan(kXmpPrefix.size()));
        } else if (m.Code == kMarkerApp13 && StartsWith(m.Data, kPhotoshopPrefix)) {
            // Resources too long for one marker continue in the next.
            const auto block = m.Data.subspan(kPhotoshopPrefix.size());
            photoshop.insert(photoshop.end(), block.begin(), block.end());
        } else if (m.Code == kMarkerCom) {
            // Trailing NULs are stripped; a comment of only NULs is still kept as an empty string.
            std::string comment = AsString(m.Data);
            while (!comment.empty() && comment.back() == '\0') comment.pop_back();
            metadata.Comments.push_back(std::move(comment));
        }
    }
    // Runs over the whole marker list again, independent of the loop above.
    if (auto profile = ReassembleIccProfile(markers))
        metadata.IccProfile = std::move(*profile);
    else
        ReportWarning(kDamagedIcc);
    if (!photoshop.empty()) {
        bool damaged = false;
        // Only an IPTC resource found while metadata.Iptc is still empty is taken, so a value the
        // caller already set is kept.
        for (const TPhotoshopResource& r : ReadPhotoshopResources(photoshop, &damaged))
            if (r.Id == kResourceIptc && metadata.Iptc.empty()) metadata.Iptc.assign(r.Data.begin(), r.Data.end());
        // Resources read before the damage are still used.
        if (damaged) ReportWarning(kDamagedPhotoshop);
    }
    // Stays default-constructed when no valid EXIF block was found.
    return exifResolution;
}

std::vector<TJpegMarker> MetadataMarkers(const TPictureMetadata& metadata) {
    std::vector<TJpegMarker> markers;
    if (!metadata.Exif.empty()) AddIfItFits(markers, kMarkerApp1, kExifPrefix, metadata.Exif, "EXIF block");
    if (!metadata.Xmp.empty()) AddIfItFits(markers, kMarkerApp1, kXmpPrefix, Bytes(metadata.Xmp), "XMP packet");
    if (const auto& icc = metadata.IccProfile; !icc.empty()) {
        const std::size_t perChunk = kMaxMarkerData - kIccHeader;
        // Ceiling division: a profile of 2 × perChunk + 1 bytes needs 3 chunks, the last holding 1
        // byte.
        const std::size_t count = (icc.size() + perChunk - 1) / perChunk;
        if (count > kMaxIccChunks) {
            ReportWarning(Format("The ICC profile is too large for a JPEG file (%zu bytes); it was dropped.", icc.size()));
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                const std::span<const std::uint8_t> chunk =
                    std::span(icc).subspan(i * perChunk, std::min(perChunk, icc.size() - i * perChunk));
                // The reference is used before the next emplace_back, which could reallocate the
                // vector.
                TJpegMarker& m = markers.emplace_back(PrefixedMarker(kMarkerApp2, kIccPrefix, {}));
                // Sequence numbers start at 1, the form ReassembleIccProfile accepts.
                m.Data.push_back(static_cast<std::uint8_t>(i + 1));
                m.Data.push_back(static_cast<std::uint8_t>(count));
                m.Data.insert(m.Data.end(), chunk.begin(), chunk.end());
            }
        }
    }
    if (!metadata.Iptc.empty()) {
        std::vector<std::uint8_t> resources;
        // IPTC is wrapped as a single Photoshop resource, and the size check covers the wrapped
        // form plus the prefix.
        AppendPhotoshopResource(resources, kResourceIptc, metadata.Iptc);
        AddIfItFits(markers, kMarkerApp13, kPhotoshopPrefix, resources, "IPTC block");
    }
    for (const std::string& comment : metadata.Comments)
        if (!comment.empty()) AddIfItFits(markers, kMarkerCom, {}, Bytes(comment), "comment");
    return markers;
}

} // namespace quorvix
