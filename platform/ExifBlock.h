// Reading and rewriting EXIF blocks (a TIFF structure starting at its byte-order mark): the
// orientation and resolution a reader needs, and the block an output embeds.
#pragma once

#include <cstdint>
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
