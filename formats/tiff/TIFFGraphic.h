// Tagged Image File Format (TIFF 6.0 and BigTIFF) files: the directory chain and its tags, and
// the loading of the first image strip by strip or tile by tile, samples together or in
// separate planes; Encapsulated PostScript files whose binary header carries a TIFF preview.
// Files are never written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/Decoder.h"
#include "formats/RoridedUvGraphic.h"
#include "formats/tiff/TIFFSamples.h"
#include "formats/tiff/OldJPEGDecoder.h"
#include "platform/ColorProfile.h"

namespace quorvix {

// TIFF field types (sizes in TIFFFieldSize).
enum TTIFFFieldType : std::uint16_t {
    ftByte = 1,
    ftASCII = 2,
    ftShort = 3,
    ftLong = 4,
    ftRational = 5,
    ftSByte = 6,
    ftUndefined = 7,
    ftSShort = 8,
    ftSLong = 9,
    ftSRational = 10,
    ftFloat = 11,
    ftDouble = 12,
    ftLong8 = 16,   // BigTIFF
    ftSLong8 = 17,
    ftIFD8 = 18,
};

// Bytes of one value of a field type; 0 for unknown types.
std::uint32_t TIFFFieldSize(std::uint16_t fieldType);

// One directory entry. Values that fit into the entry's value field (four bytes, eight in
// BigTIFF) lie in Value, in file order; else ValueOrOffset is their offset. ValueOrOffset is the
// field as a number in the machine's order: an offset or a single 4- or 8-byte value as one
// number, inline SHORTs each by itself (the first in the low half), inline bytes as they lie.
struct TTIFFDirEntry {
    std::uint16_t Tag = 0;
    std::uint16_t FieldType = 0;
    std::uint64_t ValueCount = 0;
    std::uint64_t ValueOrOffset = 0;
    std::uint8_t Value[8] = {};
    std::uint8_t FieldBytes = 4;  // size of the value field: 4, or 8 in BigTIFF

    std::uint64_t ByteSize() const {
        const std::uint64_t size = TIFFFieldSize(FieldType);
        // Counts no file could hold saturate rather than wrap.
        return ValueCount > (std::uint64_t{1} << 56) ? ~std::uint64_t{0} : size * ValueCount;
    }
    bool Inline() const { return ByteSize() <= FieldBytes; }
};

class TTIFFGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // "II" or "MM", version 42 (or BigTIFF's 43 with 8-byte offsets) and a first directory
    // inside the stream.
    static bool CanLoadStream(TStream& stream);
    // Reads the directory of image imageIndex (0: the first of the chain) into the properties;
    // false for another version, a chain with fewer images and a width or height of 0.
    bool ReadProperties(TStream& stream, int imageIndex) override;
    // Loads the first image.
    void LoadFromStream(TStream& stream) override;
    // TIFF files are never written.
    void SaveToStream(TStream& stream) override;

    // Directory routines on the directory read last.
    std::optional<std::size_t> FindTag(std::uint16_t tag) const;
    std::uint32_t TagValue(std::uint16_t tag, std::uint32_t defaultValue) const;
    std::uint32_t TagValueAndCount(std::uint16_t tag, std::uint32_t& count, std::uint32_t defaultValue) const;
    float TagRational(TStream& stream, std::uint16_t tag, float defaultValue) const;
    TByteArray TagByteList(TStream& stream, std::uint16_t tag) const;
    TCardinalArray TagCardinalList(TStream& stream, std::uint16_t tag) const;
    TFloatArray TagFloatList(TStream& stream, std::uint16_t tag) const;
    // Offsets and byte counts of blocks, which BigTIFF may store as 8-byte values.
    std::vector<std::uint64_t> TagOffsetList(TStream& stream, std::uint16_t tag) const;
    bool BigTIFF() const { return BigTIFF_; }

