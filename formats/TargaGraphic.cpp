#include "formats/TargaGraphic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "formats/RunLengthDecoders.h"
#include "platform/ByteOrder.h"
#include "platform/PictureSize.h"

namespace quorvix {
namespace {

constexpr const char* kLabel = "TGA";
constexpr std::size_t kHeaderSize = 18;
constexpr std::uint8_t kTopDown = 0x20;  // descriptor bit 5: rows stored from the top
constexpr std::uint8_t kAlphaBits = 0x0F;  // descriptor bits 0-3: alpha (attribute) bits a pixel
// TGA 2.0 footer: offset of the extension area, of the developer directory, then the signature.
constexpr std::size_t kFooterSize = 26;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";  // with its NUL: 18 bytes at offset 8
constexpr std::size_t kExtensionSize = 495;
constexpr std::size_t kAttributesTypeAt = 494;  // in the extension area

struct TargaHeader {
    std::uint8_t IdLength = 0;
    std::uint8_t ColorMapType = 0;
    std::uint8_t ImageType = 0;
    std::uint16_t ColorMapLength = 0;
    std::uint8_t ColorMapEntrySize = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t PixelDepth = 0;
    std::uint8_t Descriptor = 0;

    bool RunLength() const { return ImageType >= 9 && ImageType <= 11; }
    bool Gray() const { return ImageType == 3 || ImageType == 11; }
    // 16-bit grey pixels are a grey byte followed by an alpha byte.
    bool GrayAlpha() const { return Gray() && PixelDepth == 16; }
    bool ColorMapped() const { return ImageType == 1 || ImageType == 9; }
    bool HasImageData() const { return (ImageType >= 1 && ImageType <= 3) || RunLength(); }
    // Bytes of one map entry; 15-bit entries take two bytes like 16-bit ones.
    std::size_t MapEntryBytes() const { return (ColorMapEntrySize + 7u) / 8u; }
};

TargaHeader ParseHeader(const std::array<std::uint8_t, kHeaderSize>& b) {
    TargaHeader h;
    h.IdLength = b[0];
    h.ColorMapType = b[1];
    h.ImageType = b[2];
    h.ColorMapLength = GetU16LE(b, 5);
    h.ColorMapEntrySize = b[7];
    h.Width = GetU16LE(b, 12);
    h.Height = GetU16LE(b, 14);
    h.PixelDepth = b[16];
    h.Descriptor = b[17];
    return h;
}

bool ValidDepth(unsigned depth) { return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32; }

unsigned PixelBytes(unsigned depth) { return (depth + 1) / 8; }

[[noreturn]] void ShortRead() { LoadFailedFmt(SStreamReadError, {kLabel}); }

TargaHeader ReadHeader(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes;
    stream.ReadBuffer(bytes.data(), bytes.size(), ShortRead);
    return ParseHeader(bytes);
}

// How the alpha bits of the pixels are to be read.
enum class AlphaUse { None, Straight, Premultiplied };

// The TGA 2.0 extension area's attributes type (0 no alpha, 1 and 2 undefined data, 3 alpha,
// 4 premultiplied alpha); -1 when the file has no footer or extension area. The stream's
// position is kept.
int AttributesType(TStream& stream, std::int64_t start) {
    const std::int64_t size = stream.Size(), position = stream.Position();
    if (size - start < static_cast<std::int64_t>(kHeaderSize + kFooterSize)) return -1;
    std::array<std::uint8_t, kFooterSize> footer{};
    stream.SetPosition(size - static_cast<std::int64_t>(kFooterSize));
    stream.ReadBuffer(footer.data(), footer.size());
    int type = -1;
    const std::uint64_t extension = GetU32LE(footer, 0);
    if (std::memcmp(footer.data() + 8, kFooterSignature, sizeof kFooterSignature) == 0 && extension >= kHeaderSize &&
        extension + kExtensionSize <= static_cast<std::uint64_t>(size - start - static_cast<std::int64_t>(kFooterSize))) {
        std::array<std::uint8_t, 2> length{};
        stream.SetPosition(start + static_cast<std::int64_t>(extension));
        stream.ReadBuffer(length.data(), length.size());
        if (GetU16LE(length, 0) >= kExtensionSize) {
            stream.SetPosition(start + static_cast<std::int64_t>(extension + kAttributesTypeAt));
            type = stream.ReadByte();
        }
    }
    stream.SetPosition(position);
    return type;
}

// Pixels with alpha bits hold alpha unless the extension area says their bits are something else.
// Only 16- and 32-bit pixels have room for them; a descriptor claiming alpha bits for other depths
// is ignored.
AlphaUse AlphaUseOf(const TargaHeader& h, int attributesType) {
    if ((h.Descriptor & kAlphaBits) == 0 || (h.PixelDepth != 16 && h.PixelDepth != 32)) return AlphaUse::None;
    if (attributesType >= 0 && attributesType <= 2) return AlphaUse::None;
    return attributesType == 4 ? AlphaUse::Premultiplied : AlphaUse::Straight;
}

// 5-5-5 pixels with their top bit as alpha (blue lowest) as 32-bit pixels.
void ExpandAlpha16(const std::uint8_t* pixels, std::uint8_t* bgra, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x, pixels += 2, bgra += 4) {
        const unsigned v = pixels[0] | pixels[1] << 8;
        const unsigned b = v & 0x1F, g = v >> 5 & 0x1F, r = v >> 10 & 0x1F;
        bgra[0] = static_cast<std::uint8_t>(b << 3 | b >> 2);
        bgra[1] = static_cast<std::uint8_t>(g << 3 | g >> 2);
        bgra[2] = static_cast<std::uint8_t>(r << 3 | r >> 2);
        bgra[3] = v & 0x8000 ? 255 : 0;
    }
}

// Grey and alpha byte pairs as 32-bit pixels: grey in blue, green and red, alpha in the fourth byte.
void ExpandGrayAlpha(const std::uint8_t* pairs, std::uint8_t* bgra, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x, pairs += 2, bgra += 4) {
        bgra[0] = bgra[1] = bgra[2] = pairs[0];
        bgra[3] = pairs[1];
    }
}

