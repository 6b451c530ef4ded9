// What a PNG file says about its picture besides the pixels, in the chunks of the PNG standard:
// the colour profile (iCCP), resolution (pHYs), EXIF (eXIf), the text chunks (tEXt, zTXt, iTXt)
// with XMP and comments, and ImageMagick's "Raw profile type ..." texts. Both PNG readers hand
// their chunks to one TPngMetadataReader; the PNG writer builds its chunks with PngMetadataChunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PictureMetadata.h"

namespace quorvix {

// Most bytes that inflating one chunk may give; also the budget of inflated bytes for all chunks
// of one file together. A chunk past it is dropped with a warning.
inline constexpr std::size_t kPngInflateBudget = std::size_t{16} << 20;

// One text chunk, its text inflated.
struct TPngText {
    std::string Key;
    std::string Text;   // tEXt and zTXt: the bytes as stored (Latin-1); iTXt: UTF-8
    bool Utf8 = false;  // from an iTXt chunk
};

// Collects the metadata chunks of one PNG file in file order. A damaged chunk (bad layout, a
// stream that does not inflate, a profile whose length disagrees with its header, an EXIF block
// that cannot be walked) is dropped with one warning line; nothing here raises for file content.
class TPngMetadataReader {
public:
    // Whether Add reads chunks of this type (exact letter case).
    static bool Reads(std::string_view type);

    // Takes the data of one chunk whose CRC has been checked.
    void Add(std::string_view type, std::span<const std::uint8_t> data);

    // Every text chunk read, in file order.
    const std::vector<TPngText>& Texts() const { return texts_; }

    // Fills metadata's profile, resolution, EXIF (with its orientation), XMP, IPTC and comments
    // from what was read; the first chunk of each kind wins, "Raw profile type" texts only fill
    // what no chunk of its own gave. Alpha fields are left as they are.
    void Finish(TPictureMetadata& metadata);

private:
    void AddProfile(std::span<const std::uint8_t> data);
    void AddResolution(std::span<const std::uint8_t> data);
    void AddExif(std::span<const std::uint8_t> data);
    void AddText(std::string_view type, std::span<const std::uint8_t> data);
    // Inflates a zlib stream within the remaining budget; false (with a warning) when it cannot.
    bool Inflate(std::span<const std::uint8_t> packed, std::string_view type, std::string_view part,
                 std::vector<std::uint8_t>& out);

    std::vector<TPngText> texts_;
    std::vector<std::uint8_t> profile_;
    std::vector<std::uint8_t> exif_;
    TResolution resolution_;
    bool haveProfile_ = false;
    bool haveResolution_ = false;
    bool haveExif_ = false;
    int orientation_ = 1;
    std::size_t budget_ = kPngInflateBudget;
};

// One chunk to write: its type and data (the CRC is the writer's).
struct TPngChunk {
    std::string Type;
    std::vector<std::uint8_t> Data;
};

// The chunks that carry metadata into a PNG file, in the order the PNG standard wants them
// before the image data: iCCP (named "ICC profile"; it must also precede PLTE), pHYs, eXIf,
// iTXt "XML:com.adobe.xmp", then one "Comment" per comment (tEXt when the text is Latin-1,
// iTXt otherwise). Alpha fields and orientation are not written here.
std::vector<TPngChunk> PngMetadataChunks(const TPictureMetadata& metadata);

} // namespace quorvix
