#include "formats/PaintShopProGraphic.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "formats/RunLengthDecoders.h"
#include "formats/tiff/LZ77Decoder.h"
#include "platform/ByteOrder.h"
#include "platform/PictureSize.h"

namespace quorvix {
namespace {

constexpr const char* kLabel = "PSP";
constexpr std::size_t kFileHeaderSize = 36;
constexpr std::string_view kSignature = "Paint Shop Pro Image File";
constexpr std::size_t kAttributesSize = 42;
constexpr std::size_t kMaxPaletteEntries = 256;

enum BlockType : std::uint16_t { kImageAttributes = 0, kColourPalette = 2, kLayerStart = 3, kLayer = 4 };
enum ChannelType : std::uint16_t { kComposite = 0, kRed = 1, kGreen = 2, kBlue = 3 };

bool SignatureMatches(std::span<const std::uint8_t> header) {
    for (std::size_t i = 0; i < kSignature.size(); ++i)
        if (std::toupper(header[i]) != std::toupper(static_cast<unsigned char>(kSignature[i]))) return false;
    return true;
}


struct BlockHeader {
    std::uint16_t Type = 0;
    std::uint32_t TotalLength = 0;
    std::int64_t DataStart = 0;  // stream position of the block's data
    std::int64_t End() const { return DataStart + TotalLength; }
};

// Block headers: "~" and three more signature bytes, the type, in version 3 the initial data
// length, and the total data length. Nothing when the stream ends or the block does not begin
// with "~".
std::optional<BlockHeader> ReadBlockHeader(TStream& stream, unsigned version) {
    std::array<std::uint8_t, 14> b{};
    const std::size_t size = version == 3 ? 14 : 10;
    if (stream.Read(b.data(), size) != size || b[0] != '~') return std::nullopt;
    BlockHeader h;
    h.Type = GetU16LE(b, 4);
    h.TotalLength = GetU32LE(b, version == 3 ? 10 : 6);
    h.DataStart = stream.Position();
    return h;
}

// Version 4 and later begin most block data with the length of its leading part.
void SkipLeadingLength(TStream& stream, unsigned version) {
    if (version >= 4) stream.ReadDWordLE();
}

struct Attributes {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    double Resolution = 0;
    std::uint8_t Metric = 0;
    std::uint16_t Compression = 0;
    std::uint16_t BitDepth = 0;
    bool Grey = false;
};

// The header and the first block, the general image attributes; the stream is left at the end
// of that block. Nothing when the header is not a Paint Shop Pro header.
std::optional<Attributes> ReadAttributes(TStream& stream, unsigned& version) {
    std::array<std::uint8_t, kFileHeaderSize> header;
    stream.ReadBuffer(header.data(), header.size());
    version = GetU16LE(header, 32);
    if (!SignatureMatches(header)) return std::nullopt;
    const std::optional<BlockHeader> block = ReadBlockHeader(stream, version);
    if (!block) throw EReadError();
    SkipLeadingLength(stream, version);
    std::array<std::uint8_t, kAttributesSize> b;
    stream.ReadBuffer(b.data(), b.size());
    stream.SetPosition(block->End());
    Attributes a;
    a.Width = GetI32LE(b, 0);
    a.Height = GetI32LE(b, 4);
    a.Resolution = std::bit_cast<double>(static_cast<std::uint64_t>(GetU32LE(b, 12)) << 32 | GetU32LE(b, 8));
    a.Metric = b[16];
    a.Compression = GetU16LE(b, 17);
    a.BitDepth = GetU16LE(b, 19);
    a.Grey = b[27] != 0;
    return a;
}

TCompressionKind CompressionOf(std::uint16_t compression) {
    switch (compression) {
    case 0: return cmpNone;
    case 1: return cmpRLE;
    case 2: return cmpDeflate;
    case 3: return cmpJPEG;
    default: return cmpUnknown;
    }
}

// Bytes one row of a channel holds for the bit depth; 0 for a depth the reader does not know.
std::size_t ChannelRowBytes(unsigned bitDepth, std::size_t width) {
    switch (bitDepth) {
    case 1: return (width + 7) / 8;
    case 4: return (width + 1) / 2;
    case 8:
    case 24: return width;
    default: return 0;
    }
}

// Output length of Paint Shop Pro run-length data, to tell a channel that ends early.
std::uint64_t RunLengthOutput(std::span<const std::uint8_t> packed) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < packed.size();) {
        const std::uint8_t b = packed[i];
        if (b >= 128) {
            total += b - 128u;
            i += 2;
        } else {
            total += b;
            i += 1 + b;
        }
    }
    return total;
}

} // namespace

const TGraphicClass& TPSPGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TPSPGraphic", &CreateGraphic<TPSPGraphic>, &TRoridedUvGraphic::StaticClass(),
                                            &TPSPGraphic::CanLoadStream};
    return graphicClass;
}