// Palette of 15- or 16-bit map entries: 5 bits each of red, green and blue, blue lowest.
TPalette PaletteFrom16BitEntries(std::span<const std::uint8_t> map) {
    const std::size_t n = std::min<std::size_t>(map.size() / 2, 256);
    TPalette palette(n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned v = GetU16LE(map, 2 * i);
        palette[i] = {static_cast<std::uint8_t>(((v >> 10) & 0x1F) << 3), static_cast<std::uint8_t>(((v >> 5) & 0x1F) << 3),
                      static_cast<std::uint8_t>((v & 0x1F) << 3), 0};
    }
    return palette;
}

} // namespace

const TGraphicClass& TTargaGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TTargaGraphic", &CreateGraphic<TTargaGraphic>,
                                            &TRoridedUvGraphic::StaticClass(), &TTargaGraphic::CanLoadStream};
    return graphicClass;
}

bool TTargaGraphic::CanLoadStream(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes;
    if (!PeekHeader(stream, bytes, bytes.size())) return false;
    const TargaHeader h = ParseHeader(bytes);
    const bool knownType = h.ImageType <= 3 || h.RunLength();
    // Without a colour map the map fields carry nothing (writers commonly leave them 0).
    const bool mapOk = h.ColorMapType == 0 || (h.ColorMapType == 1 && (h.ColorMapEntrySize == 15 ||
                                                                        h.ColorMapEntrySize == 16 ||
                                                                        h.ColorMapEntrySize == 24 ||
                                                                        h.ColorMapEntrySize == 32));
    return knownType && mapOk && ValidDepth(h.PixelDepth);
}

bool TTargaGraphic::ReadProperties(TStream& stream, int imageIndex) {
    TRoridedUvGraphic::ReadProperties(stream, imageIndex);
    const TargaHeader h = ReadHeader(stream);
    auto& p = Properties;
    p.ImageWidth = h.Width;
    p.ImageHeight = h.Height;
    p.SampleBits = 8;
    switch (h.PixelDepth) {
    case 8:
        p.PixelScheme = h.Gray() ? schGray : schIndexed;
        p.SampleCount = 1;
        break;
    case 15:
    case 16:
        if (h.GrayAlpha()) {
            p.PixelScheme = schGrayAlpha;
            p.SampleCount = 2;
            break;
        }
        p.PixelScheme = schRGB;
        p.SampleBits = 5;
        p.SampleCount = 3;
        break;
    case 24:
        p.PixelScheme = schRGB;
        p.SampleCount = 3;
        break;
    case 32:
        p.PixelScheme = schRGBA;
        p.SampleCount = 4;
        break;
    default:
        break;
    }
    p.PixelBits = static_cast<std::uint8_t>(p.SampleCount * p.SampleBits);
    p.CompressionKind = h.RunLength() ? cmpRLE : cmpNone;
    return true;
}

void TTargaGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    ReadProperties(stream, 0);
    stream.SetPosition(StartPosition);
    ProgressArea = Rect(0, 0, Properties.ImageWidth, 1);
    StartStage(SPreparing);

    const TargaHeader h = ReadHeader(stream);
    if (!h.HasImageData() || !ValidDepth(h.PixelDepth)) LoadFailedFmt(SInvalidImage, {kLabel});
    const bool topDown = (h.Descriptor & kTopDown) != 0;
    const AlphaUse alphaUse = AlphaUseOf(h, AttributesType(stream, StartPosition));
    // 16-bit colour pixels with an alpha bit are widened to 32 bits to keep it.
    const bool alpha16 = alphaUse != AlphaUse::None && h.PixelDepth == 16 && !h.Gray();
    stream.Seek(h.IdLength, soCurrent);

    TColorManager& cm = *SampleConverter;
    cm.SetSourceSampleCount(Properties.SampleCount);
    cm.SetTargetSampleCount(Properties.SampleCount);
    cm.SetSourceScheme(Properties.PixelScheme);
    cm.SetInputOptions(0);
    cm.SetTargetScheme(schBGR);
    cm.SetSourceSampleBits(Properties.SampleBits);
    cm.SetTargetSampleBits(Properties.SampleBits);
    SetPixelFormat(h.GrayAlpha() || alpha16 ? pf32bit : cm.PixelFormatOf(cmTarget));

    if (h.ColorMapType == 1) {
        const std::size_t mapBytes = h.MapEntryBytes() * h.ColorMapLength;
        if (BytesLeft(stream) < mapBytes) LoadFailedFmt(SStreamReadError, {kLabel});
        std::vector<std::uint8_t> map(mapBytes);
        stream.ReadBuffer(map.data(), map.size(), ShortRead);
        if (!h.Gray()) {
            switch (h.ColorMapEntrySize) {
            case 15:
            case 16: SetPalette(PaletteFrom16BitEntries(map)); break;
            case 24: SetPalette(cm.CreateColourPalette(map, plInterleaved8, h.ColorMapLength, true)); break;
            case 32: SetPalette(cm.CreateColourPalette(map, plInterleaved8Quad, h.ColorMapLength, true)); break;
            default:
                if (h.ColorMapped()) LoadFailedFmt(SInvalidPalette, {kLabel});
                break;
            }
        }
    }
    if (h.Gray() && !h.GrayAlpha()) SetPalette(cm.CreateGrayPalette(false));

    // Refuse sizes that the file cannot hold before any memory is taken for them: plain data
    // needs every byte, run-length data at least one packet per 128 pixels.
    const unsigned p = PixelBytes(h.PixelDepth);
    const std::size_t width = h.Width, height = h.Height;
    const std::size_t rowBytes = width * p;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    const std::uint64_t needed = h.RunLength() ? (pixels + 127) / 128 * (1 + p) : pixels * p;
    if (BytesLeft(stream) < needed)
        LoadFailedFmt(SStreamReadError, {kLabel});
    if (!PictureSizeAllowed(width, height, BytesLeft(stream)))
        LoadFailedFmt(SInvalidImage, {kLabel});
    SetSize(static_cast<int>(width), static_cast<int>(height));

    EndStage();
    StartStage(STransfering);
    const int rows = static_cast<int>(height);
    auto scanLineOf = [&](int fileRow) { return ScanLine(topDown ? fileRow : rows - 1 - fileRow); };
    // Rows whose stored layout differs from the surface's are staged and expanded.
    std::vector<std::uint8_t> staged(h.GrayAlpha() || alpha16 ? rowBytes : 0);
    auto rowTarget = [&](int fileRow) { return staged.empty() ? scanLineOf(fileRow) : staged.data(); };
    auto finishRow = [&](int fileRow) {
        if (alpha16)
            ExpandAlpha16(staged.data(), scanLineOf(fileRow), width);
        else if (!staged.empty())
            ExpandGrayAlpha(staged.data(), scanLineOf(fileRow), width);
        RowDone(fileRow, rows);
    };

    if (!h.RunLength()) {
        for (int r = 0; r < rows; ++r) {
            stream.ReadBuffer(rowTarget(r), rowBytes, ShortRead);
            finishRow(r);
        }
    } else if (rows > 0 && width > 0) {
        // Packets are decoded from a buffer refilled from the stream; a packet may continue
        // into the next row.
        TTargaRLEDecoder decoder(h.PixelDepth);
        std::vector<std::uint8_t> buffer(std::max<std::size_t>(1 << 18, 2 * rowBytes));
        std::size_t begin = 0, end = 0;
        for (int r = 0; r < rows; ++r) {
            std::uint8_t* line = rowTarget(r);
            std::size_t done = 0;
            while (done < width) {
                std::span<const std::uint8_t> packed(buffer.data() + begin, end - begin);
                std::span<std::uint8_t> target(line + done * p, (width - done) * p);
                decoder.Decode(packed, target, packed.size(), width - done);
                begin = static_cast<std::size_t>(packed.data() - buffer.data());
                done += decoder.PixelsDecoded();
                if (done == width) break;
                // Out of packets: keep the unfinished tail and read more.
                std::memmove(buffer.data(), buffer.data() + begin, end - begin);
                end -= begin;
                begin = 0;
                const std::size_t got = stream.Read(buffer.data() + end, buffer.size() - end);
                if (got == 0) LoadFailedFmt(SStreamReadError, {kLabel});
                end += got;
            }
            finishRow(r);
        }
        // Leave the stream just behind the packets used.
        stream.Seek(-static_cast<std::int64_t>(end - begin), soCurrent);
    }
    if (alphaUse != AlphaUse::None) {
        Metadata().Alpha = StoredAlphaKind(*this);
        Metadata().AssociatedAlpha = alphaUse == AlphaUse::Premultiplied && Metadata().HasAlpha();
    }
    EndStage();
}

