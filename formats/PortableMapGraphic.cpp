/*
 * Reads the six Netpbm kinds, P1 to P6: text and binary bitmaps, grey maps and colour maps. A
 * buffered character reader serves both the header and the pixel loaders; it shares InputStream,
 * TextBuffer, TextIndex and TextCount. ReadProperties must therefore run first, because it points
 * the reader at the stream and empties the buffer. The header sets Kind, MapWidth, MapHeight and
 * MaxValue; LoadFromStream checks them, sizes the surface and dispatches to one of four loaders,
 * which write scan lines row by row and answer false when the data runs out. Samples are scaled
 * from 0..MaxValue to 0..255, and colour pixels are stored blue first.
 */
#include "formats/PortableMapGraphic.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "platform/PictureSize.h"
#include "platform/SysUtils.h"

namespace quorvix {
namespace {

constexpr const char* kFormatLabel = "PBM, PGM or PPM";  // in "Invalid or unexpected ... image format."
constexpr const char* kLabel = "PPM";
// Numbers saturate at 2^40, so value × 10 + 9 stays far below 2^64 and cannot wrap however many
// digits follow.
constexpr std::uint64_t kNumberCeiling = std::uint64_t{1} << 40;  // larger numbers stay here
// The largest value a two-byte binary sample can carry; larger maximums are refused when loading.
constexpr std::uint64_t kLargestMaxValue = 65535;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// A sample of 0..max as 0..255, rounded; samples above max count as max.
std::uint8_t Scale(std::uint64_t v, std::uint64_t max) {
    // Rounded half up: max 7 and sample 3 give (765 + 3) / 7 = 109. max must be at least 1, which
    // LoadFromStream checks before any loader runs.
    return static_cast<std::uint8_t>((std::min(v, max) * 255 + max / 2) / max);
}

// Scale for every value a binary sample of this maximum can hold (one or two bytes).
std::vector<std::uint8_t> ScaleTable(std::uint64_t max) {
    // Two-byte samples need all 65536 values. Entries above max come out as 255; for example, byte
    // 200 with max 100 gives 255.
    std::vector<std::uint8_t> table(max > 255 ? 65536 : 256);
    for (std::size_t v = 0; v < table.size(); ++v) table[v] = Scale(v, max);
    return table;
}

} // namespace

const TGraphicClass& TPPMGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TPPMGraphic", &CreateGraphic<TPPMGraphic>, &TRoridedUvGraphic::StaticClass(),
                                            &TPPMGraphic::CanLoadStream};
    return graphicClass;
}

bool TPPMGraphic::CanLoadStream(TStream& stream) {
    std::array<std::uint8_t, 2> magic;
    // Only the two-character magic "P1" to "P6" is checked; what follows is left to
    // ReadProperties.
    return PeekHeader(stream, magic, 10) && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6';
}

// ---- character reader ----------------------------------------------------------------------

void TPPMGraphic::ResetText() { TextIndex = TextCount = 0; }

int TPPMGraphic::TryNextChar() {
    // Refills the whole buffer only when it is used up. -1 marks the end of the stream and is
    // returned again on later calls, since the counts stay at zero.
    if (TextIndex == TextCount) {
        TextIndex = 0;
        TextCount = InputStream->Read(TextBuffer.data(), TextBuffer.size());
        if (TextCount == 0) return -1;
    }
    return TextBuffer[TextIndex++];
}

std::uint8_t TPPMGraphic::NextChar() {
    const int c = TryNextChar();
    // Used where a character is required, so the end of the stream fails the load.
    if (c < 0) LoadFailedFmt(SStreamReadError, {kLabel});
    return static_cast<std::uint8_t>(c);
}

// Skips every character that is not a digit, not only white space, so a minus sign or a stray
// letter is passed over silently. A '#' starts a comment that runs to the next line end.
int TPPMGraphic::NextDigit() {
    for (;;) {
        int c = TryNextChar();
        if (c < 0 || IsDigit(c)) return c;
        if (c == '#') {
            while (c >= 0 && c != '\n' && c != '\r') c = TryNextChar();
            if (c < 0) return c;
        }
    }
}

// Reading stops at the first non-digit or at the end of the stream. For the binary kinds, taking
// the ending character means the single white space after MaxValue is consumed, so the next byte
// is sample data.
bool TPPMGraphic::TryReadNumber(std::uint64_t& value) {
    int c = NextDigit();
    // An end of stream before any digit answers false and leaves value untouched.
    if (c < 0) return false;
    value = 0;
    // The character that ends the number is taken with it.
    for (; IsDigit(c); c = TryNextChar()) value = std::min(value * 10 + static_cast<unsigned>(c - '0'), kNumberCeiling);
    return true;
}