bool TPSPGraphic::CanLoadStream(TStream& stream) {
    std::array<std::uint8_t, kFileHeaderSize> header;
    return PeekHeader(stream, header, header.size()) && SignatureMatches(header) && GetU16LE(header, 32) >= 3;
}

bool TPSPGraphic::ReadProperties(TStream& stream, int imageIndex) {
    TRoridedUvGraphic::ReadProperties(stream, imageIndex);
    unsigned version = 0;
    const std::optional<Attributes> a = ReadAttributes(stream, version);
    if (!a || version < 3) return false;
    auto& p = Properties;
    p.FormatVersion = version;
    if (a->BitDepth == 24) {
        p.SampleBits = 8;
        p.SampleCount = 3;
        p.PixelScheme = schRGB;
    } else {
        p.SampleBits = static_cast<std::uint8_t>(a->BitDepth);
        p.SampleCount = 1;
        p.PixelScheme = a->Grey ? schGray : schIndexed;
    }
    p.PixelBits = static_cast<std::uint8_t>(p.SampleBits * p.SampleCount);
    p.ImageWidth = a->Width;
    p.ImageHeight = a->Height;
    p.CompressionKind = CompressionOf(a->Compression);
    p.HorzResolution = static_cast<float>(a->Metric == 2 ? a->Resolution * 2.54 : a->Resolution);
    p.VertResolution = p.HorzResolution;
    return true;
}

void TPSPGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    if (!ReadProperties(stream, 0)) LoadFailedFmt(SInvalidImage, {kLabel});
    stream.SetPosition(StartPosition);
    const TImageProperties& p = Properties;
    ProgressArea = Rect(0, 0, p.ImageWidth, 1);
    StartStage(SPreparing);

    unsigned version = 0;
    const Attributes attributes = *ReadAttributes(stream, version);
    // JPEG channels are not decoded; loading them would give a blank picture.
    if (p.CompressionKind == cmpJPEG || p.CompressionKind == cmpUnknown)
        LoadFailedFmt(SUnsupportedFeature, {SCompressionScheme, kLabel});

    TColorManager& cm = *SampleConverter;
    cm.SetInputOptions(0);
    cm.SetSourceSampleBits(p.SampleBits);
    cm.SetTargetSampleBits(p.SampleBits);
    cm.SetSourceSampleCount(p.SampleCount);
    cm.SetTargetSampleCount(p.SampleCount);
    cm.SetSourceScheme(p.PixelScheme);
    cm.SetTargetScheme(p.PixelScheme == schRGB ? schBGR : p.PixelScheme);
    const std::size_t width = attributes.Width > 0 ? static_cast<std::size_t>(attributes.Width) : 0;
    const std::size_t height = attributes.Height > 0 ? static_cast<std::size_t>(attributes.Height) : 0;
    const std::size_t rowBytes = ChannelRowBytes(attributes.BitDepth, width);
    if (rowBytes == 0 && width > 0) LoadFailedFmt(SInvalidColorFormat, {kLabel});
    if (!PictureSizeAllowed(width, height, static_cast<std::uint64_t>(BytesLeft(stream))))
        LoadFailedFmt(SInvalidImage, {kLabel});
    if (width == 0 || height == 0) {
        // No pixels: an empty picture, whatever the other side's size.
        EndStage();
        return;
    }
    SetPixelFormat(cm.PixelFormatOf(cmTarget));
    // Grey images show their levels also when the file brings no palette.
    if (p.PixelScheme == schGray) SetPalette(cm.CreateGrayPalette(false));
    EndStage();

    // One plane per channel type (composite, red, green, blue), each a whole picture of rows;
    // a channel the layer lacks reads as 0.
    const std::size_t planeBytes = rowBytes * height;
    std::array<std::vector<std::uint8_t>, 4> planes;
    bool damaged = false;
    bool loaded = false;

    auto readChannel = [&]() {
        const std::optional<BlockHeader> block = ReadBlockHeader(stream, version);
        if (!block) throw EReadError();
        SkipLeadingLength(stream, version);
        const std::uint32_t compressedLength = stream.ReadDWordLE();
        const std::uint32_t uncompressedLength = stream.ReadDWordLE();
        stream.ReadWordLE();  // bitmap type
        const std::uint16_t channelType = stream.ReadWordLE();
        // The first channel of each type counts; a repeated one is passed over.
        if (channelType <= kBlue && planes[channelType].empty() && planeBytes > 0) {
            std::vector<std::uint8_t>& plane = planes[channelType];
            plane.assign(planeBytes, 0);
            // The channel fills its plane up to its own length; a longer channel is cut at the
            // plane's end.
            const std::size_t wanted = std::min<std::uint64_t>(uncompressedLength, planeBytes);
            std::vector<std::uint8_t> packed(std::min<std::uint64_t>(compressedLength, BytesLeft(stream)));
            packed.resize(stream.Read(packed.data(), packed.size()));
            if (packed.size() < compressedLength) damaged = true;
            std::span<const std::uint8_t> source(packed);
            std::span<std::uint8_t> target(plane.data(), wanted);
            switch (p.CompressionKind) {
            case cmpNone:
                std::copy_n(packed.begin(), std::min(packed.size(), wanted), plane.begin());
                damaged = damaged || packed.size() < wanted;
                break;
            case cmpRLE:
                TPSPRLEDecoder().Decode(source, target, packed.size(), wanted);
                damaged = damaged || RunLengthOutput(packed) < wanted;
                break;
            default: {
                TLZ77Decoder decoder(Z_FINISH, false);
                decoder.BeginDecode();
                decoder.Decode(source, target, packed.size(), wanted);
                damaged = damaged || decoder.OutputLeft() > 0;
                decoder.EndDecode();
                break;
            }
            }
        }
        stream.SetPosition(block->End());
    };

    auto transfer = [&]() {
        EndStage();
        StartStage(STransfering);
        std::array<const std::uint8_t*, 4> sources{};
        const std::vector<std::uint8_t> zeroRow(rowBytes, 0);
        const bool indexedTarget = cm.TargetScheme() == schIndexed || cm.TargetScheme() == schGray;
        const std::array<int, 4> order = indexedTarget ? std::array<int, 4>{kComposite, 0, 0, 0}
                                                       : std::array<int, 4>{kRed, kGreen, kBlue, kComposite};
        const std::size_t count = indexedTarget ? 1 : 4;
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t i = 0; i < count; ++i) {
                const std::vector<std::uint8_t>& plane = planes[order[i]];
                sources[i] = plane.empty() ? zeroRow.data() : plane.data() + y * rowBytes;
            }
            cm.ConvertRow(std::span<const std::uint8_t* const>(sources.data(), count), ScanLine(static_cast<int>(y)),
                          static_cast<std::uint32_t>(width));
            RowDone(static_cast<int>(y), static_cast<int>(height));
        }
        EndStage();
    };

    // Looks for the first raster layer among the sub-blocks of a layer start block and loads it.
    auto loadFirstRasterLayer = [&](const BlockHeader& layerStart) {
        while (stream.Position() < layerStart.End()) {
            const std::optional<BlockHeader> layer = ReadBlockHeader(stream, version);
            if (!layer) return;
            StartStage(SLoadingData);
            if (layer->Type != kLayer) return;
            std::array<std::uint8_t, 115> info;
            if (version == 3) {
                stream.Seek(256, soCurrent);  // layer name
                stream.ReadBuffer(info.data(), info.size());
            } else {
                const std::int64_t infoStart = stream.Position();
                const std::uint32_t infoLength = stream.ReadDWordLE();
                stream.Seek(stream.ReadWordLE(), soCurrent);  // layer name
                stream.ReadBuffer(info.data(), info.size());
                stream.SetPosition(infoStart + infoLength);
            }
            const unsigned layerType = info[0];
            if (version == 3 ? layerType != 0 : layerType >= 2) {
                stream.SetPosition(layer->End());
                continue;
            }
            const std::int64_t bitmapInfoStart = stream.Position();
            const std::uint32_t bitmapInfoLength = version >= 4 ? stream.ReadDWordLE() : 0;
            stream.ReadWordLE();  // bitmap count
            const unsigned channelCount = stream.ReadWordLE();
            if (channelCount > 3 && p.PixelScheme == schRGB) {
                // The fourth plane, the composite channel, becomes the alpha of each pixel.
                cm.SetSourceScheme(schRGBA);
                cm.SetSourceSampleCount(4);
                cm.SetTargetSampleCount(4);
                cm.SetTargetScheme(schBGRA);
                SetPixelFormat(pf32bit);
            }
            if (version >= 4) stream.SetPosition(bitmapInfoStart + bitmapInfoLength);
            SetSize(static_cast<int>(width), static_cast<int>(height));
            for (unsigned c = 0; c < channelCount; ++c) readChannel();
            transfer();
            loaded = true;
            return;
        }
    };

    SetSize(static_cast<int>(width), static_cast<int>(height));
    for (;;) {
        const std::optional<BlockHeader> block = ReadBlockHeader(stream, version);
        if (!block) break;
        switch (block->Type) {
        case kColourPalette: {
            SkipLeadingLength(stream, version);
            const std::uint32_t entries = stream.ReadDWordLE();
            const std::size_t used = std::min<std::size_t>(entries, kMaxPaletteEntries);
            std::vector<std::uint8_t> data(used * 4);
            stream.ReadBuffer(data.data(), data.size());
            SetPalette(cm.CreateColourPalette(data, plInterleaved8Quad, static_cast<std::uint32_t>(used), true));
            break;
        }
        case kLayerStart:
            if (!loaded) loadFirstRasterLayer(*block);
            break;
        default: break;
        }
        stream.SetPosition(block->End());
    }
    // Without a raster layer the file holds no picture this reader can show.
    if (!loaded) SetSize(0, 0);
    if (damaged) WarnDamagedData(kLabel);
}

} // namespace quorvix
