#include "BmpCodec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "ByteOrder.h"
#include "Palettes.h"
#include "PictureSize.h"
#include "SysUtils.h"
#include "Warnings.h"

namespace quorvix {

namespace {

constexpr const char* kInvalidBitmap = "Bitmap image is not valid";

[[noreturn]] void Invalid() { throw EInvalidGraphic(kInvalidBitmap); }

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kV2HeaderSize = 52;  // BITMAPINFOHEADER plus RGB masks
constexpr std::uint32_t kV3HeaderSize = 56;  // plus the alpha mask
constexpr std::uint32_t kOs2MaxHeaderSize = 64;
constexpr std::uint32_t kV4HeaderSize = 108;  // plus colour space and gamma
constexpr std::uint32_t kV5HeaderSize = 124;  // plus rendering intent and embedded profile
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
constexpr std::uint32_t kColourSpaceSrgb = 0x73524742;  // 'sRGB'
constexpr std::uint32_t kIntentImages = 4;              // LCS_GM_IMAGES: perceptual
constexpr double kMetresPerInch = 0.0254;
// Known headers end at 124 bytes (V5); anything far beyond that is damage, not a newer version.
constexpr std::uint32_t kMaxHeaderSize = 1024;

// The information header's fields that decoding needs, validated.
struct DibHeader {
    std::uint32_t size = 0;
    bool core = false;  // OS/2 1.x header: 16-bit sizes, 3-byte colour table entries
    int width = 0;
    int height = 0;  // rows of the picture, always positive
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t sizeImage = 0;
    std::uint32_t colorsUsed = 0;
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    // Embedded profile of a version 5 header: offset from the header's start and size.
    std::uint32_t profileOffset = 0;
    std::uint32_t profileSize = 0;

    std::size_t PaletteEntrySize() const { return core ? 3 : 4; }
    bool Indexed() const { return bitCount <= 8; }
    // Bytes of the colour masks stored after a plain BITMAPINFOHEADER.
    std::size_t MaskBytesAfterHeader() const {
        if (size != kInfoHeaderSize) return 0;
        if (compression == kBitFields) return 12;
        if (compression == kAlphaBitFields) return 16;
        return 0;
    }
    // Bytes of one stored row, padded to four bytes.
    std::uint64_t Stride() const {
        return ((static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitCount) + 31) / 32) * 4;
    }
    std::uint64_t RowDataBytes() const {
        return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitCount) + 7) / 8;
    }
};

