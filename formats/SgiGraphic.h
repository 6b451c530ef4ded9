// SGI image files: one to four channels (grey, grey with alpha, RGB, RGBA) of 8 or 16 bits,
// verbatim or run-length encoded, each channel stored as its own plane, rows from the bottom up.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TSGIGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // More than 512 bytes; magic 474, 1 or 2 bytes per sample, dimension 1 to 3.
    static bool CanLoadStream(TStream& stream);
    // False unless the magic is 474.
    bool ReadProperties(TStream& stream, int imageIndex) override;
    void LoadFromStream(TStream& stream) override;

private:
    // Reads row n (0 = bottom) of channel c into buffer; false when the file does not hold all
    // of it.
    bool ReadChannelRow(std::size_t n, std::size_t c, std::span<std::uint8_t> buffer);

    std::vector<std::uint32_t> RowOffsets;  // run-length encoded files: row + channel x height
    std::vector<std::uint32_t> RowLengths;
    std::vector<std::uint8_t> PackedRow;    // the packed bytes of one row
    std::vector<std::uint8_t> PackedData;   // run-length encoded files up to kWholeFileBytes: all of it
    std::size_t RowCount = 0;
    std::uint64_t FileBytes = 0;            // bytes of the file from its start position
    std::size_t SampleBytes = 1;
    bool RunLength = false;
};

} // namespace quorvix