std::uint64_t TPPMGraphic::ReadNumber() {
    std::uint64_t value = 0;
    if (!TryReadNumber(value)) LoadFailedFmt(SStreamReadError, {kLabel});
    return value;
}

// Bytes still in the text buffer come first, because the header read ahead into the binary data.
// The rest is read straight from the stream until it ends, so a short count means the end of the
// file.
std::size_t TPPMGraphic::ReadBytes(std::uint8_t* target, std::size_t count) {
    std::size_t got = std::min(count, TextCount - TextIndex);
    std::memcpy(target, TextBuffer.data() + TextIndex, got);
    TextIndex += got;
    while (got < count) {
        const std::size_t n = InputStream->Read(target + got, count - got);
        if (n == 0) break;
        got += n;
    }
    return got;
}

// ---- header --------------------------------------------------------------------------------

bool TPPMGraphic::ReadProperties(TStream& stream, int imageIndex) {
    TRoridedUvGraphic::ReadProperties(stream, imageIndex);
    // Sets up the character reader that the loaders keep using after the header.
    InputStream = &stream;
    ResetText();
    Kind = 0;
    MapWidth = MapHeight = MaxValue = 0;
    if (NextChar() != 'P') return false;
    // The kind is the single character after 'P'.
    Kind = StrToInt(std::string(1, static_cast<char>(NextChar())));
    auto& p = Properties;
    p.CompressionKind = cmpNone;
    switch (Kind) {
    case 1:
    case 4:
        MapWidth = ReadNumber();
        MapHeight = ReadNumber();
        // Bitmaps carry no maximum in the file, so MaxValue is set to 1.
        MaxValue = 1;
        p.PixelScheme = schIndexed;
        p.ImageFlags = ifWhiteIsZero;
        p.SampleBits = 1;
        p.SampleCount = 1;
        break;
    case 2:
    case 5:
    case 3:
    case 6:
        MapWidth = ReadNumber();
        MapHeight = ReadNumber();
        MaxValue = ReadNumber();
        p.PixelScheme = Kind == 3 || Kind == 6 ? schRGB : schIndexed;
        // A maximum above 255 means two-byte samples, matching the 65536-entry scale table.
        p.SampleBits = MaxValue > 255 ? 16 : 8;
        p.SampleCount = Kind == 3 || Kind == 6 ? 3 : 1;
        break;
    // Any other kind leaves the sizes at zero and still answers true; LoadFromStream then returns
    // with an empty picture.
    default:
        break;
    }
    // Reported sizes are capped at INT_MAX; LoadFromStream refuses the larger uncapped values.
    p.ImageWidth = static_cast<std::int32_t>(std::min<std::uint64_t>(MapWidth, INT_MAX));
    p.ImageHeight = static_cast<std::int32_t>(std::min<std::uint64_t>(MapHeight, INT_MAX));
    p.PixelBits = static_cast<std::uint8_t>(p.SampleBits * p.SampleCount);
    return true;
}

// ---- pixels --------------------------------------------------------------------------------

void TPPMGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    if (!ReadProperties(stream, 0)) LoadFailedFmt(SInvalidImage, {kFormatLabel});
    ProgressArea = Rect(0, 0, Properties.ImageWidth, 1);
    StartStage(STransfering);
    if (Kind < 1 || Kind > 6) {
        EndStage();
        return;
    }
    // The bytes from the start of the picture to the end of the stream, or 0 if the start lies
    // past the end.
    const std::uint64_t fileBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(stream.Size() - StartPosition, 0));
    // The header numbers are checked here, not in ReadProperties. Refusing a MaxValue of 0 also
    // keeps Scale from dividing by zero.
    if (MapWidth > INT_MAX || MapHeight > INT_MAX || MaxValue < 1 || MaxValue > kLargestMaxValue ||
        !PictureSizeAllowed(MapWidth, MapHeight, fileBytes))
        LoadFailedFmt(SInvalidImage, {kFormatLabel});

    const bool bitmap = Kind == 1 || Kind == 4;
    const bool colour = Kind == 3 || Kind == 6;
    TColorManager& cm = *SampleConverter;
    cm.SetTargetSampleCount(1);
    cm.SetTargetSampleBits(bitmap ? 1 : 8);
    SetPixelFormat(bitmap ? pf1bit : colour ? pf24bit : pf8bit);
    if (!colour) SetPalette(cm.CreateGrayPalette(bitmap));  // bitmaps: 0 is white
    // An empty picture still gets its pixel format and palette.
    if (MapWidth == 0 || MapHeight == 0) {
        EndStage();
        return;
    }
    SetSize(static_cast<int>(MapWidth), static_cast<int>(MapHeight));

    bool complete = false;
    switch (Kind) {
    case 1: complete = LoadTextBitmap(); break;
    case 2: complete = LoadTextSamples(1); break;
    case 3: complete = LoadTextSamples(3); break;
    case 4: complete = LoadBinaryBitmap(); break;
    case 5: complete = LoadBinarySamples(1); break;
    default: complete = LoadBinarySamples(3); break;
    }
    // What the file did not hold stays as the fresh surface painted it.
    if (!complete) WarnDamagedData(kLabel);
    EndStage();
}

