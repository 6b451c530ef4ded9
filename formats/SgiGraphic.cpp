/*
 * Reads SGI images: a 512-byte big-endian header, then either channel planes stored verbatim or
 * run-length rows located through offset and length tables. ReadProperties fills the image
 * properties from the header. LoadFromStream reads the header again, sets up the colour manager
 * for 1, 3 or 4 output samples and sizes the surface. It then asks ReadChannelRow, row by row, for
 * each channel and converts the planes into the scan line counted from the bottom. The tables,
 * sizes and packed buffers live in members shared by both methods and are cleared at the end of a
 * load. Rows the file does not hold in full stay unconverted and raise one damaged-data warning.
 */
#include "formats/SgiGraphic.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "formats/RunLengthDecoders.h"
#include "platform/ByteOrder.h"
#include "platform/PictureSize.h"

namespace quorvix {
namespace {

constexpr const char* kLabel = "sgi, bw or rgb(a)";
constexpr const char* kWarningLabel = "SGI";
constexpr std::size_t kHeaderSize = 512;
constexpr std::uint16_t kMagic = 474;

struct SgiHeader {
    std::uint16_t Magic = 0;
    std::uint8_t Storage = 0;
    std::uint8_t BytesPerSample = 0;
    std::uint16_t Dimension = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t Channels = 0;

    bool RunLength() const { return Storage == 1; }
};

// Reads header bytes 0 to 11 only: magic at 0, storage at 2, bytes per sample at 3, dimension at
// 4, width at 6 and height at 8.
SgiHeader ParseHeader(std::span<const std::uint8_t> b) {
    SgiHeader h;
    h.Magic = GetU16BE(b, 0);
    h.Storage = b[2];
    h.BytesPerSample = b[3];
    h.Dimension = GetU16BE(b, 4);
    h.Width = GetU16BE(b, 6);
    h.Height = GetU16BE(b, 8);
    h.Channels = b[11];  // the low byte of the big-endian channel count
    return h;
}

// Turns a short read into a load failure that names this format.
[[noreturn]] void ShortRead() { LoadFailedFmt(SStreamReadError, {kLabel}); }

// Consumes the whole 512-byte header from the current position.
SgiHeader ReadHeader(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes;
    stream.ReadBuffer(bytes.data(), bytes.size(), ShortRead);
    return ParseHeader(bytes);
}

// Run-length encoded files up to this size are read into memory at once.
constexpr std::uint64_t kWholeFileBytes = 256u << 20;

// Reads count big-endian 32-bit entries; a table of 300 entries takes 1200 bytes.
std::vector<std::uint32_t> ReadTable(TStream& stream, std::size_t count) {
    std::vector<std::uint8_t> bytes(4 * count);
    stream.ReadBuffer(bytes.data(), bytes.size(), ShortRead);
    std::vector<std::uint32_t> table(count);
    for (std::size_t i = 0; i < count; ++i) table[i] = GetU32BE(bytes, 4 * i);
    return table;
}

} // namespace

// Registers the reader with the base class as its parent and CanLoadStream as its content test.
const TGraphicClass& TSGIGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TSGIGraphic", &CreateGraphic<TSGIGraphic>, &TRoridedUvGraphic::StaticClass(),
                                            &TSGIGraphic::CanLoadStream};
    return graphicClass;
}

bool TSGIGraphic::CanLoadStream(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes;
    if (!PeekHeader(stream, bytes, bytes.size())) return false;
    const SgiHeader h = ParseHeader(bytes);
    // Storage and channel count are not checked here; LoadFromStream refuses bad channel counts.
    return h.Magic == kMagic && (h.BytesPerSample == 1 || h.BytesPerSample == 2) && h.Dimension >= 1 &&
           h.Dimension <= 3;
}

