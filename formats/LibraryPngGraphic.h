// The format library's own PNG reader: walks the chunks itself (checking every CRC of the chunks
// it reads), inflates the image data, undoes the row filters and Adam7 interlacing and converts
// the rows through the colour manager. No outside PNG library is involved; the window reads
// ".png" with it, the converters read ".png" through the PNG binding instead. Pictures with alpha
// (an alpha channel, or tRNS) become 32-bit surfaces with straight alpha, except a palette whose
// tRNS makes exactly one entry transparent and leaves the others opaque: it stays indexed with
// that transparent index. The metadata chunks fill Metadata() (platform/PngMetadata.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "formats/RoridedUvGraphic.h"
#include "platform/PngMetadata.h"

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
    // Reads a metadata chunk (CRC checked; a wrong CRC or a chunk cut off by the end of the file
    // drops it with a warning) into the metadata reader; false for other chunk types.
    bool CollectMetadataChunk();
    // Turns what tRNS or a grey alpha channel says into the surface's alpha after the rows are in.
    void ApplyTransparency();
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
    std::vector<std::uint8_t> paletteAlpha_;  // tRNS of a palette picture
    // Alpha of every pixel for grey and alpha pictures and for colour keys (tRNS of grey and RGB
    // pictures, compared with the file's samples), filled while the rows arrive; else empty.
    std::vector<std::uint8_t> alphaPlane_;
    std::array<std::uint16_t, 3> keySamples_{};  // the colour key's samples
    bool haveKey_ = false;
    TPngMetadataReader metadata_;
    TColor transparentColour_ = clNone;
    TColor backgroundColour_ = clWhite;
};

} // namespace quorvix
