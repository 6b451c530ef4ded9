/*
 * Reads an 8-bit indexed picture format. CanLoadStream recognises a file by peeking at its 32-byte
 * header, and ReadProperties fills Properties from that header, taking the size from the
 * little-endian words at offsets 2 and 4. LoadFromStream calls ReadProperties again, rewinds, and
 * skips the header. It then reads a 256-entry palette of 3-byte entries, scaled up by four,
 * followed by width bytes for each row. A file that ends early is kept with a damage warning
 * instead of failing.
 */
#include "formats/AutodeskGraphic.h"

#include <algorithm>
#include <array>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "platform/PictureSize.h"

namespace quorvix {
namespace {

constexpr const char* kLabel = "Autodesk";
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kPaletteSize = 256 * 3;
constexpr std::uint16_t kMagic = 0x9119;

// Any short read of the header ends the load with the stream-read error.
[[noreturn]] void ShortRead() { LoadFailedFmt(SStreamReadError, {kLabel}); }

} // namespace

const TGraphicClass& TAutodeskGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TAutodeskGraphic", &CreateGraphic<TAutodeskGraphic>,
                                            &TRoridedUvGraphic::StaticClass(), &TAutodeskGraphic::CanLoadStream};
    return graphicClass;
}

bool TAutodeskGraphic::CanLoadStream(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> header;
    // Both the magic word and bytes 10 and 11 must match, or the file is left to other readers.
    return PeekHeader(stream, header, header.size()) && GetU16LE(header, 0) == kMagic && header[10] == 8 &&
           header[11] == 0;
}

bool TAutodeskGraphic::ReadProperties(TStream& stream, int imageIndex) {
    TRoridedUvGraphic::ReadProperties(stream, imageIndex);
    std::array<std::uint8_t, kHeaderSize> header;
    stream.ReadBuffer(header.data(), 2, ShortRead);
    // A wrong magic word returns false after reading only two bytes.
    if (GetU16LE(header, 0) != kMagic) return false;
    stream.ReadBuffer(header.data() + 2, header.size() - 2, ShortRead);
    auto& p = Properties;
    p.PixelScheme = schIndexed;
    p.ImageWidth = GetU16LE(header, 2);
    p.ImageHeight = GetU16LE(header, 4);
    p.SampleBits = 8;
    p.SampleCount = 1;
    p.PixelBits = 8;
    p.CompressionKind = cmpNone;
    return true;
}

void TAutodeskGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    if (!ReadProperties(stream, 0)) LoadFailedFmt(SInvalidImage, {kLabel});
    // Back to the start of the load, so that the header can be skipped from its beginning.
    stream.SetPosition(StartPosition);
    const int width = Properties.ImageWidth, height = Properties.ImageHeight;
    ProgressArea = Rect(0, 0, width, 1);
    StartStage(STransfering);

    stream.Seek(kHeaderSize, soCurrent);
    // The size is checked against the bytes left before any surface is allocated.
    if (!PictureSizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), BytesLeft(stream)))
        LoadFailedFmt(SInvalidImage, {kLabel});
    // A file that ends early keeps what it holds: missing palette entries stay black, missing
    // rows as the fresh surface was.
    bool damaged = false;
    std::array<std::uint8_t, kPaletteSize> colours{};
    damaged = stream.Read(colours.data(), colours.size()) != colours.size();
    TPalette palette(256);
    // Each palette component is shifted left by two, so 63 becomes 252.
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = {static_cast<std::uint8_t>(colours[3 * i] << 2), static_cast<std::uint8_t>(colours[3 * i + 1] << 2),
                      static_cast<std::uint8_t>(colours[3 * i + 2] << 2), 0};

    SetPixelFormat(pf8bit);
    SetPalette(std::move(palette));
    SetSize(width, height);
    // Reading stops at the first short row, and the rows after it keep the fresh surface's
    // contents.
    for (int y = 0; y < height && !damaged; ++y) {
        // Rows are width bytes each with no padding, so a picture 5 pixels wide reads 5 bytes per
        // row.
        damaged = stream.Read(ScanLine(y), static_cast<std::size_t>(width)) != static_cast<std::size_t>(width);
        RowDone(y, height);
    }
    if (damaged) WarnDamagedData(kLabel);
    EndStage();
}

} // namespace quorvix
