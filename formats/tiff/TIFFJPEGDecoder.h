// JPEG-compressed TIFF strips (compression 7) on libjpeg: the tables of the JPEGTables field are
// read once, every strip is a JPEG image of its own checked against the image properties, and
// rows of YCbCr and RGB pictures are delivered with samples blue, green, red, those of grey and
// CMYK pictures as they are coded.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/Decoder.h"
#include "formats/ImageProperties.h"

namespace quorvix {

class TTIFFJPEGDecoder : public TDecoder {
public:
    // Reads the reader's properties (not owned) for every strip; they must outlive the decoder.
    explicit TTIFFJPEGDecoder(const TImageProperties& properties);
    ~TTIFFJPEGDecoder() override;
    TTIFFJPEGDecoder(const TTIFFJPEGDecoder&) = delete;
    TTIFFJPEGDecoder& operator=(const TTIFFJPEGDecoder&) = delete;

    // Creates the libjpeg object and reads the tables; "Bogus JPEG tables field." when the
    // field holds more than tables.
    void BeginDecode() override;
    // One strip of packedSize coded bytes into rows of LineBytes; the strip's size, components,
    // precision and sampling must match the properties (EGraphicCompression otherwise). libjpeg
    // errors raise EInvalidGraphic "JPEG error #<code>". Data that ends early is reported once
    // as a warning and ends the image. No pointer moves.
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;
    void EndDecode() override;

    // Chroma of subsampled strips is interpolated (libjpeg's default) or, when off, replicated.
    void SetFancyUpsampling(bool on) { fancyUpsampling_ = on; }

private:
    struct TState;
    std::unique_ptr<TState> state_;
    const TImageProperties& properties_;
    bool fancyUpsampling_ = true;
};

} // namespace quorvix