// Parses the information header at the start of bytes (which holds at least the header's size),
// with rows counted halved when the height covers an icon's picture and mask.
DibHeader ParseHeader(std::span<const std::uint8_t> bytes, bool iconHeight) {
    if (bytes.size() < 4) Invalid();
    DibHeader h;
    h.size = GetU32LE(bytes, 0);
    if (h.size > bytes.size()) Invalid();
    std::int64_t width = 0;
    std::int64_t height = 0;
    int planes = 0;
    if (h.size == kCoreHeaderSize) {
        h.core = true;
        width = GetU16LE(bytes, 4);
        height = GetU16LE(bytes, 6);
        planes = GetU16LE(bytes, 8);
        h.bitCount = GetU16LE(bytes, 10);
        if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 24) Invalid();
    } else {
        if (h.size < 16 || h.size > kMaxHeaderSize) Invalid();
        // OS/2 2.x headers (16 to 64 bytes other than the Windows sizes) share the first
        // fields; a shortened one leaves the rest zero.
        const bool os2 = h.size <= kOs2MaxHeaderSize && h.size != kInfoHeaderSize && h.size != kV2HeaderSize &&
                         h.size != kV3HeaderSize;
        std::array<std::uint8_t, kV5HeaderSize> fields{};
        std::memcpy(fields.data(), bytes.data(), std::min<std::size_t>(h.size, fields.size()));
        const std::span<const std::uint8_t> f(fields);
        width = GetI32LE(f, 4);
        height = GetI32LE(f, 8);
        planes = GetU16LE(f, 12);
        h.bitCount = GetU16LE(f, 14);
        h.compression = GetU32LE(f, 16);
        h.sizeImage = GetU32LE(f, 20);
        h.colorsUsed = GetU32LE(f, 32);
        h.xPelsPerMeter = GetI32LE(f, 24);
        h.yPelsPerMeter = GetI32LE(f, 28);
        if (h.size >= kV5HeaderSize && GetU32LE(f, 56) == kProfileEmbedded) {
            h.profileOffset = GetU32LE(f, 112);
            h.profileSize = GetU32LE(f, 116);
        }
        if (os2 && h.compression > kRle4) Invalid();  // OS/2 Huffman and RLE24 are not supported
        if (!os2 && h.size >= kV2HeaderSize)
            h.masks = {GetU32LE(f, 40), GetU32LE(f, 44), GetU32LE(f, 48), h.size >= kV3HeaderSize ? GetU32LE(f, 52) : 0u};
        if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 16 && h.bitCount != 24 &&
            h.bitCount != 32)
            Invalid();
    }
    if (planes != 1) Invalid();
    if (height < 0) {
        h.topDown = true;
        height = -height;
    }
    if (iconHeight) height /= 2;
    if (width < 0 || width > std::numeric_limits<std::int32_t>::max() || height > std::numeric_limits<std::int32_t>::max())
        Invalid();
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);

    // Masks in the header count only with bit-field compression.
    if (h.compression != kBitFields && h.compression != kAlphaBitFields) h.masks = {};
    switch (h.compression) {
    case kRgb:
        // Without bit fields 16-bit pixels are 5-5-5 and 32-bit pixels blue, green, red, unused.
        if (h.bitCount == 16) h.masks = {0x7C00, 0x03E0, 0x001F, 0};
        if (h.bitCount == 32) h.masks = {0xFF0000, 0xFF00, 0xFF, 0};
        break;
    case kRle8:
        if (h.bitCount != 8) Invalid();
        break;
    case kRle4:
        if (h.bitCount != 4) Invalid();
        break;
    case kBitFields:
    case kAlphaBitFields:
        if (h.bitCount != 16 && h.bitCount != 32) Invalid();
        break;
    default: Invalid();  // JPEG and PNG payloads are not decoded here
    }
    if (h.Indexed() && h.colorsUsed == 0) h.colorsUsed = 1u << h.bitCount;
    return h;
}

// Masks that follow a plain BITMAPINFOHEADER.
void ReadTrailingMasks(DibHeader& h, std::span<const std::uint8_t> bytes) {
    h.masks = {GetU32LE(bytes, 0), GetU32LE(bytes, 4), GetU32LE(bytes, 8), bytes.size() >= 16 ? GetU32LE(bytes, 12) : 0u};
}

TPalette ReadPalette(std::span<const std::uint8_t> table, std::size_t entrySize) {
    TPalette palette(table.size() / entrySize);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const std::uint8_t* e = table.data() + i * entrySize;
        palette[i] = TPaletteEntry{e[2], e[1], e[0], 0};
    }
    return palette;
}

bool Contiguous(std::uint32_t mask) {
    if (mask == 0) return true;
    const std::uint32_t field = mask >> std::countr_zero(mask);
    return (field & (field + 1)) == 0;
}

// One colour channel of a bit-field pixel: where it sits and a table scaling it to 8 bits,
// rounded to nearest, or by repeating its bits as 5-5-5 and 5-6-5 surfaces widen theirs.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;    // of the mask's lowest bit
    int reduce = 0;   // further shift that keeps at most 16 significant bits
    std::vector<std::uint8_t> levels;

    explicit Channel(std::uint32_t m, bool repeatBits = false) : mask(m) {
        if (mask == 0) {
            levels.assign(1, 0);
            return;
        }
        shift = std::countr_zero(mask);
        int bits = std::popcount(mask);
        if (bits > 16) {
            reduce = bits - 16;
            bits = 16;
        }
        const std::uint32_t maxValue = (1u << bits) - 1;
        levels.resize(maxValue + 1);
        repeatBits = repeatBits && bits >= 4 && bits <= 8;
        for (std::uint32_t v = 0; v <= maxValue; ++v)
            levels[v] = static_cast<std::uint8_t>(repeatBits ? (v << (8 - bits)) | (v >> (2 * bits - 8))
                                                             : (v * 255u + maxValue / 2) / maxValue);
    }
    std::uint8_t operator()(std::uint32_t pixel) const { return levels[((pixel & mask) >> shift) >> reduce]; }
};