bool TPPMGraphic::LoadTextBitmap() {
    // Every digit is one pixel, whether white space separates the digits or not; 1 is black.
    const int width = Width(), height = Height();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* line = ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const int digit = NextDigit();
            if (digit < 0) return false;
            // Bits go most significant first: x = 9 uses byte 1 with mask 0x40.
            const auto bit = static_cast<std::uint8_t>(0x80u >> (x & 7));
            // Each digit counts by its lowest bit, so a stray 2 counts as white. Every bit is set
            // or cleared explicitly, so the surface's earlier content does not show through.
            if ((digit - '0') & 1)
                line[x >> 3] |= bit;
            else
                line[x >> 3] &= static_cast<std::uint8_t>(~bit);
        }
        RowDone(y, height);
    }
    return true;
}

bool TPPMGraphic::LoadTextSamples(unsigned samplesPerPixel) {
    const int width = Width(), height = Height();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* line = ScanLine(y);
        for (int x = 0; x < width; ++x) {
            std::uint64_t v[3] = {};
            for (unsigned s = 0; s < samplesPerPixel; ++s)
                if (!TryReadNumber(v[s])) return false;
            if (samplesPerPixel == 1) {
                line[x] = Scale(v[0], MaxValue);
            } else {
                std::uint8_t* pixel = line + 3 * x;
                // Samples arrive red, green, blue; the surface stores blue first. Numbers above
                // MaxValue come out as 255.
                pixel[0] = Scale(v[2], MaxValue);
                pixel[1] = Scale(v[1], MaxValue);
                pixel[2] = Scale(v[0], MaxValue);
            }
        }
        RowDone(y, height);
    }
    return true;
}

bool TPPMGraphic::LoadBinaryBitmap() {
    const int height = Height();
    // Rows are padded to whole bytes; for example, width 10 takes 2 bytes. The bytes go straight
    // into the scan line, where 1 bits are black under the bitmap palette.
    const std::size_t rowBytes = (static_cast<std::size_t>(Width()) + 7) / 8;
    for (int y = 0; y < height; ++y) {
        // A short row keeps the bytes that arrived and is not reported done.
        if (ReadBytes(ScanLine(y), rowBytes) < rowBytes) return false;
        RowDone(y, height);
    }
    return true;
}

bool TPPMGraphic::LoadBinarySamples(unsigned samplesPerPixel) {
    const int height = Height();
    const std::size_t width = static_cast<std::size_t>(Width());
    const std::size_t sampleBytes = MaxValue > 255 ? 2 : 1;
    // For a colour map with MaxValue 1000, each pixel takes 2 × 3 = 6 bytes and a row of 5 pixels
    // takes 30; if only 20 bytes arrive, 3 pixels are stored.
    const std::size_t pixelBytes = samplesPerPixel * sampleBytes;
    const std::size_t rowBytes = width * pixelBytes;
    const std::vector<std::uint8_t> table = ScaleTable(MaxValue);
    const std::uint8_t* t = table.data();
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < height; ++y) {
        const std::size_t got = ReadBytes(row.data(), rowBytes);
        const std::size_t pixels = got / pixelBytes;  // a pixel cut off by the end is not stored
        const std::uint8_t* in = row.data();
        std::uint8_t* out = ScanLine(y);
        if (samplesPerPixel == 1 && sampleBytes == 1) {
            for (std::size_t x = 0; x < pixels; ++x) out[x] = t[in[x]];
        } else if (samplesPerPixel == 1) {
            // Two-byte samples are big-endian: bytes 0x01, 0x00 index entry 256.
            for (std::size_t x = 0; x < pixels; ++x, in += 2) out[x] = t[in[0] << 8 | in[1]];
        } else if (sampleBytes == 1) {
            for (std::size_t x = 0; x < pixels; ++x, in += 3, out += 3) {
                // Reversed to blue, green, red, as the text loader does.
                out[0] = t[in[2]];
                out[1] = t[in[1]];
                out[2] = t[in[0]];
            }
        } else {
            for (std::size_t x = 0; x < pixels; ++x, in += 6, out += 3) {
                out[0] = t[in[4] << 8 | in[5]];
                out[1] = t[in[2] << 8 | in[3]];
                out[2] = t[in[0] << 8 | in[1]];
            }
        }
        // The whole pixels of a short row are converted before the failure is reported, but the
        // row is not reported done.
        if (got < rowBytes) return false;
        RowDone(y, height);
    }
    return true;
}

} // namespace quorvix