    const std::vector<TTIFFDirEntry>& Directory() const { return Directory_; }
    const TFloatArray& YCbCrWeights() const { return YCbCrWeights_; }

protected:
    // Reads the directory at offset (from StartPosition) into Directory_, in machine order and
    // sorted by tag.
    void ReadDirectory(TStream& stream, std::uint64_t offset);

private:
    // Fills Metadata() from the directory read last: orientation, resolution, colour profile,
    // XMP, IPTC and EXIF. A part that cannot be read is left out with one warning.
    void ReadMetadata(TStream& stream);
    // The value bytes of tag as they lie in the file; empty, with one warning naming part, when
    // they lie outside the file.
    std::vector<std::uint8_t> TagBytes(TStream& stream, std::uint16_t tag, std::string_view part) const;
    // Sets up the colour manager, the surface and its palette for the directory read last and
    // answers the scheme in which the blocks deliver their samples.
    TPixelScheme PrepareSamples(TStream& stream);
    // Decodes the blocks into the surface; the decoder it makes is left in decoder so that the
    // caller can end it also after an error. True when the file lacked data.
    bool LoadBlocks(TStream& stream, TPixelScheme source, std::unique_ptr<TDecoder>& decoder);
    // LoadBlocks' work, leaving Properties.RowIndex at the first row not reached.
    bool LoadBlockRows(TStream& stream, TPixelScheme source, std::unique_ptr<TDecoder>& decoder);
    // Bits of one stored pixel (PixelBits of the properties is kept to 8 bits).
    std::uint32_t PixelBits() const { return std::uint32_t{Properties.SampleBits} * Properties.SampleCount; }
    // The JPEG stream of an old-style JPEG picture in strips; none for a layout that cannot be
    // read.
    std::optional<TOldJPEGStream> ReadOldJPEG(TStream& stream, const std::vector<std::uint64_t>& offsets,
                                              const std::vector<std::uint64_t>& byteCounts) const;

    bool BigEndian() const { return (Properties.ImageFlags & ifMotorolaOrder) != 0; }
    // The stream position of a file offset; -1 for offsets beyond any stream.
    std::int64_t PositionOf(std::uint64_t offset) const;
    // A number of size bytes read at the stream's position in the file's byte order.
    std::uint64_t ReadNumber(TStream& stream, std::uint32_t size) const;
    // Seeks to an entry's out-of-line values after checking that the stream holds them.
    void SeekToValues(TStream& stream, const TTIFFDirEntry& entry) const;
    template <typename T, typename Convert>
    std::vector<T> TagList(TStream& stream, std::uint16_t tag, Convert convert) const;

    std::vector<TTIFFDirEntry> Directory_;
    bool BigTIFF_ = false;
    std::uint64_t DirectoryOffset_ = 0;  // of the directory ReadProperties chose
    std::unique_ptr<tiff::TRowMapper> Mapper_;  // while loading samples that need mapping
    bool AssociatedAlpha_ = false;  // colours stored multiplied by alpha, divided out on loading
    // CMYK pictures with a usable profile of their inks: rows go through it instead of the
    // colour manager's formulas; 16-bit samples are narrowed into CmykRow_ first.
    std::unique_ptr<TCmykToSrgb> CmykProfile_;
    bool GreyAlpha_ = false;  // grey and alpha samples widened to 32-bit pixels
    // The surface was made without painting it (24-bit pictures): rows no block reaches are
    // painted white by LoadBlocks, as a painted surface would have them.
    bool UnpaintedSurface_ = false;
    // Paints rows first to last - 1 white when the surface was made unpainted.
    void PaintBlankRows(std::int32_t first, std::int32_t last);
    std::vector<std::uint8_t> CmykRow_;
    TFloatArray YCbCrWeights_;
};

// EPS files with the 30-byte binary header: the TIFF section is loaded, the PostScript ignored.
class TEPSGraphic : public TTIFFGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // The signature, a TIFF section behind the header and a TIFF length above 0.
    static bool CanLoadStream(TStream& stream);
    void LoadFromStream(TStream& stream) override;
};

} // namespace quorvix
