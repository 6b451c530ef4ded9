/*
 * Loads the base picture of a Photo-CD image pack, or the first picture of an overview file, from
 * 8-bit PhotoYCC samples into a 24-bit surface. ReadProperties checks for either signature in the
 * 6144-byte header and takes the rotation from it. LoadFromStream then rewinds to the start, seeks
 * to the picture's first sector and reads groups of two luma rows, each followed by one half-width
 * row of each chroma plane. UpsampleChroma doubles both chroma planes in place, the colour manager
 * converts each row to BGR, and a quarter turn scatters converted rows into columns of the turned
 * surface. Rows past the last whole group are never converted.
 */
#include "formats/PhotoCdGraphic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "platform/MulDiv.h"

namespace quorvix {
namespace {

constexpr const char* kLabel = "Photo-CD";
constexpr std::size_t kSector = 2048;
constexpr std::size_t kHeaderSize = 6144;
// Three bytes past the first sector, enough to hold "PCD" at offset 2048: 2048 + 3 = 2051.
constexpr std::size_t kProbeSize = 2051;
constexpr std::size_t kAttributes = 3586;
constexpr std::string_view kOverviewSignature = "PCD_OPA";
constexpr std::string_view kPackSignature = "PCD";

// The base image of a pack, and the first picture of an overview file, which is stored in the
// same layout at the smallest resolution.
constexpr int kBaseWidth = 768, kBaseHeight = 512;
// Sector offsets from the start of the file: 96 × 2048 = 196608 bytes to the base picture of a
// pack, and 5 × 2048 = 10240 to the first overview picture.
constexpr std::size_t kBaseSector = 96;
constexpr int kOverviewWidth = 192, kOverviewHeight = 128;
constexpr std::size_t kOverviewSector = 5;

// Never returns; it is handed to ReadBuffer in ReadProperties as the reaction to a header that
// cannot be read whole.
[[noreturn]] void ShortRead() { LoadFailedFmt(SStreamReadError, {kLabel}); }

// The size test comes first, so a span too short for the text answers false instead of reading
// past its end.
bool HasText(std::span<const std::uint8_t> data, std::size_t at, std::string_view text) {
    return data.size() >= at + text.size() && std::equal(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
}

bool IsOverview(std::span<const std::uint8_t> header) { return HasText(header, 0, kOverviewSignature); }
bool IsPack(std::span<const std::uint8_t> header) { return HasText(header, kSector, kPackSignature); }

} // namespace

// Source samples sit packed at the start of rows 0 to b - 1. The guard returns without touching
// anything for an empty plane, a doubled row wider than stride, or a span too short for row 2b -
// 1.
void UpsampleChroma(std::size_t a, std::size_t b, std::size_t stride, std::span<std::uint8_t> plane) {
    if (a == 0 || b == 0 || 2 * a > stride || plane.size() < (2 * b - 1) * stride + 2 * a) return;
    std::uint8_t* const base = plane.data();
    std::vector<std::uint8_t> source(a);
    // Rows go from last to first because row j is written to row 2j, so every row still to be read
    // lies above the rows already written. Row j is copied out first because the doubled row
    // overlaps it (for j = 0 it is the same row), and writing odd columns would overwrite samples
    // not yet read.
    for (std::size_t j = b; j-- > 0;) {
        std::memcpy(source.data(), base + j * stride, a);
        std::uint8_t* target = base + 2 * j * stride;
        for (std::size_t x = 0; x + 1 < a; ++x) {
            target[2 * x] = source[x];
            // An odd column is the rounded mean of its neighbours, and the last source sample
            // fills both final columns: a = 2 with samples 10, 20 gives 10, 15, 20, 20.
            target[2 * x + 1] = static_cast<std::uint8_t>((source[x] + source[x + 1] + 1) / 2);
        }
        target[2 * a - 2] = target[2 * a - 1] = source[a - 1];
    }
    // Each odd row 2k + 1 lies between even rows 2k and 2k + 2, so only b - 1 of them are
    // interpolated. Row 2b - 1 has no row below and is copied from row 2b - 2 at the end.
    for (std::size_t k = 0; k + 1 < b; ++k) {
        const std::uint8_t* p = base + 2 * k * stride;
        const std::uint8_t* q = p + 2 * stride;
        std::uint8_t* r = base + (2 * k + 1) * stride;
        for (std::size_t x = 0; x + 1 < a; ++x) {
            r[2 * x] = static_cast<std::uint8_t>((p[2 * x] + q[2 * x] + 1) / 2);
            // Odd columns of an odd row take the rounded mean of the four diagonal even samples,
            // e.g. 10, 20, 30, 40 give (100 + 2) / 4 = 25.
            r[2 * x + 1] = static_cast<std::uint8_t>((p[2 * x] + p[2 * x + 2] + q[2 * x] + q[2 * x + 2] + 2) / 4);
        }
        const std::size_t x = a - 1;
        r[2 * x] = static_cast<std::uint8_t>((p[2 * x] + q[2 * x] + 1) / 2);
        // The last two columns of every even row hold the same sample, so both final columns of an
        // odd row get the same mean.
        r[2 * x + 1] = static_cast<std::uint8_t>((p[2 * x + 1] + q[2 * x] + 1) / 2);
    }
    std::memcpy(base + (2 * b - 1) * stride, base + (2 * b - 2) * stride, 2 * a);
}

const TGraphicClass& TPCDGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TPCDGraphic", &CreateGraphic<TPCDGraphic>,
                                            &TRoridedUvGraphic::StaticClass(), &TPCDGraphic::CanLoadStream};
    return graphicClass;
}