bool TSGIGraphic::ReadProperties(TStream& stream, int imageIndex) {
    // The base call clears the properties first, so a rejected header leaves them cleared.
    TRoridedUvGraphic::ReadProperties(stream, imageIndex);
    const SgiHeader h = ReadHeader(stream);
    if (h.Magic != kMagic) return false;
    auto& p = Properties;
    p.ImageFlags = ifMotorolaOrder;
    p.SampleBits = static_cast<std::uint8_t>(8 * h.BytesPerSample);
    p.ImageWidth = h.Width;
    p.ImageHeight = h.Height;
    p.SampleCount = h.Channels;
    switch (h.Channels) {
    case 2: p.PixelScheme = schGrayAlpha; break;
    case 3: p.PixelScheme = schRGB; break;
    case 4: p.PixelScheme = schRGBA; break;
    // One channel, and any count outside 2 to 4, is reported as indexed.
    default: p.PixelScheme = schIndexed; break;
    }
    p.AlphaPresent = h.Channels == 2 || h.Channels == 4;
    // Two bytes per sample with four channels give 16 x 4 = 64 bits.
    p.PixelBits = static_cast<std::uint8_t>(p.SampleBits * h.Channels);
    p.CompressionKind = h.RunLength() ? cmpRLE : cmpNone;
    return true;
}

void TSGIGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    if (!ReadProperties(stream, 0)) LoadFailedFmt(SInvalidImage, {kLabel});
    ProgressArea = Rect(0, 0, Properties.ImageWidth, 1);
    StartStage(SPreparing);
    // ReadProperties left the stream past the header, so it is rewound to read the header again.
    stream.SetPosition(StartPosition);
    const SgiHeader h = ReadHeader(stream);
    if (h.BytesPerSample != 1 && h.BytesPerSample != 2) LoadFailedFmt(SInvalidImage, {kLabel});
    // Two channels are accepted here and take the four-sample path below.
    if (h.Channels < 1 || h.Channels > 4) LoadFailedFmt(SInvalidColorFormat, {kLabel});
    const std::size_t width = h.Width, height = h.Height, channels = h.Channels;
    // A start position past the end gives 0 instead of a negative size.
    const std::uint64_t fileBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(stream.Size() - StartPosition, 0));
    if (!PictureSizeAllowed(width, height, fileBytes)) LoadFailedFmt(SInvalidImage, {kLabel});

    RowCount = height;
    FileBytes = fileBytes;
    SampleBytes = h.BytesPerSample;
    RunLength = h.RunLength();
    RowOffsets.clear();
    RowLengths.clear();
    if (RunLength) {
        // One entry per row per channel: 100 rows of 3 channels give 300 entries, so both tables
        // need 8 x 300 = 2400 bytes after the header, checked before allocating.
        const std::size_t entries = height * channels;
        if (fileBytes < kHeaderSize + 8 * static_cast<std::uint64_t>(entries)) ShortRead();
        RowOffsets = ReadTable(stream, entries);
        RowLengths = ReadTable(stream, entries);
        // Rows are read channel after channel, each plane elsewhere in the file: reading the
        // file once spares a seek and a read for every row of every channel.
        PackedData.clear();
        if (fileBytes <= kWholeFileBytes) {
            PackedData.resize(static_cast<std::size_t>(fileBytes));
            stream.SetPosition(StartPosition);
            // Cut to what Read returned, so after a short read PackedData is shorter and rows
            // beyond it fail their bound check.
            PackedData.resize(stream.Read(PackedData.data(), PackedData.size()));
        }
    }

    // Channels are planes: grey with alpha goes through as red, green and blue from the one
    // grey plane plus the alpha plane.
    TColorManager& cm = *SampleConverter;
    cm.SetInputOptions(optSwapBytes);
    cm.SetSourceSampleBits(Properties.SampleBits);
    cm.SetTargetSampleBits(8);
    switch (channels) {
    case 1:
        cm.SetSourceScheme(schGray);
        cm.SetTargetScheme(schIndexed);
        cm.SetSourceSampleCount(1);
        cm.SetTargetSampleCount(1);
        break;
    case 3:
        cm.SetSourceScheme(schRGB);
        cm.SetTargetScheme(schBGR);
        cm.SetSourceSampleCount(3);
        cm.SetTargetSampleCount(3);
        break;
    // Two and four channels both produce BGRA.
    default:
        cm.SetSourceScheme(schRGBA);
        cm.SetTargetScheme(schBGRA);
        cm.SetSourceSampleCount(4);
        cm.SetTargetSampleCount(4);
        break;
    }
    SetPixelFormat(cm.PixelFormatOf(cmTarget));
    if (channels == 1) SetPalette(cm.CreateGrayPalette(false));
    // Grey with alpha and RGBA keep their alpha plane in the fourth byte.
    if (channels != 1 && channels != 3) Metadata().Alpha = TAlphaKind::Full;
    SetSize(static_cast<int>(width), static_cast<int>(height));

    EndStage();
    StartStage(STransfering);
    // One plane row: width 10 with 16-bit samples gives 20 bytes.
    const std::size_t channelBytes = width * SampleBytes;
    std::vector<std::uint8_t> buffers(channels * channelBytes);
    auto channel = [&](std::size_t c) { return std::span<std::uint8_t>(buffers.data() + c * channelBytes, channelBytes); };
    std::array<const std::uint8_t*, 4> planes{};
    for (std::size_t c = 0; c < channels; ++c) planes[c] = channel(c).data();
    if (channels == 2) planes = {planes[0], planes[0], planes[0], planes[1]};
    // The converter gets 1, 3 or 4 sources, matching the source sample count set above.
    const std::span<const std::uint8_t* const> sources(planes.data(), channels == 1 ? 1 : channels == 3 ? 3 : 4);

    bool damaged = false;
    for (std::size_t n = 0; n < height; ++n) {
        bool complete = true;
        // Stops at the first channel that is not fully read, leaving the later channels of that
        // row unread.
        for (std::size_t c = 0; c < channels && complete; ++c) complete = ReadChannelRow(n, c, channel(c));
        // A row the file does not hold in full stays as the fresh surface painted it.
        if (complete)
            cm.ConvertRow(sources, ScanLine(static_cast<int>(height - 1 - n)), static_cast<std::uint32_t>(width));
        else
            damaged = true;
        // Progress is reported for damaged rows too.
        RowDone(static_cast<int>(n), static_cast<int>(height));
    }
    // Frees the per-load buffers; the next load fills them again.
    RowOffsets.clear();
    RowLengths.clear();
    PackedRow.clear();
    PackedData.clear();
    if (damaged) WarnDamagedData(kWarningLabel);
    EndStage();
}

