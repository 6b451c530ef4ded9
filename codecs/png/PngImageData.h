// The image data of a non-interlaced PNG: rows turned into file samples, filtered and
// compressed into one zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvix {

// How rows held in memory become rows of file samples.
struct TPngRowFormat {
    std::size_t FileRowBytes = 0;  // bytes of one row in the file, without its filter byte
    std::size_t FilterStep = 1;    // bytes per complete pixel, at least 1 (filters look this far left)
    bool Bgr = false;              // 8-bit pixels held blue, green, red
    bool Swap16 = false;           // 16-bit samples held least significant byte first
    int AlphaOffset = -1;          // offset of an alpha sample held inverted in each pixel, or -1
    int SampleBytes = 1;           // 1 or 2
};

// Rows per compressed segment: about this many bytes of filtered data each.
inline constexpr std::size_t kPngSegmentBytes = std::size_t{4} << 20;

// Filters the rows (width pixels each) and compresses them into one zlib stream. Each row gets
// the filter among sub, up and average whose output has the smallest sum of absolute values
// (bytes read as signed), the first on a tie; a single row is always filtered with sub, a single
// column with up, a single pixel with none. Raises EOutOfMemory when memory runs out.
std::vector<std::uint8_t> CompressPngRows(std::span<std::uint8_t* const> rows, std::uint32_t width,
                                          const TPngRowFormat& format);

} // namespace quorvix
