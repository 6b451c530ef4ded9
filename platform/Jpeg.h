// JPEG graphic on libjpeg: decodes to a 24-bit surface or, with the 8-bit pixel format, to a
// 236-colour palette chosen by libjpeg's two-pass quantiser with Floyd-Steinberg dithering;
// encodes at a settable quality. With a load size hint it decodes at 1/2, 1/4 or 1/8 of its
// stored size (Width and Height stay the stored size); when the hint asks for the picture upright
// and the file's EXIF orientation is 2-8, it is turned while decoding, a band of rows at a time,
// and Metadata().RowsTurned says so. libjpeg errors are raised as EInvalidGraphic.
// Loading fills Metadata() from the file's JFIF density and its EXIF, XMP, ICC, IPTC and comment
// markers (a CMYK file's profile is used for decoding instead); compressing embeds Metadata() as
// it is at that moment.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Bitmap.h"
#include "Graphic.h"

struct jpeg_decompress_struct;

namespace quorvix {

class TCmykToSrgb;

// Compression quality used unless another is set.
inline constexpr int kDefaultJpegQuality = 90;

enum class TJPEGPixelFormat { jf24Bit, jf8Bit };
using enum TJPEGPixelFormat;

class TJPEGImage : public TGraphic {
public:
    TJPEGImage();
    ~TJPEGImage() override;
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    bool Empty() const override;
    int Width() const override;
    int Height() const override;

    // Quality 1 to 100 used by the next compression (default 90).
    int CompressionQuality() const { return quality_; }
    void SetCompressionQuality(int quality);
    TJPEGPixelFormat PixelFormat() const { return pixelFormat_; }
    // Changing the decode format drops the decoded bitmap; the next Bitmap() decodes again.
    void SetPixelFormat(TJPEGPixelFormat format);
    bool Grayscale() const { return grayscale_; }
    bool ProgressiveEncoding() const { return false; }

    // Encodes the assigned bitmap now (done on demand by SaveToStream).
    void Compress();
    // Decoded picture (decoding on first use).
    const TBitmap& Bitmap();

    void Assign(const TPersistent& source) override;  // a TBitmap or another TJPEGImage
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool DrawsOpaque() const override { return true; }
    // Decodes (unless a bitmap is held) and hands the bitmap over; the image is empty after.
    bool MovePixelsTo(TBitmap& surface) override;

    // Encoded data (compressing first when only a bitmap is held).
    const std::vector<std::uint8_t>& Data();

protected:
    void AssignTo(TPersistent& dest) const override;

private:
    // Decodes data_ into bitmap_ when no bitmap is held.
    void Decode() const;
    // Reads the header of data_ for size and colour space; raises EInvalidGraphic for a bad file.
    void ReadHeader();
    void ReadMetadata(const jpeg_decompress_struct& cinfo);
    void Clear();

    std::vector<std::uint8_t> data_;          // the JPEG file
    mutable std::unique_ptr<TBitmap> bitmap_; // decoded picture, or the assigned bitmap
    bool bitmapIsSource_ = false;             // bitmap_ was assigned and data_ (if any) derives from it
    int quality_ = kDefaultJpegQuality;
    TJPEGPixelFormat pixelFormat_ = jf24Bit;
    bool grayscale_ = false;
    int width_ = 0;
    int height_ = 0;
    // Decoded at 1/2^reduction_ of the stored size (up to 1/8), chosen from the load size hint.
    int reduction_ = 0;
    static constexpr int kMaxReduction = 3;
    // The orientation the decoded rows are turned by (1: kept as stored), chosen from the hint.
    int turn_ = 1;
    std::shared_ptr<const TCmykToSrgb> cmykProfile_;  // a CMYK file's own profile, shared by copies
};

// Encodes bitmap at quality (1 to 100) with metadata straight into stream, a chunk at a time:
// the same bytes as a TJPEGImage assigned the bitmap and saved. Raises what the stream raises
// when a write fails, EInvalidGraphic for an encoder error.
void SaveJpegToStream(const TBitmap& bitmap, int quality, const TPictureMetadata& metadata, TStream& stream);
// The same for a surface of 24-bit rows, taken once from top to bottom in batches of 16 (from a
// multiple of 16), each batch's rows read together.
void SaveJpegRowsToStream(const TRowSurface& rows, int quality, const TPictureMetadata& metadata, TStream& stream);

} // namespace quorvix
