#include "formats/HaloCutGraphic.h"

#include <algorithm>
#include <array>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "formats/RunLengthDecoders.h"
#include "platform/PictureSize.h"

namespace quorvix {
namespace {

constexpr const char* kLabel = "Dr. Halo";
constexpr std::size_t kHeaderSize = 6;

// Palette files are read in blocks of 512 bytes; an entry (red, green, blue as 16-bit values
// of which the low byte counts) never crosses a block. The first block starts with a 40-byte
// header holding the highest colour index at offset 12.
constexpr std::size_t kPaletteBlock = 512;
constexpr std::size_t kPaletteHeader = 40;
constexpr std::size_t kPaletteEntry = 6;
constexpr std::size_t kMaxColours = 256;
// Enough blocks for 256 entries: 78 fit the first block, 85 each further one.
constexpr std::size_t kPaletteReadLimit = 4 * kPaletteBlock;

[[noreturn]] void ShortRead() { LoadFailedFmt(SStreamReadError, {kLabel}); }

TPalette GreyLevels() {
    TPalette palette(kMaxColours);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        palette[i] = {v, v, v, 0};
    }
    return palette;
}

} // namespace

const TGraphicClass& TCUTGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TCUTGraphic", &CreateGraphic<TCUTGraphic>,
                                            &TRoridedUvGraphic::StaticClass(), &TCUTGraphic::CanLoadStream};
    return graphicClass;
}

bool TCUTGraphic::CanLoadStream(TStream&) { return false; }

bool TCUTGraphic::ReadProperties(TStream& stream, int imageIndex) {
    TRoridedUvGraphic::ReadProperties(stream, imageIndex);
    SetPixelFormat(pf8bit);
    auto& p = Properties;
    p.ImageWidth = stream.ReadWordLE(ShortRead);
    p.ImageHeight = stream.ReadWordLE(ShortRead);
    p.PixelScheme = schIndexed;
    p.SampleBits = 8;
    p.SampleCount = 1;
    p.PixelBits = 8;
    p.CompressionKind = cmpRLE;
    return true;
}

void TCUTGraphic::LoadFromFile(const std::string& fileName) {
    // The palette file is named like the cut file; files made where names ignore letter case
    // may carry ".PAL".
    companionPalette_ = ChangeFileExt(fileName, ".pal");
    if (!FileExists(companionPalette_) && FileExists(ChangeFileExt(fileName, ".PAL")))
        companionPalette_ = ChangeFileExt(fileName, ".PAL");
    TRoridedUvGraphic::LoadFromFile(fileName);
}

TPalette TCUTGraphic::ReadCompanionPalette(bool& damaged) const {
    if (companionPalette_.empty() || !FileExists(companionPalette_)) return GreyLevels();
    std::vector<std::uint8_t> data(kPaletteReadLimit);
    {
        TFileStream file(companionPalette_, fmOpenRead);
        data.resize(file.Read(data.data(), data.size()));
    }
    // A palette file that ends early gives the entries it holds; the others stay black.
    if (data.size() < 14) {
        damaged = true;
        return TPalette(kMaxColours);
    }
    const std::size_t count = std::min<std::size_t>(GetU16LE(data, 12) + 1u, kMaxColours);
    TPalette palette(count);
    std::size_t at = kPaletteHeader;
    for (std::size_t i = 0; i < count; ++i) {
        if (at % kPaletteBlock > kPaletteBlock - kPaletteEntry) at = (at / kPaletteBlock + 1) * kPaletteBlock;
        if (data.size() < at + kPaletteEntry) {
            damaged = true;
            break;
        }
        palette[i] = {data[at], data[at + 2], data[at + 4], 0};
        at += kPaletteEntry;
    }
    return palette;
}

void TCUTGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    ReadProperties(stream, 0);
    stream.SetPosition(StartPosition + static_cast<std::int64_t>(kHeaderSize));
    const int width = Properties.ImageWidth, height = Properties.ImageHeight;
    ProgressArea = Rect(0, 0, width, 0);
    StartStage(STransfering);

    std::vector<std::uint8_t> packed(static_cast<std::size_t>(BytesLeft(stream)));
    if (!PictureSizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), packed.size()))
        LoadFailedFmt(SInvalidImage, {kLabel});
    bool damaged = false;
    // The palette comes first so that rows the file lacks are painted in its own white.
    SetPixelFormat(pf8bit);
    SetPalette(ReadCompanionPalette(damaged));
    SetSize(width, height);

    packed.resize(stream.Read(packed.data(), packed.size()));
    TCUTRLEDecoder decoder;
    std::span<const std::uint8_t> source(packed);
    for (int y = 0; y < height && width > 0; ++y) {
        // Rows the file does not hold stay as the fresh surface was.
        if (source.empty()) {
            damaged = true;
            break;
        }
        std::span<std::uint8_t> line(ScanLine(y), static_cast<std::size_t>(width));
        decoder.Decode(source, line, source.size(), line.size());
        if (!decoder.RowComplete()) damaged = true;
        RowDone(y, height);
    }
    if (damaged) WarnDamagedData(kLabel);
    EndStage();
}

} // namespace quorvix
