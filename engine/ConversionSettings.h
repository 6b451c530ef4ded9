// Run settings of one converter run, filled from the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ResampleFilter.h"
#include "platform/Types.h"

namespace quorvix {

// A width, height or percentage that the command line did not give.
inline constexpr std::int32_t kSizeNotGiven = -1;

struct ConversionSettings {
    std::string InputFile;
    std::string OutputFile;
    std::int32_t TargetWidth = kSizeNotGiven;
    std::int32_t TargetHeight = kSizeNotGiven;
    std::int32_t ScalePercent = kSizeNotGiven;
    bool ScaleByPercent = false;
    bool Stretch = false;
    bool CutExtend = false;
    bool Proportional = false;
    bool Overwrite = false;
    bool OutputExists = false;
    bool Rotate = false;
    std::int32_t Angle = -1;
    std::string Effects;
    // The colour of -c; none when the option was not given.
    std::optional<TColor> FillColor;
    bool DeleteInput = false;
    bool ChangeBitDepth = false;
    std::int32_t BitDepth = 24;
    // -strip: drop EXIF, XMP, IPTC, comments and the colour profile (pixels made sRGB first).
    bool StripMetadata = false;
    // Cleared by -noautorotate: keep the stored rows and their orientation value.
    bool AutoOrient = true;
    // -q: quality 1 to 100 of lossy output; none: each format's default.
    std::optional<std::int32_t> Quality;
    // -lossless: pixel-exact WebP and JPEG XL output.
    bool Lossless = false;
    // -filter: how scaling, stretching and free rotation sample the source.
    ResampleFilter Filter = ResampleFilter::Nearest;
    // Shrink-on-load: with a filter other than nearest, a JPEG or JPEG 2000 input is decoded at a
    // reduced size when the resize leaves at most half of it. Not an option: tests clear it to
    // compare with the full decode.
    bool ShrinkOnLoad = true;
};

} // namespace quorvix
