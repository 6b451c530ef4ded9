// The format library's own PNG reader: walks the chunks itself (checking every CRC of the chunks
// it reads), inflates the image data, undoes the row filters and Adam7 interlacing and converts
// the rows through the colour manager. No outside PNG library is involved; the window reads
// ".png" with it, the converters read ".png" through the PNG binding instead.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TLZ77Decoder;

class TPNGGraphic : public TRoridedUvGraphic {
public:
    TPNGGraphic();
    ~TPNGGraphic() override;

    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // More than 8 bytes and the PNG signature.
    static bool CanLoadStream(TStream& stream);
    // Signature and IHDR (CRC-checked); then the gamma of a gAMA chunk before the image data.
    bool ReadProperties(TStream& stream, int imageIndex) override;
    void LoadFromStream(TStream& stream) override;

    // Colour the picture was cleared to before its rows arrived (bKGD, else white), and the colour
    // that tRNS makes transparent (clNone when none), as 8-bit RGB values.
    TColor BackgroundColour() const { return backgroundColour_; }
    TColor TransparentColour() const { return transparentColour_; }

private:
    bool ReadChunkHeader();
    // Reads the current chunk's data and checks its CRC.
    void ReadChunkData();
    bool IsChunk(const char* type) const;
    void SkipChunk();
    void SetupColourDepth();
    void TransferImage();
    // Fills row with the next row.size() inflated bytes; false when the image data ends first.
    bool ReadRow(std::span<std::uint8_t> row);
    // Reads the next IDAT chunk's data to feed the inflater; false when there is none.
    bool FetchImageData();
    TColor ColourOf16BitTriple(std::span<const std::uint8_t> data) const;
    std::uint8_t GreyLevelOf(std::uint32_t value) const;

    std::unique_ptr<TLZ77Decoder> inflater_;
    std::vector<std::uint8_t> chunkData_;
    std::span<const std::uint8_t> inflateInput_;  // part of chunkData_ not yet inflated
    std::uint32_t chunkLength_ = 0;
    std::array<char, 4> chunkType_{};
    bool haveChunk_ = false;                      // a chunk header is current
    std::uint32_t runningCRC_ = 0;
    std::uint32_t pixelBytes_ = 1;
    std::uint8_t bitDepth_ = 0;
    std::uint8_t colourType_ = 0;
    bool depthSet_ = false;
    bool imageDone_ = false;
    bool damaged_ = false;
    std::optional<TPalette> palette_;
    TColor transparentColour_ = clNone;
    TColor backgroundColour_ = clWhite;
};

} // namespace quorvix
