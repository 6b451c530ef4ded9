// One decoded PNG picture: header values, rows of samples, text, and its load, save and
// conversion to platform bitmaps through libpng.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Classes.h"
#include "platform/PictureMetadata.h"

namespace quorvix {

// Date and time of a PNG modification time chunk.
struct TPngDateTime {
    int Year = 0;
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    friend bool operator==(const TPngDateTime&, const TPngDateTime&) = default;
};

class TPngImage {
public:
    TPngImage() = default;
    TPngImage(TPngImage&&) noexcept = default;
    TPngImage& operator=(TPngImage&&) noexcept = default;
    TPngImage(const TPngImage&) = delete;
    TPngImage& operator=(const TPngImage&) = delete;

    // Header values. After a load they describe the decoded samples: palettes and grey below
    // 8 bits are expanded to 8-bit samples, a transparency chunk to an alpha channel, alpha is
    // inverted (0 opaque) and 16-bit samples are stored least significant byte first.
    std::int32_t BitDepth = 0;       // bits per sample
    std::int32_t BytesPerPixel = 0;  // bytes per pixel in PixelData
    std::int32_t ColorType = 2;      // 0 grey, 2 truecolour, 3 palette, 4 grey+alpha, 6 truecolour+alpha
    std::int32_t Height = 0;
    std::int32_t Width = 0;
    std::int32_t Interlace = 0;
    std::int32_t Compression = 0;
    std::int32_t Filter = 0;

    std::string Description;
    std::string Title;
    std::string Author;
    // Every text chunk of the last load, one line each: key "=" text.
    std::vector<std::string> Texts;
    // The file's modification time chunk, when the last load found one.
    std::optional<TPngDateTime> ModifiedTime;
    // What the last load found besides the pixels: the alpha kind of the file (Full for an alpha
    // channel or a tRNS with partial levels, Binary for a tRNS of fully transparent or opaque
    // entries or a colour key), profile, resolution, EXIF and its orientation, XMP, IPTC, comments.
    TPictureMetadata Metadata;

    // Height x Width x BytesPerPixel bytes, rows top first without padding.
    std::span<std::uint8_t> PixelData() { return pixelData_; }
    std::span<const std::uint8_t> PixelData() const { return pixelData_; }
    // Start of each row in PixelData (Height entries; empty when no pixel memory exists).
    std::span<std::uint8_t* const> RowPointers() const { return rowPointers_; }

    // Replaces the pixel memory with zeroed memory for Height, Width and BytesPerPixel.
    void AllocatePixels();

    // Loads a PNG file. Any failure leaves the object unchanged: a stream that does not start
    // with the PNG signature raises "Is not a valid PNG !", libpng's errors raise EInvalidGraphic
    // with libpng's message, and errors of the stream are raised as they are.
    void LoadPngStream(TStream& stream);
    void LoadPngFile(const std::string& path);

    // Writes the header values, the Author, Title and Description chunks when one of them is
    // set, the rows (filters sub, up and average chosen per row; a zlib stream declaring maximum
    // compression, made on all processors) and a modification time chunk after the image data.
    void SavePngStream(TStream& stream) const;
    void SavePngFile(const std::string& path) const;

    // Takes the pixels of bitmap as 8-bit truecolour; the bitmap itself is set to pf24bit.
    void AssignBitmap(TBitmap& bitmap);

    // Paints the picture into bitmap at (x, y): the bitmap grows to hold it (new area white)
    // and becomes pf24bit; transparent pixels blend into what is there.
    void RenderToBitmap(TBitmap& bitmap, int x, int y) const;
    // Paints the picture composited over white at the canvas origin, clipped to its surface.
    void DrawTo(TCanvas& canvas) const;
    // For a picture with alpha: makes surface a 32-bit copy of it with straight alpha (samples
    // rounded to 8 bits as DrawTo rounds them), sets surface's alpha kind and returns true. False,
    // with surface untouched, for a picture without alpha.
    bool ExtractPixels(TBitmap& surface) const;

private:
    std::vector<std::uint8_t> pixelData_;
    std::vector<std::uint8_t*> rowPointers_;
};

// Writes bitmap as AssignBitmap followed by SavePngStream would, straight from the bitmap's
// rows; the bitmap is set to pf24bit.
void SaveBitmapAsPng(TBitmap& bitmap, TStream& stream);
// Writes bitmap with what metadata holds. A 32-bit bitmap whose metadata has alpha becomes RGBA
// (grey and alpha when every pixel is grey); an indexed bitmap with a transparent index becomes a
// palette with tRNS; any other bitmap is written as the overload without metadata writes it. The
// metadata chunks (PngMetadataChunks, platform/PngMetadata.h) come before the image data. A
// profile whose colour space the written colour type cannot carry is left out with a warning.
void SaveBitmapAsPng(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream);
void SaveBitmapAsPngFile(TBitmap& bitmap, const std::string& path);

} // namespace quorvix