bool TPCDGraphic::CanLoadStream(TStream& stream) {
    std::array<std::uint8_t, kProbeSize> probe;
    // A stream is taken when it starts with the overview signature or holds the pack signature at
    // the start of its second sector.
    return PeekHeader(stream, probe, kHeaderSize) && (IsOverview(probe) || IsPack(probe));
}

bool TPCDGraphic::ReadProperties(TStream& stream, int imageIndex) {
    TRoridedUvGraphic::ReadProperties(stream, imageIndex);
    std::vector<std::uint8_t> header(kHeaderSize);
    stream.ReadBuffer(header.data(), header.size(), ShortRead);
    auto& p = Properties;
    p.OverviewFile = IsOverview(header);
    if (!p.OverviewFile && !IsPack(header)) return false;
    // Only the two low bits count; 1 and 3 are quarter turns, which swap the reported width and
    // height.
    p.Rotation = header[kAttributes] & 3;
    // Index 2 gives 192 << 2 = 768 by 128 << 2 = 512. Indices from 3 up are reported as
    // Huffman-coded, and lower ones as uncompressed.
    const int r = p.OverviewFile ? 0 : std::clamp(imageIndex, 0, 5);
    p.ImageWidth = 192 << r;
    p.ImageHeight = 128 << r;
    if (p.Rotation & 1) std::swap(p.ImageWidth, p.ImageHeight);
    p.PixelScheme = schPhotoYCC;
    p.SampleBits = 8;
    p.SampleCount = 3;
    p.PixelBits = 24;
    p.CompressionKind = r < 3 ? cmpNone : cmpPCDHuffman;
    // Big-endian 16-bit count at offset 10 of the header.
    p.PictureCount = GetU16BE(header, 10);
    return true;
}

void TPCDGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    // Index 2 is the 768 × 512 base size, the only resolution this loader reads from a pack.
    if (!ReadProperties(stream, 2)) return;
    // ReadProperties consumed the header, so the position returns to the start before the relative
    // seek to the picture's sectors.
    stream.SetPosition(StartPosition);
    const bool overview = Properties.OverviewFile;
    const std::uint8_t rotation = Properties.Rotation;
    const int width = overview ? kOverviewWidth : kBaseWidth;
    const int height = overview ? kOverviewHeight : kBaseHeight;
    const bool turned = rotation & 1;
    // Progress is measured along the surface's width, which is the stored height after a quarter
    // turn.
    ProgressArea = Rect(0, 0, turned ? height : width, 1);
    StartStage(SPreparing);

    Properties.ImageWidth = width;
    Properties.ImageHeight = height;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // Chroma planes are allocated at full size so that UpsampleChroma can double them in place.
    std::vector<std::uint8_t> luma(w * h), blue(w * h), red(w * h);
    stream.Seek(static_cast<std::int64_t>((overview ? kOverviewSector : kBaseSector) * kSector), soCurrent);

    TColorManager& cm = *SampleConverter;
    cm.SetSourceScheme(schPhotoYCC);
    cm.SetSourceSampleBits(8);
    cm.SetSourceSampleCount(3);
    cm.SetTargetScheme(schBGR);
    cm.SetTargetSampleBits(8);
    cm.SetTargetSampleCount(3);
    SetPixelFormat(pf24bit);
    const std::array<float, 3> weights{0.2125f, 0.7154f, 0.0721f};
    cm.SetYCbCrParameters(weights, 2, 2);
    EndStage();

    // Each pair of luma rows is followed by one row of each chroma plane at half width. A file
    // that ends early gives the pairs it holds whole; the rest of the picture stays as it was.
    StartStage(SLoadingData);
    // For the base picture this means 256 groups of 3 × 768 = 2304 bytes: 1536 of luma and 384 for
    // each chroma row. Each half-width chroma row lands at row complete of a plane whose rows are
    // w apart.
    const std::size_t groups = h / 2, half = w / 2;
    std::vector<std::uint8_t> group(3 * w);
    std::size_t complete = 0;
    for (; complete < groups; ++complete) {
        // Percent of rows read so far: after 128 groups, 256 × 100 / 512 = 50.
        Progress(psRunning, static_cast<std::uint8_t>(MulDivHalfUp(static_cast<int>(2 * complete), 100, height)), false,
                 ProgressArea, "");
        if (stream.Read(group.data(), group.size()) != group.size()) break;
        std::memcpy(&luma[2 * complete * w], group.data(), 2 * w);
        std::memcpy(&blue[complete * w], group.data() + 2 * w, half);
        std::memcpy(&red[complete * w], group.data() + 2 * w + half, half);
    }
    const bool damaged = complete < groups;
    EndStage();

    StartStage(SUpsampling);
    Progress(psRunning, 80, false, ProgressArea, "");
    // Only the chroma rows actually read are doubled, which gives the same 2 × complete rows as
    // the luma; with no complete group it does nothing.
    UpsampleChroma(half, complete, w, blue);
    Progress(psRunning, 100, false, ProgressArea, "");
    UpsampleChroma(half, complete, w, red);
    EndStage();

    StartStage(STransfering);
    if (turned)
        SetSize(height, width);
    else
        SetSize(width, height);
    const int rows = static_cast<int>(2 * complete);
    // With a quarter turn the surface has w scan lines of h pixels. Their addresses are taken once
    // so that each converted row can be scattered down a column.
    std::vector<std::uint8_t> turnedRow(turned ? 3 * w : 0);
    std::vector<std::uint8_t*> lines;
    if (turned)
        for (std::size_t x = 0; x < w; ++x) lines.push_back(ScanLine(static_cast<int>(x)));
    for (int y = 0; y < rows; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * w;
        const std::array<const std::uint8_t*, 3> sources{&luma[at], &blue[at], &red[at]};
        if (!turned) {
            cm.ConvertRow(sources, ScanLine(y), static_cast<std::uint32_t>(w));
        } else {
            cm.ConvertRow(sources, turnedRow.data(), static_cast<std::uint32_t>(w));
            // A quarter turn counter-clockwise (1) puts pixel x of row y in column y of scan
            // line w - 1 - x; clockwise (3) in column h - 1 - y of scan line x.
            const std::size_t column = rotation == 1 ? static_cast<std::size_t>(y) : h - 1 - static_cast<std::size_t>(y);
            for (std::size_t x = 0; x < w; ++x) {
                std::uint8_t* pixel = lines[rotation == 1 ? w - 1 - x : x] + 3 * column;
                std::memcpy(pixel, &turnedRow[3 * x], 3);
            }
        }
        RowDone(y, height);
    }
    // The warning comes after the rows that were read have been transferred.
    if (damaged) WarnDamagedData(kLabel);
    EndStage();
}

} // namespace quorvix