// How stored rows become surface rows.
enum class RowMode {
    Copy,         // identical layout
    Copy15,       // 5-5-5 pixels, the unused top bit cleared
    Fields16,       // 16-bit bit fields scaled to blue, green, red
    Fields16Alpha,  // 16-bit bit fields scaled to blue, green, red, alpha
    Fields32,       // 32-bit bit fields scaled to blue, green, red, alpha
};

// 5-5-5 and 5-6-5 colour masks, which have surfaces of their own.
bool Is555(const std::array<std::uint32_t, 4>& m) { return m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F; }
bool Is565(const std::array<std::uint32_t, 4>& m) { return m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F; }

struct Layout {
    TPixelFormat format = pf24bit;
    RowMode mode = RowMode::Copy;
};

// The surface format and row conversion for a header; bit-field masks must be contiguous.
Layout ChooseLayout(const DibHeader& h) {
    if (!std::ranges::all_of(h.masks, Contiguous)) Invalid();
    switch (h.bitCount) {
    case 1: return {pf1bit, RowMode::Copy};
    case 4: return {pf4bit, RowMode::Copy};
    case 8: return {pf8bit, RowMode::Copy};
    case 24: return {pf24bit, RowMode::Copy};
    case 16: {
        const auto& m = h.masks;
        if ((m[0] | m[1] | m[2] | m[3]) > 0xFFFF) Invalid();
        // An alpha mask (A1R5G5B5, A4R4G4B4, ...) needs a surface with alpha.
        if (m[3] != 0) return {pf32bit, RowMode::Fields16Alpha};
        if (Is555(m)) return {pf15bit, RowMode::Copy15};
        if (Is565(m)) return {pf16bit, RowMode::Copy};
        return {pf24bit, RowMode::Fields16};
    }
    default: {
        const auto& m = h.masks;
        if (m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF && (m[3] == 0 || m[3] == 0xFF000000u))
            return {pf32bit, RowMode::Copy};
        return {pf32bit, RowMode::Fields32};
    }
    }
}

// Gives the surface its format, palette and size, when the picture size rule allows it for
// fileBytes bytes of bitmap data (run-length data can describe a huge picture in a few bytes);
// every other check on the header is done before.
void PrepareSurface(TRowSurface& bitmap, const Layout& layout, const DibHeader& h, TPalette palette,
                    std::uint64_t fileBytes) {
    if (!PictureSizeAllowed(static_cast<std::uint64_t>(h.width), static_cast<std::uint64_t>(h.height), fileBytes))
        Invalid();
    bitmap.Reshape(h.width, h.height, layout.format, std::move(palette));
}

// Converts stored rows of uncompressed pixels into surface rows.
class RowDecoder {
public:
    RowDecoder(const DibHeader& h, const Layout& layout) : header_(h), layout_(layout) {
        if (layout.mode != RowMode::Copy && layout.mode != RowMode::Copy15) {
            // With alpha, 5-5-5 and 5-6-5 colours come out as they do without it.
            const bool repeat = layout.mode == RowMode::Fields16Alpha && (Is555(h.masks) || Is565(h.masks));
            channels_ = {Channel(h.masks[0], repeat), Channel(h.masks[1], repeat), Channel(h.masks[2], repeat),
                         Channel(h.masks[3])};
            scratch_.resize(static_cast<std::size_t>(h.Stride()));
        }
    }

    // Where the next stored row is to be put: the surface row itself when the layouts match.
    std::uint8_t* Target(TRowSurface& bitmap, int y) { return scratch_.empty() ? bitmap.Row(y).data() : scratch_.data(); }

