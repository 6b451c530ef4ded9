/*
 * Reads PCX and SCR pictures: a 128-byte header, run-length or raw plane data, and for 8-bit files
 * a 769-byte palette block at the end of the file. LoadFromStream first runs ReadProperties,
 * rewinds to StartPosition and reads the header again. It then picks the pixel format and palette,
 * reads all pixel data at once and decodes it, and converts each complete row through
 * SampleConverter. Four one-bit planes are merged by CombineFourPlanes instead of the converter.
 * Rows the data cannot fill and a lost 256-colour palette end in one damaged-data warning.
 */
#include "formats/PcxGraphic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "formats/RunLengthDecoders.h"
#include "platform/ByteOrder.h"
#include "platform/Palettes.h"
#include "platform/PictureSize.h"

namespace quorvix {
namespace {

constexpr const char* kFormatLabel = "PCX or SCR";  // in "Invalid or unexpected ... image format."
constexpr const char* kLabel = "PCX";
constexpr std::size_t kHeaderSize = 128;
constexpr std::uint8_t kManufacturerPCX = 10;
constexpr std::uint8_t kManufacturerScreen = 205;
// An 8-bit file ends with the marker byte 12 and 256 red, green, blue entries.
constexpr std::int64_t kPaletteBlockSize = 769;
constexpr std::uint8_t kPaletteMarker = 12;
// The most bytes one packed byte pair can stand for (a run of 63).
constexpr std::uint64_t kMaxExpansion = 32;

// The fields of the 128-byte header, read little-endian by ParseHeader.
struct PcxHeader {
    std::uint8_t Manufacturer = 0;
    std::uint8_t Version = 0;
    std::uint8_t Encoding = 0;
    std::uint8_t BitsPerPixel = 0;
    std::uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    std::uint16_t HorzResolution = 0, VertResolution = 0;
    std::array<std::uint8_t, 48> Palette16{};
    std::uint8_t Planes = 0;
    std::uint16_t BytesPerLine = 0;
    std::uint16_t PaletteInfo = 0;

    bool KnownManufacturer() const { return Manufacturer == kManufacturerPCX || Manufacturer == kManufacturerScreen; }
    // Bounds are inclusive: XMin 0 and XMax 639 give 640; an XMax below XMin gives 0 or less,
    // which LoadFromStream refuses.
    int Width() const { return XMax - XMin + 1; }
    int Height() const { return YMax - YMin + 1; }
    bool GrayPalette() const { return PaletteInfo == 2; }
    // The layouts this reader converts.
    bool SupportedLayout() const {
        // Accepted: one plane of 1, 2, 4 or 8 bits, four planes of 1 bit, or three planes of 8
        // bits.
        if (Planes == 1) return BitsPerPixel == 1 || BitsPerPixel == 2 || BitsPerPixel == 4 || BitsPerPixel == 8;
        return (Planes == 4 && BitsPerPixel == 1) || (Planes == 3 && BitsPerPixel == 8);
    }
};

PcxHeader ParseHeader(const std::array<std::uint8_t, kHeaderSize>& b) {
    PcxHeader h;
    h.Manufacturer = b[0];
    h.Version = b[1];
    h.Encoding = b[2];
    h.BitsPerPixel = b[3];
    h.XMin = GetU16LE(b, 4);
    h.YMin = GetU16LE(b, 6);
    h.XMax = GetU16LE(b, 8);
    h.YMax = GetU16LE(b, 10);
    h.HorzResolution = GetU16LE(b, 12);
    h.VertResolution = GetU16LE(b, 14);
    // Bytes 16 to 63 hold 16 red, green, blue entries; byte 64 is not read.
    std::copy(b.begin() + 16, b.begin() + 64, h.Palette16.begin());
    h.Planes = b[65];
    h.BytesPerLine = GetU16LE(b, 66);
    h.PaletteInfo = GetU16LE(b, 68);
    return h;
}

// Passed to ReadBuffer so a short read raises the read error naming PCX.
[[noreturn]] void ShortRead() { LoadFailedFmt(SStreamReadError, {kLabel}); }

PcxHeader ReadHeader(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes;
    stream.ReadBuffer(bytes.data(), bytes.size(), ShortRead);
    return ParseHeader(bytes);
}

// Four planes of one bit to 4-bit indices, two pixels a byte, first pixel in the high nibble:
// plane p gives bit p of each index. spread[b] holds the 8 bits of b as the low bits of 8
// nibbles, in the order they are stored (pixel 0 in the high nibble of byte 0).
void CombineFourPlanes(const std::uint8_t* row, std::size_t planeBytes, std::uint8_t* target, std::size_t width) {
    // Built once. For byte b, entry j takes bit 7 - 2j to bit 4 and bit 6 - 2j to bit 0, the two
    // pixels of output byte j. Example: b = 0x80 gives entry 0 = 0x10 and the rest 0.
    static const auto spread = [] {
        std::array<std::array<std::uint8_t, 4>, 256> table{};
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned j = 0; j < 4; ++j)
                table[b][j] = static_cast<std::uint8_t>(((b >> (7 - 2 * j)) & 1u) << 4 | ((b >> (6 - 2 * j)) & 1u));
        return table;
    }();
    const std::uint8_t* planes[4] = {row, row + planeBytes, row + 2 * planeBytes, row + 3 * planeBytes};
    const std::size_t outBytes = (4 * width + 7) / 8;
    // Each plane byte covers 8 pixels and so yields 4 output bytes; outBytes stops the last group
    // early, e.g. width 5 needs (20 + 7) / 8 = 3 bytes.
    for (std::size_t i = 0, o = 0; o < outBytes; ++i) {
        const auto& s0 = spread[planes[0][i]];
        const auto& s1 = spread[planes[1][i]];
        const auto& s2 = spread[planes[2][i]];
        const auto& s3 = spread[planes[3][i]];
        for (unsigned j = 0; j < 4 && o < outBytes; ++j, ++o)
            target[o] = static_cast<std::uint8_t>(s0[j] | s1[j] << 1 | s2[j] << 2 | s3[j] << 3);
    }
}

} // namespace

