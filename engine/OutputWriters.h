// Output writers chosen by the output file's extension, compared without regard to case.
#pragma once

#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Classes.h"
#include "platform/PictureMetadata.h"
#include "platform/RowSurface.h"

namespace quorvix {

// Writes bitmap into stream as a file of the writer's format, embedding of metadata what the format
// holds; errors are raised. The converter has already adapted both to the writer's capabilities
// (alpha flattened where it cannot be kept, profile and EXIF prepared). The bitmap may be changed
// (the PNG writer first makes it 24-bit).
using OutputWriter = void (*)(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream);

// What an output format can hold besides its colours.
struct WriterCapabilities {
    TAlphaKind Alpha = TAlphaKind::None;  // the most alpha the format keeps
    bool IndexedAlpha = false;             // keeps a transparent palette entry at 8 bits and below
    bool IccProfile = false;               // embeds a profile; without one, pixels are made sRGB
    bool Exif = false;
    bool Xmp = false;
    bool Iptc = false;
    bool Resolution = false;
    // The -bit depths the format stores (bit i set for kBitDepths[i]); 0 for all of them.
    unsigned BitDepths = 0;
    // Writes pixel-exact output when asked (-lossless).
    bool Lossless = false;
};

// The depths of -bit, in the order of WriterCapabilities::BitDepths.
inline constexpr int kBitDepths[] = {1, 4, 8, 15, 16, 24, 32};

// The mask of WriterCapabilities::BitDepths for the given depths.
constexpr unsigned BitDepthMask(std::initializer_list<int> depths) {
    unsigned mask = 0;
    for (const int depth : depths)
        for (unsigned i = 0; i < std::size(kBitDepths); ++i)
            if (kBitDepths[i] == depth) mask |= 1u << i;
    return mask;
}

// The depth the format stores for a -bit request: the depth itself when held, else the smallest
// held depth above it (so that no colour is lost), else the largest held.
int HeldBitDepth(const WriterCapabilities& holds, int depth);

// How the encoder is asked to compress, from -q and -lossless.
struct EncoderSettings {
    std::optional<int> Quality;  // 1 to 100; none: the format's usual default
    bool Lossless = false;
};

// A writer that also takes the encoder settings.
using TunedOutputWriter = void (*)(TBitmap& bitmap, const TPictureMetadata& metadata,
                                   const EncoderSettings& settings, TStream& stream);

// A writer that takes 24-bit rows made on demand (TRotatedRows), each row once, in the order its
// format stores them, so the picture need not exist whole.
using RowOutputWriter = void (*)(const TRowSurface& rows, const TPictureMetadata& metadata,
                                 const EncoderSettings& settings, TStream& stream);

struct OutputFormat {
    std::string_view Extension;  // lower case, with its "."
    OutputWriter Writer;
    WriterCapabilities Holds;
    // Used instead of Writer when set: the format has settings of its own.
    TunedOutputWriter Tuned = nullptr;
    // Set for formats whose writer can take rows made on demand; the same bytes as Writer/Tuned.
    RowOutputWriter Rows = nullptr;
};

// The output format of the extension (".bmp", ".gif", ".jpg", ".jpeg", ".png", in any letter
// case), or nullptr when the extension has no writer.
const OutputFormat* FindOutputFormat(const std::string& extension);
// Its writer, or nullptr.
OutputWriter FindOutputWriter(const std::string& extension);
// The extensions that have a writer, in lower case with their ".".
std::vector<std::string> OutputExtensions();

// A writer may change the bitmap or take its pixels over (the GIF writer reduces the picture
// within the picture's own memory): the bitmap is not used after it is written.
void WriteBmpFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream);
void WriteJpegFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream);
void WriteJpegFileTuned(TBitmap& bitmap, const TPictureMetadata& metadata, const EncoderSettings& settings,
                        TStream& stream);
void WriteBmpRows(const TRowSurface& rows, const TPictureMetadata& metadata, const EncoderSettings& settings,
                  TStream& stream);
void WriteJpegRows(const TRowSurface& rows, const TPictureMetadata& metadata, const EncoderSettings& settings,
                   TStream& stream);
void WritePngFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream);
void WriteGifFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream);
// The formats of today's pictures. TIFF: deflate with the horizontal predictor; bilevel, palette,
// RGB or RGB with an unassociated alpha sample. WebP and JPEG XL: lossy at the quality, or
// lossless. AVIF (AV1) and HEIC (HEVC) through libheif's encoders.
void WriteTiffFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream);
// The same as BigTIFF whatever the picture's size (WriteTiffFile writes BigTIFF past 4 GB).
void WriteBigTiffFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream);
void WriteWebPFile(TBitmap& bitmap, const TPictureMetadata& metadata, const EncoderSettings& settings,
                   TStream& stream);
void WriteAvifFile(TBitmap& bitmap, const TPictureMetadata& metadata, const EncoderSettings& settings,
                   TStream& stream);
void WriteHeicFile(TBitmap& bitmap, const TPictureMetadata& metadata, const EncoderSettings& settings,
                   TStream& stream);
void WriteJxlFile(TBitmap& bitmap, const TPictureMetadata& metadata, const EncoderSettings& settings,
                  TStream& stream);
// The JPEG XL distance of a quality 1 to 99, mapped as the format's reference encoder does.
double JxlDistanceForQuality(int quality);
// A GIF of overWhite whose pixels that differ in overBlack (of the same size) are transparent.
void WriteMaskedGifFile(TBitmap& overWhite, const TBitmap& overBlack, TStream& stream);

// Replaces the file at path only once it is complete; the file a symbolic link names is replaced,
// not the link. When write raises, path is untouched.
// Usually write fills a new temporary file in the same directory, which is then flushed to disk
// and renamed over path; an existing file's permission bits are kept, a new file gets 0666 less
// the umask. An existing file that a rename would not replace as the user means, because it has
// other hard links or its directory is not writable, is kept as the same file instead: write
// fills memory, and the complete bytes are then written over the file's old content.
void ReplaceFileWith(const std::string& path, const std::function<void(TStream& stream)>& write);

} // namespace quorvix