    // Finishes surface row y after its stored bytes were put where Target said.
    void Finish(TRowSurface& bitmap, int y) const {
        const int w = header_.width;
        switch (layout_.mode) {
        case RowMode::Copy: break;
        case RowMode::Copy15: {
            std::uint8_t* row = bitmap.Row(y).data();
            for (int x = 0; x < w; ++x) row[2 * x + 1] &= 0x7F;
            break;
        }
        case RowMode::Fields16: SpreadFields<2, 3>(bitmap.Row(y).data(), w); break;
        case RowMode::Fields16Alpha: SpreadFields<2, 4>(bitmap.Row(y).data(), w); break;
        case RowMode::Fields32: SpreadFields<4, 4>(bitmap.Row(y).data(), w); break;
        }
    }

private:
    // Scales the bit fields of w stored pixels of InBytes bytes into blue, green, red (and
    // alpha when OutBytes is 4).
    template <std::size_t InBytes, std::size_t OutBytes>
    void SpreadFields(std::uint8_t* d, int w) const {
        const std::span<const std::uint8_t> s(scratch_);
        for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x, d += OutBytes) {
            const std::uint32_t v = InBytes == 2 ? GetU16LE(s, 2 * x) : GetU32LE(s, 4 * x);
            d[0] = channels_[2](v);
            d[1] = channels_[1](v);
            d[2] = channels_[0](v);
            if constexpr (OutBytes == 4) d[3] = channels_[3](v);
        }
    }

    const DibHeader& header_;
    Layout layout_;
    std::vector<Channel> channels_;
    std::vector<std::uint8_t> scratch_;
};

// Bytes the uncompressed pixels need; the padding of the last row may be missing.
std::uint64_t UncompressedBytes(const DibHeader& h) {
    if (h.width == 0 || h.height == 0) return 0;
    return h.Stride() * static_cast<std::uint64_t>(h.height - 1) + h.RowDataBytes();
}

// Bytes stored for file row fileRow of dataBytes (at least UncompressedBytes) of pixel data:
// the stride, the last row's padding only when present.
std::size_t StoredRowBytes(const DibHeader& h, int fileRow, std::uint64_t dataBytes) {
    const std::uint64_t stride = h.Stride();
    if (fileRow + 1 < h.height) return static_cast<std::size_t>(stride);
    return static_cast<std::size_t>(std::min(stride, dataBytes - stride * static_cast<std::uint64_t>(fileRow)));
}

// Decodes uncompressed rows from dataBytes (at least UncompressedBytes) of pixel data;
// fill(dst, n) delivers the next n bytes.
template <class Fill>
void DecodeUncompressed(TRowSurface& bitmap, const DibHeader& h, const Layout& layout, std::uint64_t dataBytes, Fill fill) {
    if (h.width == 0) return;  // rows without bytes
    RowDecoder decoder(h, layout);
    for (int fileRow = 0; fileRow < h.height; ++fileRow) {
        const int y = h.topDown ? fileRow : h.height - 1 - fileRow;
        fill(decoder.Target(bitmap, y), StoredRowBytes(h, fileRow, dataBytes));
        decoder.Finish(bitmap, y);
    }
}

// The layout of uncompressed 16-bit pixels whose alpha mask no pixel sets is that of the colour
// masks alone (an alpha never set means opaque, as for 32 bits), so such files keep their
// surface and colours. fill delivers the pixel data as for DecodeUncompressed; h loses its
// alpha mask then.
template <class Fill>
Layout WithoutUnusedAlpha16(DibHeader& h, const Layout& layout, std::uint64_t dataBytes, Fill fill) {
    if (layout.mode != RowMode::Fields16Alpha || h.width == 0) return layout;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(h.Stride()));
    const std::span<const std::uint8_t> stored(row);
    for (int fileRow = 0; fileRow < h.height; ++fileRow) {
        fill(row.data(), StoredRowBytes(h, fileRow, dataBytes));
        for (std::size_t x = 0; x < static_cast<std::size_t>(h.width); ++x)
            if (GetU16LE(stored, 2 * x) & h.masks[3]) return layout;
    }
    h.masks[3] = 0;
    return ChooseLayout(h);
}

