// Reading and rewriting EXIF blocks (a TIFF structure starting at its byte-order mark): the
// orientation and resolution a reader needs, the block an output embeds, and the IFD tree with
// its values for a writer that lays the fields out in its own structure (TIFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "PictureMetadata.h"

namespace quorvix {

class TStream;

struct TExifSummary {
    int Orientation = 0;       // 1-8, 0 when the block has none or an invalid value
    TResolution Resolution;    // XResolution, YResolution and ResolutionUnit of IFD0, unknown when absent
};

struct TExifIfd;

// One field of an EXIF block: its value's bytes as stored (in the block's byte order), or the
// IFD it points to (EXIF, GPS and Interoperability IFD pointers, then of type LONG, count 1).
struct TExifEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    std::vector<std::uint8_t> Value;
    std::unique_ptr<TExifIfd> Child;
};

struct TExifIfd {
    std::vector<TExifEntry> Entries;

    TExifEntry* Find(std::uint16_t tag);
    const TExifEntry* Find(std::uint16_t tag) const;
};

// The primary image's IFD with the IFDs it points to; the thumbnail's IFD is not kept.
struct TExifTree {
    bool BigEndian = false;
    TExifIfd Ifd0;

    // Value i of an entry of a numeric type (BYTE to DOUBLE), rationals divided out (0 for a
    // zero denominator); 0 for other types and for i past the entry's values.
    double Number(const TExifEntry& entry, std::size_t i) const;
};

// The IFD tree of a block that starts with its own header. Every offset and count is checked
// against the block; a loop, an IFD nested deeper than EXIF nests, a malformed IFD pointer,
// overlapping IFDs or values, or anything outside the block make it unreadable (nullopt).
// Fields of types this reader does not know are left out.
std::optional<TExifTree> ReadExifTree(std::span<const std::uint8_t> exif);

// What a reader takes from an EXIF block; nullopt when the block's structure cannot be read.
std::optional<TExifSummary> ReadExifSummary(std::span<const std::uint8_t> exif);

// The block made ready for an output of width x height pixels: Orientation set to orientation
// (added when missing and orientation is not 1), PixelXDimension/PixelYDimension set where
// present, the thumbnail (IFD1 and the data it points to) dropped. An empty block with
// orientation 1 gives an empty block; an empty block with another orientation gives a minimal
// block holding that orientation. nullopt when the block's structure cannot be read.
std::optional<std::vector<std::uint8_t>> ExifForOutput(std::span<const std::uint8_t> exif, int orientation,
                                                       int width, int height);

// The EXIF block of a classic TIFF file (offsets counted from start in stream) whose picture's
// IFD lies at ifdOffset: that IFD's descriptive fields (ImageDescription, Make, Model,
// Orientation, Software, DateTime, Artist, Copyright) with the EXIF and GPS IFDs it points to,
// laid out anew in the file's byte order. Empty when the IFD holds none of them but the
// orientation; nullopt when their structure cannot be read (a loop, an IFD or value outside the
// file). The stream's position is kept.
std::optional<std::vector<std::uint8_t>> ExifFromTiff(TStream& stream, std::int64_t start, bool bigEndian,
                                                      std::uint32_t ifdOffset);

} // namespace quorvix
