// Old-style JPEG in TIFF (compression 6, TIFF 6.0 section 22), read the way libtiff reads it:
// the picture is one JPEG image whose bytes run from the JPEGInterchangeFormat stream (when the
// file has one) on through the strips, with a restart marker put between strips. When those
// bytes start with JPEG markers, the markers up to the start of scan are the header; otherwise
// the header of a baseline image is made from the JPEGQTables, JPEGDCTables, JPEGACTables,
// JPEGRestartInterval and YCbCrSubSampling tags (JPEGProc is not consulted, as libtiff does not)
// and the strips hold only the entropy-coded data. Chroma is upsampled by replication, as libtiff
// delivers it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/Decoder.h"
#include "formats/ImageProperties.h"

namespace quorvix {

// What an old-style JPEG picture is made of, as the reader finds it in the file.
struct TOldJPEGParts {
    std::vector<std::uint8_t> Interchange;            // the JPEGInterchangeFormat bytes, or none
    std::vector<std::vector<std::uint8_t>> Strips;    // the coded bytes of every strip
    // One table per sample, each the bytes at its offset: a quantisation table is 64 values in
    // zigzag order, a Huffman table 16 counts and then the values.
    std::vector<std::vector<std::uint8_t>> QTables, DCTables, ACTables;
    std::uint32_t RestartInterval = 0;
};

// The JPEG stream of a picture and the sampling of its first component.
struct TOldJPEGStream {
    std::vector<std::uint8_t> Bytes;
    std::uint8_t HorzSampling = 1;
    std::uint8_t VertSampling = 1;
};

// The whole JPEG stream of the picture p describes (ImageWidth x ImageHeight, SampleCount
// samples, ChromaSampling for YCbCr); nothing for a layout libtiff cannot read either: markers
// other than those of a baseline or extended sequential image, a frame of another size or
// sample count, missing or short tables.
std::optional<TOldJPEGStream> AssembleOldJPEG(const TOldJPEGParts& parts, const TImageProperties& p);

class TOldJPEGDecoder : public TDecoder {
public:
    // stream: the result of AssembleOldJPEG. p (not owned) describes the strips: its RowIndex
    // tells where each strip begins.
    TOldJPEGDecoder(const TImageProperties& p, TOldJPEGStream stream);

    // Decodes the whole picture into rows of LineBytes (libjpeg's errors and the messages of
    // the JPEG-in-TIFF decoder apply).
    void BeginDecode() override;
    // Copies the rows of the strip that starts at RowIndex; no pointer moves.
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;

private:
    const TImageProperties& properties_;
    TOldJPEGStream stream_;
    std::vector<std::uint8_t> rows_;
};

} // namespace quorvix