// Run-length decoding of 8-bit (or, with rle4, 4-bit) pixels. Runs and deltas that leave the
// row or the picture are clipped; pixels never reached keep index 0. Returns the bytes used.
std::size_t DecodeRle(TRowSurface& bitmap, const DibHeader& h, std::span<const std::uint8_t> data) {
    const bool rle4 = h.compression == kRle4;
    const int w = h.width;
    if (w == 0) return 0;  // rows without bytes
    for (int y = 0; y < h.height; ++y) std::ranges::fill(bitmap.Row(y), std::uint8_t{0});

    std::size_t pos = 0;
    auto need = [&](std::size_t n) {
        if (data.size() - pos < n) Invalid();
    };
    int x = 0;
    int fileRow = 0;
    std::uint8_t* row = nullptr;
    auto selectRow = [&] {
        row = fileRow < h.height ? bitmap.Row(h.topDown ? fileRow : h.height - 1 - fileRow).data() : nullptr;
    };
    auto putNibble = [&](int px, unsigned index) {
        std::uint8_t& b = row[px >> 1];
        b = px & 1 ? static_cast<std::uint8_t>((b & 0xF0) | (index & 0x0F))
                   : static_cast<std::uint8_t>((b & 0x0F) | (index << 4));
    };

    selectRow();
    while (fileRow < h.height) {
        need(2);
        const unsigned count = data[pos];
        const unsigned value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            const int n = std::min<int>(static_cast<int>(count), w - x);
            if (rle4) {
                // The run alternates the two indices of its value byte.
                std::uint8_t pair[2];
                UnpackIndices(&data[pos - 1], 4, 0, 2, pair);
                for (int i = 0; i < n; ++i) putNibble(x + i, pair[i & 1]);
            } else if (n > 0) {
                std::memset(row + x, static_cast<int>(value), static_cast<std::size_t>(n));
            }
            x += std::max(n, 0);
            continue;
        }
        switch (value) {
        case 0:  // end of line
            x = 0;
            ++fileRow;
            selectRow();
            break;
        case 1:  // end of bitmap
            return pos;
        case 2: {  // delta
            need(2);
            x = std::min(x + data[pos], w);
            fileRow += data[pos + 1];
            pos += 2;
            selectRow();
            break;
        }
        default: {  // absolute run, padded to a 16-bit boundary
            const std::size_t bytes = rle4 ? (value + 1) / 2 : value;
            need(bytes);
            const std::uint8_t* src = data.data() + pos;
            const int n = std::min<int>(static_cast<int>(value), w - x);
            if (rle4) {
                std::uint8_t indices[255];
                UnpackIndices(src, 4, 0, static_cast<std::size_t>(std::max(n, 0)), indices);
                for (int i = 0; i < n; ++i) putNibble(x + i, indices[i]);
            } else if (n > 0) {
                std::memcpy(row + x, src, static_cast<std::size_t>(n));
            }
            x += std::max(n, 0);
            pos += std::min(bytes + (bytes & 1), data.size() - pos);
            break;
        }
        }
    }
    return pos;
}

bool IsRle(const DibHeader& h) { return h.compression == kRle8 || h.compression == kRle4; }

// Fills metadata from the header and the decoded surface; the embedded profile is read by
// profile(offset, size) when the header announces one and it lies within headerBytes, the bytes
// from the header's start to the end of the file.
template <class ReadProfile>
void FillMetadata(TPictureMetadata& metadata, const DibHeader& h, const Layout& layout, const TRowSurface& bitmap,
                  std::uint64_t headerBytes, ReadProfile profile) {
    metadata = {};
    if (h.xPelsPerMeter > 0 && h.yPelsPerMeter > 0)
        metadata.Resolution = {h.xPelsPerMeter / 100.0, h.yPelsPerMeter / 100.0, TResolutionUnit::Centimetre};
    if (layout.format == pf32bit && h.masks[3] != 0) metadata.Alpha = StoredAlphaKind(bitmap);
    if (h.profileOffset == 0 && h.profileSize == 0) return;
    if (h.profileSize == 0 || h.profileOffset < h.size ||
        std::uint64_t{h.profileOffset} + h.profileSize > headerBytes) {
        WarnDroppedPart("BMP", "colour profile");
        return;
    }
    metadata.IccProfile = profile(h.profileOffset, h.profileSize);
}

