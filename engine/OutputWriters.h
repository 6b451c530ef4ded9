// Output writers chosen by the output file's extension, compared without regard to case.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Classes.h"
#include "platform/PictureMetadata.h"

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
};

struct OutputFormat {
    std::string_view Extension;  // lower case, with its "."
    OutputWriter Writer;
    WriterCapabilities Holds;
};

// The output format of the extension (".bmp", ".gif", ".jpg", ".jpeg", ".png", in any letter
// case), or nullptr when the extension has no writer.
const OutputFormat* FindOutputFormat(const std::string& extension);
// Its writer, or nullptr.
OutputWriter FindOutputWriter(const std::string& extension);
// The extensions that have a writer, in lower case with their ".".
std::vector<std::string> OutputExtensions();

void WriteBmpFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream);
void WriteJpegFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream);
void WritePngFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream);
void WriteGifFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream);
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