const TGraphicClass& TPCXGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TPCXGraphic", &CreateGraphic<TPCXGraphic>, &TRoridedUvGraphic::StaticClass(),
                                            &TPCXGraphic::CanLoadStream};
    return graphicClass;
}

bool TPCXGraphic::CanLoadStream(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes;
    if (!PeekHeader(stream, bytes, bytes.size())) return false;
    const PcxHeader h = ParseHeader(bytes);
    // Only versions 0, 2, 3 and 5 with encoding 0 (raw) or 1 (run-length) are claimed.
    const bool knownVersion = h.Version == 0 || h.Version == 2 || h.Version == 3 || h.Version == 5;
    return h.KnownManufacturer() && knownVersion && h.Encoding <= 1;
}

bool TPCXGraphic::ReadProperties(TStream& stream, int imageIndex) {
    TRoridedUvGraphic::ReadProperties(stream, imageIndex);
    const PcxHeader h = ReadHeader(stream);
    if (!h.KnownManufacturer()) return false;
    auto& p = Properties;
    p.ImageWidth = h.Width();
    p.ImageHeight = h.Height();
    p.SampleCount = h.Planes;
    p.SampleBits = h.BitsPerPixel;
    // Four 1-bit planes give 4 bits and stay indexed; three 8-bit planes give 24 and become RGB.
    p.PixelBits = static_cast<std::uint8_t>(h.Planes * h.BitsPerPixel);
    p.PixelScheme = p.PixelBits > 8 ? schRGB : schIndexed;
    p.CompressionKind = h.Encoding == 1 ? cmpRLE : cmpNone;
    p.HorzResolution = h.HorzResolution;
    p.VertResolution = h.VertResolution;
    return true;
}

void TPCXGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    // A header with an unknown manufacturer returns with nothing loaded instead of raising.
    if (!ReadProperties(stream, 0)) return;
    stream.SetPosition(StartPosition);
    ProgressArea = Rect(0, 0, Properties.ImageWidth, 1);
    StartStage(SPreparing);

    const PcxHeader h = ReadHeader(stream);
    if (!h.KnownManufacturer() || h.Width() <= 0 || h.Height() <= 0) LoadFailedFmt(SInvalidImage, {kFormatLabel});
    if (!h.SupportedLayout()) LoadFailedFmt(SInvalidColorFormat, {kLabel});
    const std::size_t width = static_cast<std::size_t>(h.Width());
    const std::size_t height = static_cast<std::size_t>(h.Height());
    // Every plane of a row must hold the row's pixels.
    if (h.BytesPerLine < (width * h.BitsPerPixel + 7) / 8) LoadFailedFmt(SInvalidImage, {kFormatLabel});

    const bool fourPlanes = h.Planes == 4;
    TColorManager& cm = *SampleConverter;
    cm.SetInputOptions(0);
    cm.SetSourceScheme(Properties.PixelScheme);
    cm.SetSourceSampleBits(h.BitsPerPixel);
    cm.SetSourceSampleCount(h.Planes);
    cm.SetTargetScheme(Properties.PixelScheme == schIndexed ? schIndexed : schBGR);
    // Only one plane of 2 bits has PixelBits 2; its indices are widened to 4 bits.
    cm.SetTargetSampleBits(Properties.PixelBits == 2 ? 4 : h.BitsPerPixel);
    cm.SetTargetSampleCount(h.Planes);
    // Four planes are merged by CombineFourPlanes, not the converter, so the 4-bit format is set
    // directly.
    const TPixelFormat format = fourPlanes ? pf4bit : cm.PixelFormatOf(cmTarget);
    SetPixelFormat(format);

    const std::int64_t dataStart = StartPosition + static_cast<std::int64_t>(kHeaderSize);
    // Kept no lower than dataStart, so dataBytes below cannot go negative.
    std::int64_t dataEnd = std::max(stream.Size(), dataStart);
    // A 256-colour file of version 5 without its palette block was cut short: its colours are lost.
    bool paletteLost = false;
    if (format != pf24bit) {
        // Version 3 files get the fixed 16-colour VGA palette for 4-bit and 8-bit alike; an 8-bit
        // one keeps it even when a palette block follows.
        if (h.Version == 3 && format != pf1bit) {
            SetPalette(Vga16Palette());
        } else if (format == pf1bit) {
            SetPalette(cm.CreateGrayPalette(false));
        } else if (format == pf4bit) {
            // A PaletteInfo of 2 gives grey levels, otherwise the 16 entries from the header.
            SetPalette(h.GrayPalette() ? cm.CreateGrayPalette(false)
                                       : cm.CreateColourPalette(h.Palette16, plInterleaved8, 16, false));
        }
        if (format == pf8bit) {
            // The palette block at the end of the file; the pixel data stops in front of it.
            std::array<std::uint8_t, kPaletteBlockSize> block{};
            bool marked = false;
            // Looked for only when the file has room for the block after the header.
            if (dataEnd - dataStart >= kPaletteBlockSize) {
                stream.SetPosition(dataEnd - kPaletteBlockSize);
                // A short read or any first byte other than the marker leaves the block unmarked.
                marked = stream.Read(block.data(), block.size()) == block.size() && block[0] == kPaletteMarker;
            }
            if (marked) {
                // The block is cut off so its bytes are not decoded as pixels.
                dataEnd -= kPaletteBlockSize;
                if (h.Version != 3)
                    SetPalette(cm.CreateColourPalette(std::span(block).subspan(1), plInterleaved8, 256, false));
            } else if (h.Version != 3 && h.GrayPalette()) {
                SetPalette(cm.CreateGrayPalette(false));
            } else {
                // Versions other than 5 raise no warning here.
                paletteLost = h.Version == 5;
            }
        }
    }

    const std::uint64_t dataBytes = static_cast<std::uint64_t>(dataEnd - dataStart);
    // The size policy is asked with the bytes from the picture's start to the file end, clamped at
    // 0.
    if (!PictureSizeAllowed(width, height, static_cast<std::uint64_t>(std::max<std::int64_t>(stream.Size() - StartPosition, 0))))
        LoadFailedFmt(SInvalidImage, {kFormatLabel});
    SetSize(static_cast<int>(width), static_cast<int>(height));
    // Dots per inch, when the writer filled them in.
    if (h.HorzResolution > 0 && h.VertResolution > 0)
        Metadata().Resolution = {static_cast<double>(h.HorzResolution), static_cast<double>(h.VertResolution),
                                  TResolutionUnit::Inch};

    // The pixel data as the rows need it: row n at n x rowBytes. Packed data is decoded in one
    // piece, into no more than it can stand for.
    const std::size_t rowBytes = std::size_t{h.Planes} * h.BytesPerLine;
    // Kept in 64 bits so the product of row bytes and height cannot wrap before it is compared.
    const std::uint64_t pictureBytes = static_cast<std::uint64_t>(rowBytes) * height;
    std::vector<std::uint8_t> data;
    stream.SetPosition(dataStart);
    if (Properties.CompressionKind == cmpRLE) {
        std::vector<std::uint8_t> packed(static_cast<std::size_t>(dataBytes));
        stream.ReadBuffer(packed.data(), packed.size(), ShortRead);
        // Example: 1,000 packed bytes give at most 32,000 bytes, even if the header claims more.
        data.resize(static_cast<std::size_t>(std::min(pictureBytes, dataBytes * kMaxExpansion)));
        TPCXRLEDecoder decoder;
        std::span<const std::uint8_t> source(packed);
        std::span<std::uint8_t> target(data);
        decoder.Decode(source, target, packed.size(), data.size());
        // Shrunk to what the decoder wrote, so only rows it filled count as complete.
        data.resize(decoder.BytesDecoded());
    } else {
        // Raw data takes no more than the picture needs; trailing bytes are left unread.
        data.resize(static_cast<std::size_t>(std::min(pictureBytes, dataBytes)));
        stream.ReadBuffer(data.data(), data.size(), ShortRead);
    }

    EndStage();
    StartStage(STransfering);
    // Rows the data does not hold in full stay as the fresh surface painted them.
    const std::size_t completeRows = std::min(height, data.size() / rowBytes);
    const std::size_t planeBytes = h.BytesPerLine;
    for (std::size_t y = 0; y < completeRows; ++y) {
        const std::uint8_t* row = data.data() + y * rowBytes;
        std::uint8_t* line = ScanLine(static_cast<int>(y));
        if (fourPlanes) {
            CombineFourPlanes(row, planeBytes, line, width);
        } else if (format == pf24bit) {
            // The three 8-bit planes follow one another within the row, planeBytes apart, in the
            // order the RGB source scheme reads them.
            const std::uint8_t* planes[3] = {row, row + planeBytes, row + 2 * planeBytes};
            cm.ConvertRow(planes, line, static_cast<std::uint32_t>(width));
        } else {
            const std::uint8_t* planes[1] = {row};
            cm.ConvertRow(planes, line, static_cast<std::uint32_t>(width));
        }
        RowDone(static_cast<int>(y), static_cast<int>(height));
    }
    // One warning covers both short data and a lost palette.
    if (completeRows < height || paletteLost) WarnDamagedData(kLabel);
    EndStage();
}

} // namespace quorvix