bool TSGIGraphic::ReadChannelRow(std::size_t n, std::size_t c, std::span<std::uint8_t> buffer) {
    TStream& stream = *InputStream;
    const std::uint64_t fileBytes = FileBytes;
    if (!RunLength) {
        // Planes follow one another: with width 10, 16-bit samples and height 5, row 2 of channel
        // 1 starts at 512 + (2 + 5) x 20 = 652.
        const std::uint64_t offset = kHeaderSize + static_cast<std::uint64_t>(n + c * RowCount) * buffer.size();
        if (offset + buffer.size() > fileBytes) return false;
        stream.SetPosition(StartPosition + static_cast<std::int64_t>(offset));
        return stream.Read(buffer.data(), buffer.size()) == buffer.size();
    }
    // The table gives the packed bytes of each row; 16-bit files may count them in samples.
    const std::size_t k = n + c * RowCount;
    // Table offsets count from StartPosition, as do indexes into PackedData.
    const std::uint64_t offset = RowOffsets[k], length = RowLengths[k];
    if (offset + length > fileBytes) return false;
    // The bound above takes the table length as bytes; packedBytes may be twice that for 16-bit
    // samples and is therefore cut to the bytes left in the file.
    const auto packedBytes = static_cast<std::size_t>(std::min<std::uint64_t>(length * SampleBytes, fileBytes - offset));
    std::span<const std::uint8_t> source;
    if (!PackedData.empty()) {
        // PackedData may hold less than the file after a short read.
        if (offset + packedBytes > PackedData.size()) return false;
        source = std::span<const std::uint8_t>(PackedData).subspan(static_cast<std::size_t>(offset), packedBytes);
    } else {
        // Files larger than kWholeFileBytes read each row on its own, reusing PackedRow.
        PackedRow.resize(packedBytes);
        stream.SetPosition(StartPosition + static_cast<std::int64_t>(offset));
        if (stream.Read(PackedRow.data(), PackedRow.size()) != PackedRow.size()) return false;
        source = PackedRow;
    }
    // A fresh decoder for each row; 8 x SampleBytes selects the 8- or 16-bit control format.
    TSGIRLEDecoder decoder(static_cast<std::uint8_t>(8 * SampleBytes));
    decoder.Decode(source, buffer, source.size(), buffer.size());
    // Only a row filled to its last byte counts as complete.
    return decoder.BytesDecoded() == buffer.size();
}

} // namespace quorvix