// Reads a device-independent bitmap; metadata as FillMetadata, when given.
std::size_t ReadDibWith(std::span<const std::uint8_t> dib, TRowSurface& bitmap, bool iconHeight, TPictureMetadata* metadata) {
    DibHeader h = ParseHeader(dib, iconHeight);
    std::uint64_t pos = h.size;
    if (const std::size_t maskBytes = h.MaskBytesAfterHeader()) {
        if (pos + maskBytes > dib.size()) Invalid();
        ReadTrailingMasks(h, dib.subspan(static_cast<std::size_t>(pos), maskBytes));
        pos += maskBytes;
    }
    // Here the colour table has exactly the entries the header announces.
    const std::uint64_t tableBytes = static_cast<std::uint64_t>(h.colorsUsed) * h.PaletteEntrySize();
    if (pos + tableBytes > dib.size()) Invalid();
    const auto table = dib.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(tableBytes));
    TPalette palette;
    if (h.Indexed()) {
        palette = ReadPalette(table, h.PaletteEntrySize());
        if (palette.size() > (1u << h.bitCount)) palette.resize(1u << h.bitCount);
    }
    pos += tableBytes;

    Layout layout = ChooseLayout(h);
    const auto data = dib.subspan(static_cast<std::size_t>(pos));
    if (!IsRle(h) && UncompressedBytes(h) > data.size()) Invalid();
    std::size_t scanned = 0;
    layout = WithoutUnusedAlpha16(h, layout, data.size(), [&](std::uint8_t* dst, std::size_t n) {
        std::memcpy(dst, data.data() + scanned, n);
        scanned += n;
    });
    PrepareSurface(bitmap, layout, h, std::move(palette), dib.size());

    std::size_t used = 0;
    if (IsRle(h)) {
        used = static_cast<std::size_t>(pos) + DecodeRle(bitmap, h, data);
    } else {
        std::size_t offset = 0;
        DecodeUncompressed(bitmap, h, layout, data.size(), [&](std::uint8_t* dst, std::size_t n) {
            std::memcpy(dst, data.data() + offset, n);
            offset += n;
        });
        used = static_cast<std::size_t>(pos) + offset;
    }
    if (metadata)
        FillMetadata(*metadata, h, layout, bitmap, dib.size(), [&](std::uint32_t offset, std::uint32_t size) {
            const auto profile = dib.subspan(offset, size);
            return std::vector<std::uint8_t>(profile.begin(), profile.end());
        });
    return used;
}

// Pixels per metre of a resolution (0 when none is known or it gives the aspect only).
std::uint32_t PelsPerMeter(double value, TResolutionUnit unit) {
    double perMetre = 0;
    if (unit == TResolutionUnit::Inch) perMetre = value / kMetresPerInch;
    if (unit == TResolutionUnit::Centimetre) perMetre = value * 100;
    if (!(perMetre > 0)) return 0;
    return static_cast<std::uint32_t>(std::min(perMetre + 0.5, double{std::numeric_limits<std::int32_t>::max()}));
}

} // namespace

bool HasBmpSignature(TStream& stream) {
    std::array<std::uint8_t, kFileHeaderSize + 4> head{};
    const std::int64_t start = stream.Position();
    const std::size_t got = stream.Read(head.data(), head.size());
    stream.SetPosition(start);
    if (got != head.size() || head[0] != 'B' || head[1] != 'M') return false;
    const std::uint32_t headerSize = GetU32LE(head, kFileHeaderSize);
    return headerSize == kCoreHeaderSize || (headerSize >= 16 && headerSize <= kOs2MaxHeaderSize) ||
           headerSize == kV4HeaderSize || headerSize == kV5HeaderSize;
}