void TTargaGraphic::SaveToStream(TStream& stream) {
    ProgressArea = Rect(0, 0, Width(), 1);
    StartStage(SPreparing);
    if (Empty()) {
        EndStage();
        return;
    }
    if (Width() > 0xFFFF || Height() > 0xFFFF)
        LoadFailed(STargaTooLarge);

    const TPixelFormat format = PixelFormat();
    unsigned p;
    switch (format) {
    case pf1bit:
    case pf4bit:
    case pf8bit: p = 1; break;
    case pf15bit:
    case pf16bit: p = 2; break;
    case pf24bit: p = 3; break;
    default: p = 4; break;
    }

    std::array<std::uint8_t, kHeaderSize> header{};
    header[1] = p == 1 ? 1 : 0;
    header[2] = p == 1 ? 9 : 10;
    SetU16LE(header, 5, 256);
    header[7] = 24;
    SetU16LE(header, 12, static_cast<std::uint32_t>(Width()));
    SetU16LE(header, 14, static_cast<std::uint32_t>(Height()));
    header[16] = static_cast<std::uint8_t>(p * 8);
    header[17] = kTopDown;  // rows are written from the top
    stream.WriteBuffer(header.data(), header.size());

    if (p == 1) {
        std::array<std::uint8_t, 256 * 3> map{};
        const TPalette& palette = Palette();
        for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
            map[3 * i] = palette[i].peBlue;
            map[3 * i + 1] = palette[i].peGreen;
            map[3 * i + 2] = palette[i].peRed;
        }
        stream.WriteBuffer(map.data(), map.size());
    }

    EndStage();
    StartStage(STransfering);
    const std::size_t width = static_cast<std::size_t>(Width());
    const std::size_t rowBytes = width * p;
    TTargaRLEDecoder encoder(p * 8);
    std::vector<std::uint8_t> packed(2 * rowBytes);
    // Rows whose surface layout differs from Targa's are converted first: packed indexes are
    // spread to one byte each, 5-6-5 pixels become 5-5-5.
    std::vector<std::uint8_t> converted(format == pf1bit || format == pf4bit || format == pf16bit ? rowBytes : 0);
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* line = ScanLine(y);
        if (format == pf1bit || format == pf4bit) {
            UnpackIndices(line, format == pf1bit ? 1 : 4, 0, width, converted.data());
            line = converted.data();
        } else if (format == pf16bit) {
            const std::span<const std::uint8_t> source(line, rowBytes);
            for (std::size_t x = 0; x < width; ++x) {
                const unsigned v = GetU16LE(source, 2 * x);
                SetU16LE(converted, 2 * x, ((v & 0xFFC0u) >> 1) | (v & 0x1Fu));
            }
            line = converted.data();
        }
        std::size_t stored = 0;
        encoder.Encode({line, rowBytes}, packed, width, stored);
        stream.WriteBuffer(packed.data(), stored);
        RowDone(y, Height(), 0);
    }
    EndStage();
}

} // namespace quorvix
