// The image data of a non-interlaced PNG: rows turned into file samples, filtered and
// compressed into one zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ParallelDeflate.h"

namespace quorvix {

// How 8-bit pixels held in memory map to file samples. A grey target takes the green sample:
// the writer chooses it only when blue, green and red are equal in every pixel.
enum class TPngRowSource : std::uint8_t {
    Samples,         // held as the file's samples (see Swap16 and AlphaOffset)
    BgrToRgb,        // blue, green, red
    BgraToRgba,      // blue, green, red, straight alpha
    BgraToGreyAlpha, // blue, green, red, straight alpha, written as grey and alpha
    BgrToGrey,       // blue, green, red, written as grey
};

// How rows held in memory become rows of file samples.
struct TPngRowFormat {
    std::size_t FileRowBytes = 0;  // bytes of one row in the file, without its filter byte
    std::size_t FilterStep = 1;    // bytes per complete pixel, at least 1 (filters look this far left)
    TPngRowSource Source = TPngRowSource::Samples;
    bool Swap16 = false;           // 16-bit samples held least significant byte first
    int AlphaOffset = -1;          // offset of an alpha sample held inverted in each pixel, or -1
    int SampleBytes = 1;           // 1 or 2
};

// Rows per compressed segment: about this many bytes of filtered data each. Each thread may hold
// a whole segment and its compressed form, so this bounds the writer's memory beside the picture.
inline constexpr std::size_t kPngSegmentBytes = std::size_t{1} << 20;
// Rows filtered at a time within a segment: about this many bytes.
inline constexpr std::size_t kPngBandBytes = std::size_t{128} << 10;

// Filters the rows (width pixels each) and compresses them into one zlib stream. Each row gets
// the filter among sub, up and average whose output has the smallest sum of absolute values
// (bytes read as signed), the first on a tie; a single row is always filtered with sub, a single
// column with up, a single pixel with none. The stream goes to sink piece by piece, in order, as
// it is made (see TParallelDeflate). Raises EOutOfMemory when memory runs out.
void CompressPngRows(std::span<std::uint8_t* const> rows, std::uint32_t width, const TPngRowFormat& format,
                     const TParallelDeflate::TSink& sink);

} // namespace quorvix