void ReadBmp(TStream& stream, TRowSurface& bitmap, TPictureMetadata* metadata) {
    try {
        const std::int64_t start = stream.Position();
        const std::int64_t streamSize = stream.Size();
        if (start < 0 || streamSize < start) Invalid();
        const auto available = static_cast<std::uint64_t>(streamSize - start);

        std::array<std::uint8_t, kFileHeaderSize + 4> head{};
        if (available < head.size()) Invalid();
        stream.ReadBuffer(head.data(), head.size());
        if (head[0] != 'B' || head[1] != 'M') {
            // A packed bitmap (clipboard layout saved as is): information header, colour
            // table and pixels without the file header.
            const std::uint32_t dibHeaderSize = GetU32LE(head, 0);
            if (dibHeaderSize != kCoreHeaderSize && (dibHeaderSize < 16 || dibHeaderSize > kMaxHeaderSize)) Invalid();
            std::vector<std::uint8_t> dib(static_cast<std::size_t>(available));
            stream.Seek(start, soBeginning);
            stream.ReadBuffer(dib);
            const std::size_t used = ReadDibWith(dib, bitmap, false, metadata);
            stream.Seek(start + static_cast<std::int64_t>(used), soBeginning);
            return;
        }
        const std::uint32_t offBits = GetU32LE(head, 10);
        const std::uint32_t headerSize = GetU32LE(head, 14);
        if (headerSize < kCoreHeaderSize || headerSize > kMaxHeaderSize ||
            kFileHeaderSize + headerSize > available)
            Invalid();

        std::vector<std::uint8_t> headerBytes(headerSize);
        std::memcpy(headerBytes.data(), head.data() + kFileHeaderSize, 4);
        stream.ReadBuffer(headerBytes.data() + 4, headerSize - 4);
        DibHeader h = ParseHeader(headerBytes, false);

        std::uint64_t tableStart = kFileHeaderSize + headerSize;
        if (const std::size_t maskBytes = h.MaskBytesAfterHeader()) {
            if (tableStart + maskBytes > available) Invalid();
            std::array<std::uint8_t, 16> masks{};
            stream.ReadBuffer(masks.data(), maskBytes);
            ReadTrailingMasks(h, std::span<const std::uint8_t>(masks.data(), maskBytes));
            tableStart += maskBytes;
        }
        // Pixel data offset; 0 (written by some tools) means right after the colour table.
        std::uint64_t pixelStart = offBits;
        if (pixelStart != 0 && pixelStart < tableStart) Invalid();

        TPalette palette;
        if (h.Indexed()) {
            // Entries beyond 2^bits are never indexed; a pixel offset inside the table shortens it.
            if (pixelStart == 0) pixelStart = tableStart + static_cast<std::uint64_t>(h.colorsUsed) * h.PaletteEntrySize();
            const std::uint64_t entries = std::min<std::uint64_t>(
                {h.colorsUsed, 1u << h.bitCount, (pixelStart - tableStart) / h.PaletteEntrySize()});
            if (entries == 0) Invalid();
            const std::uint64_t tableBytes = entries * h.PaletteEntrySize();
            if (tableStart + tableBytes > available) Invalid();
            std::vector<std::uint8_t> table(static_cast<std::size_t>(tableBytes));
            stream.ReadBuffer(table);
            palette = ReadPalette(table, h.PaletteEntrySize());
        } else if (pixelStart == 0) {
            pixelStart = tableStart + static_cast<std::uint64_t>(h.colorsUsed) * h.PaletteEntrySize();
        }
        if (pixelStart > available) Invalid();
        const std::uint64_t dataBytes = available - pixelStart;

        Layout layout = ChooseLayout(h);
        if (!IsRle(h) && UncompressedBytes(h) > dataBytes) Invalid();
        stream.Seek(start + static_cast<std::int64_t>(pixelStart), soBeginning);
        layout = WithoutUnusedAlpha16(h, layout, dataBytes, [&](std::uint8_t* dst, std::size_t n) { stream.ReadBuffer(dst, n); });
        PrepareSurface(bitmap, layout, h, std::move(palette), available);
        stream.Seek(start + static_cast<std::int64_t>(pixelStart), soBeginning);

        if (IsRle(h)) {
            // The stated size bounds the data when it is plausible; otherwise the rest of the stream.
            std::uint64_t rleBytes = dataBytes;
            if (h.sizeImage != 0 && h.sizeImage < rleBytes) rleBytes = h.sizeImage;
            std::vector<std::uint8_t> rle(static_cast<std::size_t>(rleBytes));
            stream.ReadBuffer(rle);
            const std::size_t used = DecodeRle(bitmap, h, rle);
            stream.Seek(start + static_cast<std::int64_t>(pixelStart + used), soBeginning);
        } else {
            DecodeUncompressed(bitmap, h, layout, dataBytes,
                               [&](std::uint8_t* dst, std::size_t n) { stream.ReadBuffer(dst, n); });
        }
        if (metadata) {
            const std::int64_t end = stream.Position();
            const std::int64_t headerStart = start + static_cast<std::int64_t>(kFileHeaderSize);
            FillMetadata(*metadata, h, layout, bitmap, available - kFileHeaderSize,
                         [&](std::uint32_t offset, std::uint32_t size) {
                             std::vector<std::uint8_t> profile(size);
                             stream.Seek(headerStart + static_cast<std::int64_t>(offset), soBeginning);
                             stream.ReadBuffer(profile);
                             return profile;
                         });
            stream.Seek(end, soBeginning);
        }
    } catch (const EReadError&) {
        Invalid();
    }
}

std::size_t ReadDib(std::span<const std::uint8_t> dib, TRowSurface& bitmap, bool iconHeight) {
    return ReadDibWith(dib, bitmap, iconHeight, nullptr);
}

void WriteBmp(TStream& stream, const TRowSurface& bitmap, const TPictureMetadata* metadata) {
    const TPixelFormat format = bitmap.PixelFormat();
    if (format == pfCustom) throw EInvalidGraphic(kInvalidBitmap);
    const int bits = BitsPerPixel(format);
    const int width = bitmap.Width();
    const int height = bitmap.Height();

    TPalette palette;
    if (IsIndexed(format)) {
        palette = bitmap.Palette().empty() ? StandardPalette(format) : bitmap.Palette();
        if (palette.size() > (1u << bits)) palette.resize(1u << bits);
    }
    const bool masks = format == pf16bit;
    // Alpha needs the masks of a version 5 header, which viewers honour.
    const bool alpha = format == pf32bit && metadata && metadata->HasAlpha();
    const std::uint32_t headerSize = alpha ? kV5HeaderSize : kInfoHeaderSize;
    const std::uint32_t offBits =
        static_cast<std::uint32_t>(kFileHeaderSize + headerSize + (masks ? 12 : 0) + palette.size() * 4);
    const std::size_t stride = BytesPerScanline(width, format);
    const std::uint64_t imageBytes = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height);
    if (imageBytes + offBits > std::numeric_limits<std::uint32_t>::max()) throw EInvalidGraphic(kInvalidBitmap);

    std::vector<std::uint8_t> head;
    head.reserve(offBits);
    head.push_back('B');
    head.push_back('M');
    PutU32LE(head, static_cast<std::uint32_t>(offBits + imageBytes));
    PutU32LE(head, 0);
    PutU32LE(head, offBits);
    PutU32LE(head, headerSize);
    PutU32LE(head, static_cast<std::uint32_t>(width));
    PutU32LE(head, static_cast<std::uint32_t>(height));  // positive: rows stored bottom-up
    PutU16LE(head, 1);
    PutU16LE(head, static_cast<std::uint32_t>(bits));
    PutU32LE(head, masks || alpha ? kBitFields : kRgb);
    PutU32LE(head, static_cast<std::uint32_t>(imageBytes));
    const TResolution resolution = metadata && metadata->Resolution.Known() ? metadata->Resolution : TResolution{};
    PutU32LE(head, PelsPerMeter(resolution.X, resolution.Unit));  // 0: no stated resolution
    PutU32LE(head, PelsPerMeter(resolution.Y, resolution.Unit));
    // A full table is announced as 0 entries, the form every reader understands.
    PutU32LE(head, palette.size() < (1u << std::min(bits, 16)) ? static_cast<std::uint32_t>(palette.size()) : 0u);
    PutU32LE(head, 0);
    if (alpha) {
        // Red, green, blue and alpha masks of the blue, green, red, alpha bytes; sRGB colours;
        // end points, gamma and profile fields unused.
        for (const std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) PutU32LE(head, mask);
        PutU32LE(head, kColourSpaceSrgb);
        head.resize(head.size() + 36 + 12, 0);
        PutU32LE(head, kIntentImages);
        head.resize(head.size() + 12, 0);
    }
    if (masks) {
        PutU32LE(head, 0xF800);
        PutU32LE(head, 0x07E0);
        PutU32LE(head, 0x001F);
    }
    for (const TPaletteEntry& e : palette) {
        head.push_back(e.peBlue);
        head.push_back(e.peGreen);
        head.push_back(e.peRed);
        head.push_back(0);
    }
    stream.WriteBuffer(head);

    // Rows bottom-up; bits after the last pixel and the padding are written as zeros.
    const std::size_t dataBytes = bitmap.RowDataBytes();
    const unsigned tailBits = static_cast<unsigned>((static_cast<std::uint64_t>(width) * bits) % 8);
    std::vector<std::uint8_t> row(stride, 0);
    for (int y = stride ? height - 1 : -1; y >= 0; --y) {
        std::memcpy(row.data(), bitmap.Row(y).data(), dataBytes);
        if (tailBits) row[dataBytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> tailBits);
        stream.WriteBuffer(row);
    }
}

} // namespace quorvix
