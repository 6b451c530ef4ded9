// The picture turned upright by its orientation, and the colour profile and metadata prepared for
// the output: exact pixels of every surface format for every orientation, colours converted to
// sRGB checked against Pillow's ImageCms, and the one warning of each damaged part.
#include <gtest/gtest.h>

#include <array>

#include "EngineTestSupport.h"
#include "engine/MetadataSteps.h"
#include "platform/Orientation.h"
#include "platform/Warnings.h"
#include "tests/support/ReaderTestSupport.h"

namespace quorvix::test {
namespace {

// Names are joined to this prefix by plain string concatenation, so it must end with a separator.
const std::string kProfiles = "/usr/share/color/icc/";

// ---- turning ---------------------------------------------------------------------------------

using Grid = std::vector<std::vector<std::uint32_t>>;  // [row][column] raw pixel values

// The raw value of every pixel: its index, its 16-bit word or its 3 or 4 bytes.
Grid RawPixels(const TBitmap& b) {
    // Packed formats are read most significant bits first, and wider ones as their bytes in stored
    // order. Only equality between grids matters, so the byte order inside a value needs no
    // meaning.
    const int bits = BitsPerPixel(b.PixelFormat());
    Grid grid(static_cast<std::size_t>(b.Height()));
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            std::uint32_t v = 0;
            if (bits < 8) {
                const int bit = x * bits;
                // For 4 bits at x = 3: bit = 12, so the pixel sits in byte 1 with a shift of 8 − 4
                // − 4 = 0, the low nibble. For 1 bit at x = 0 the shift is 7, the top bit.
                v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            } else {
                for (int k = 0; k < bits / 8; ++k) v = v << 8 | row[x * bits / 8 + k];
            }
            grid[static_cast<std::size_t>(y)].push_back(v);
        }
    }
    return grid;
}

// The grid is taken by value, so the caller's copy is left unchanged.
Grid MirroredLeftRight(Grid g) {
    for (auto& row : g) std::reverse(row.begin(), row.end());
    return g;
}

// The output has w rows of h values, and output row y is input column y read from the bottom up.
// For a 2 x 3 grid the result is 3 x 2 with out[0][0] = g[1][0]. An empty grid stays empty.
Grid TurnedClockwise(const Grid& g) {
    const std::size_t h = g.size(), w = h ? g[0].size() : 0;
    Grid out(w, std::vector<std::uint32_t>(h));
    for (std::size_t y = 0; y < w; ++y)
        for (std::size_t x = 0; x < h; ++x) out[y][x] = g[h - 1 - x][y];
    return out;
}

// How a viewer shows stored pixels of each orientation: mirrored left to right or not, then
// turned clockwise by so many quarters.
Grid Viewed(Grid g, int orientation) {
    // Index 0 is never a valid orientation and only pads the tables. For example, orientation 6 is
    // no mirror and one clockwise quarter, while 7 is a mirror followed by one quarter.
    constexpr std::array<bool, 9> kMirror{false, false, true, false, true, true, false, true, false};
    constexpr std::array<int, 9> kQuarters{0, 0, 0, 2, 2, 3, 1, 1, 3};
    if (kMirror[static_cast<std::size_t>(orientation)]) g = MirroredLeftRight(std::move(g));
    for (int q = 0; q < kQuarters[static_cast<std::size_t>(orientation)]; ++q) g = TurnedClockwise(g);
    return g;
}

// A surface of the format whose bytes are noise, so that each pixel (alpha byte included) and
// each index differs from its neighbours; 67 x 70 crosses the copy's 16-pixel blocks, is split
// into bands over the cores, leaves a part byte at the end of packed rows and is not a multiple
// of the four-by-four pixel groups.
std::unique_ptr<TBitmap> NoiseSurface(TPixelFormat format, int width = 67, int height = 70) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(format);
    b->SetSize(width, height);
    // An indexed surface gets a real palette, so the palette check after turning compares actual
    // entries.
    if (IsIndexed(format)) b->SetPalette(MakeIndexedBitmap(1, 1)->Palette());
    // The seed depends on the format, so each format gets different noise and every run repeats
    // the same bytes.
    std::mt19937 random(static_cast<unsigned>(format) + 7);
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < b->RowDataBytes(); ++i) b->ScanLine(y)[i] = static_cast<std::uint8_t>(random());
    return b;
}

// For each of 7 formats and 8 orientations, including 1, the turn must keep the format and palette
// and place every raw value where the grid model puts it.
TEST(TurnedByOrientation, EveryOrientationOfEveryFormatMovesWholePixels) {
    for (const TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        const auto source = NoiseSurface(format);
        const Grid stored = RawPixels(*source);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE("format bits " + std::to_string(BitsPerPixel(format)) + ", orientation " +
                         std::to_string(orientation));
            const auto turned = TurnedByOrientation(*source, orientation);
            EXPECT_EQ(turned->PixelFormat(), format);
            EXPECT_EQ(turned->Palette(), source->Palette());
            EXPECT_EQ(RawPixels(*turned), Viewed(stored, orientation));
        }
    }
}

// Sizes at the edges of the copy's blocks and groups: single pixels, rows and columns, fewer
// than four rows or columns, and a picture wider than one block of 512 target rows.
TEST(TurnedByOrientation, OddSizesAndBlockEdges) {
    for (const TPixelFormat format : {pf4bit, pf8bit, pf24bit, pf32bit})
        for (const auto& [width, height] : {std::pair{1, 1}, {1, 9}, {130, 1}, {17, 3}, {3, 17}, {517, 6}}) {
            const auto source = NoiseSurface(format, width, height);
            // Orientations 1 and 4 are not part of this size sweep.
            for (const int orientation : {2, 3, 5, 6, 7, 8})
                EXPECT_EQ(RawPixels(*TurnedByOrientation(*source, orientation)), Viewed(RawPixels(*source), orientation))
                    << "bits " << BitsPerPixel(format) << ", " << width << "x" << height << ", orientation "
                    << orientation;
        }
}

// A decoder's way: bands of stored rows, each written on its own (its target rows split in two
// calls, as two threads would), give the same picture as the whole turn.
TEST(WriteTurnedLines, BandsOfStoredRowsMakeTheWholeTurn) {
    // For orientations 5 to 8 the target is transposed: 67 x 70 becomes 70 x 67.
    for (const TPixelFormat format : {pf8bit, pf16bit, pf24bit, pf32bit})
        for (const int bandRows : {1, 5, 32}) {
            const auto source = NoiseSurface(format);
            const int width = source->Width(), height = source->Height();
            for (int orientation = 2; orientation <= 8; ++orientation) {
                const TTurnPlan plan = TurnPlanOf(orientation);
                TBitmap target;
                target.ReshapeForOverwrite(plan.Transposed ? height : width, plan.Transposed ? width : height, format,
                                           source->Palette());
                std::vector<const std::uint8_t*> lines(static_cast<std::size_t>(height));
                for (int y = 0; y < height; y += bandRows) {
                    // The last band may be short: 70 rows in bands of 32 give 32, 32 and 6.
                    const int count = std::min(bandRows, height - y);
                    // Each band's buffer lives only while the band is written.
                    std::vector<std::vector<std::uint8_t>> band;
                    for (int i = 0; i < count; ++i) {
                        const std::uint8_t* row = source->ScanLine(y + i);
                        band.emplace_back(row, row + source->RowDataBytes());
                        // lines is indexed by turn line, not by stored row. Entries from earlier
                        // bands point into freed buffers, so the test only works if
                        // WriteTurnedLines reads the entries from low to low + count alone.
                        lines[static_cast<std::size_t>(TurnLineOf(plan, y + i, height))] = band.back().data();
                    }
                    // When the plan reverses the row order, the band's first stored row maps to
                    // its highest turn line, so the range starts at the smaller of the two ends.
                    const int low = std::min(TurnLineOf(plan, y, height), TurnLineOf(plan, y + count - 1, height));
                    // The target rows are split at a third of the height, so each call writes only
                    // part of the target, as one thread would.
                    const int middle = target.Height() / 3;
                    WriteTurnedLines(lines, width, plan, target, low, low + count, 0, middle);
                    WriteTurnedLines(lines, width, plan, target, low, low + count, middle, target.Height());
                }
                EXPECT_EQ(RawPixels(target), Viewed(RawPixels(*source), orientation))
                    << "bits " << BitsPerPixel(format) << ", bands of " << bandRows << ", orientation " << orientation;
            }
        }
}

// Collects the warnings reported while it lives.
struct Warnings {
    std::vector<std::string> Lines;
    // Lines is declared before Scope, so it is built before the scope's callback can write into it
    // and still exists when the scope is torn down.
    TWarningScope Scope{[this](std::string_view m) { Lines.emplace_back(m); }};
};

// Only OverWhite is filled; every other field keeps its default.
WorkingPicture PictureOf(std::unique_ptr<TBitmap> bitmap) {
    WorkingPicture work;
    work.OverWhite = std::move(bitmap);
    return work;
}

// Both surfaces are turned in one call, in different formats (24 and 8 bits). The orientation is
// reset to 1, one Process line is printed and no warning is given.
TEST(ApplyOrientation, TurnsBothSurfacesOnceAndSaysSo) {
    WorkingPicture work = PictureOf(NoiseSurface(pf24bit, 5, 3));
    work.OverBlack = NoiseSurface(pf8bit, 5, 3);
    work.Metadata.Orientation = 6;
    work.Metadata.Resolution = {300, 150, TResolutionUnit::Inch};
    const Grid white = RawPixels(*work.OverWhite), black = RawPixels(*work.OverBlack);
    std::ostringstream out;
    ConsoleReporter reporter(true, &out);
    Warnings warnings;
    ApplyOrientation(work, ConversionSettings{}, reporter);

    EXPECT_EQ(out.str(), "Process: Turning image upright (orientation 6).\n");
    EXPECT_EQ(RawPixels(*work.OverWhite), Viewed(white, 6));
    EXPECT_EQ(RawPixels(*work.OverBlack), Viewed(black, 6));
    EXPECT_EQ(work.Metadata.Orientation, 1);
    // The turned picture's columns are the stored rows: the resolutions change places.
    EXPECT_EQ(work.Metadata.Resolution, (TResolution{150, 300, TResolutionUnit::Inch}));
    EXPECT_TRUE(warnings.Lines.empty());
}

// Rows the reader turned are only recorded: the same line, sizes and resolution swapped, and
// orientation 1 written, also when the settings would have kept the stored rows.
TEST(ApplyOrientation, RowsTheReaderTurnedAreNotTurnedAgain) {
    // Whether AutoOrient is on or off, rows already turned by the reader keep their pixels.
    // RowsTurned is cleared and the stored size is swapped from 10 x 6 to 6 x 10.
    for (const bool autoOrient : {true, false}) {
        WorkingPicture work = PictureOf(NoiseSurface(pf24bit, 3, 5));
        work.Metadata.Orientation = 6;
        work.Metadata.RowsTurned = true;
        work.Metadata.Resolution = {300, 150, TResolutionUnit::Inch};
        work.StoredSize = {10, 6};
        const Grid upright = RawPixels(*work.OverWhite);
        ConversionSettings s;
        s.AutoOrient = autoOrient;
        std::ostringstream out;
        ConsoleReporter reporter(true, &out);
        ApplyOrientation(work, s, reporter);

        EXPECT_EQ(out.str(), "Process: Turning image upright (orientation 6).\n");
        EXPECT_EQ(RawPixels(*work.OverWhite), upright);
        EXPECT_EQ(work.Metadata.Orientation, 1);
        EXPECT_FALSE(work.Metadata.RowsTurned);
        EXPECT_EQ(work.Metadata.Resolution, (TResolution{150, 300, TResolutionUnit::Inch}));
        EXPECT_EQ(work.StoredSize, (TPixelSize{6, 10}));
    }
}

TEST(ApplyOrientation, KeptAsStoredWhenAskedOrWhenTheValueIsInvalid) {
    ConversionSettings keep;
    keep.AutoOrient = false;
    struct Case {
        int Orientation;
        bool AutoOrient;
        int After;
        std::vector<std::string> Warnings;
    };
    // A valid value with AutoOrient off stays as it is; 0 and 9 become 1 with one warning each,
    // even when AutoOrient is off.
    for (const Case& c : std::vector<Case>{
             {6, false, 6, {}},
             {1, true, 1, {}},
             {0, true, 1, {"Orientation 0 is not one of 1 to 8; the picture is kept as stored."}},
             {9, false, 1, {"Orientation 9 is not one of 1 to 8; the picture is kept as stored."}},
         }) {
        WorkingPicture work = PictureOf(NoiseSurface(pf24bit, 5, 3));
        work.Metadata.Orientation = c.Orientation;
        const Grid stored = RawPixels(*work.OverWhite);
        ConversionSettings s;
        s.AutoOrient = c.AutoOrient;
        std::ostringstream out;
        ConsoleReporter reporter(true, &out);
        Warnings warnings;
        ApplyOrientation(work, s, reporter);
        // Nothing is turned in any of these cases, so no Process line appears.
        EXPECT_EQ(out.str(), "") << c.Orientation;
        EXPECT_EQ(RawPixels(*work.OverWhite), stored) << c.Orientation;
        EXPECT_EQ(work.Metadata.Orientation, c.After);
        EXPECT_EQ(warnings.Lines, c.Warnings);
    }
}

// ---- colour profile and metadata -------------------------------------------------------------

constexpr WriterCapabilities kHoldsAll{
    .Alpha = TAlphaKind::Full, .IccProfile = true, .Exif = true, .Xmp = true, .Iptc = true, .Resolution = true};  // like PNG
// Only Resolution is set; every other capability keeps its default.
constexpr WriterCapabilities kHoldsNone{.Resolution = true};  // like BMP

Bytes Profile(const std::string& name) { return ReadBytes(kProfiles + name); }

// Saturated ramps and greys: colours that an Adobe RGB to sRGB conversion moves a lot.
std::unique_ptr<TBitmap> ColourfulSurface(TPixelFormat format = pf24bit) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(format);
    b->SetSize(24, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 24; ++x) {
            // level runs from 0 to 23 × 11 = 253. The six rows are red, green and blue ramps, a
            // grey ramp, an orange ramp and a mixed ramp.
            const auto level = static_cast<std::uint8_t>(x * 11);
            const std::array<TColor, 6> kinds{RGB(level, 0, 0),       RGB(0, level, 0), RGB(0, 0, level),
                                              RGB(level, level, level), RGB(255, level, 40), RGB(level, 200, 255 - level)};
            b->SetPixel(x, y, kinds[static_cast<std::size_t>(y)]);
        }
    if (format == pf32bit)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 24; ++x) b->ScanLine(y)[4 * x + 3] = static_cast<std::uint8_t>(x * 10 + y);
    return b;
}

// Pillow's conversion of the picture from the profile to its built-in sRGB, perceptual intent
// (grey pictures are converted from their green samples).
std::optional<RawImage> PillowToSrgb(const TBitmap& bitmap, const std::string& profile, bool grey = false) {
    const TempDir dir;
    const RawImage pixels = SurfacePixels(bitmap);
    ByteWriter ppm;
    // The surface goes to Pillow as an 8-bit binary PPM. A 32-bit surface is compared without its
    // alpha.
    ppm.Text("P6\n" + std::to_string(pixels.Width) + " " + std::to_string(pixels.Height) + "\n255\n").Append(pixels.Pixels);
    const std::string in = dir.Write("in.ppm", ppm.Data()), out = dir / "out.ppm";
    const CommandResult r = RunCommand(
        {kPython3, "-c",
         "import sys\nfrom PIL import Image, ImageCms\n"
         "im = Image.open(sys.argv[1])\n"
         "if sys.argv[4] == '1': im = im.getchannel('G')\n"
         "ImageCms.profileToProfile(im, ImageCms.getOpenProfile(sys.argv[2]), ImageCms.createProfile('sRGB'),"
         " renderingIntent=0, outputMode='RGB').save(sys.argv[3])\n",
         in, profile, out, grey ? "1" : "0"});
    // Failure is reported here and nullopt returned, so callers can stop with ASSERT_TRUE.
    if (r.Status != 0) {
        ADD_FAILURE() << r.Err;
        return std::nullopt;
    }
    return ParsePnm(ReadFile(out));
}

int MaxChange(const TBitmap& a, const TBitmap& b) { return MaxDifference(SurfacePixels(a).Pixels, SurfacePixels(b).Pixels); }

struct Prepared {
    WorkingPicture Work;
    std::string Out;
    std::vector<std::string> Warnings;
};

// Process lines are captured into Out and warnings into Warnings while the single
// PrepareMetadataForOutput call runs, and strip sets StripMetadata.
Prepared Prepare(std::unique_ptr<TBitmap> bitmap, TPictureMetadata metadata, const WriterCapabilities& holds,
                 bool strip = false) {
    Prepared p{PictureOf(std::move(bitmap)), {}, {}};
    p.Work.Metadata = std::move(metadata);
    ConversionSettings s;
    s.StripMetadata = strip;
    std::ostringstream out;
    ConsoleReporter reporter(true, &out);
    TWarningScope scope([&](std::string_view m) { p.Warnings.emplace_back(m); });
    PrepareMetadataForOutput(p.Work, holds, s, reporter);
    p.Out = out.str();
    return p;
}

TPictureMetadata WithProfile(Bytes icc) {
    TPictureMetadata m;
    m.IccProfile = std::move(icc);
    return m;
}

const std::string kConverting = "Process: Converting colours to sRGB through the colour profile.\n";

TEST(PrepareMetadataForOutput, ColoursBecomeSrgbWhereTheOutputHoldsNoProfile) {
    REQUIRE_TOOL(Decoder::Pillow);
    const std::string adobe = kProfiles + "compatibleWithAdobeRGB1998.icc";
    for (const TPixelFormat format : {pf24bit, pf32bit, pf16bit}) {
        SCOPED_TRACE("bits " + std::to_string(BitsPerPixel(format)));
        auto source = ColourfulSurface(format);
        const auto want = PillowToSrgb(*source, adobe);
        ASSERT_TRUE(want);
        auto copy = std::make_unique<TBitmap>();
        // The conversion works on a copy, so source stays untouched for the comparisons below.
        copy->Assign(*source);
        const Prepared p = Prepare(std::move(copy), WithProfile(ReadBytes(adobe)), kHoldsNone);
        EXPECT_EQ(p.Out, kConverting);
        EXPECT_TRUE(p.Warnings.empty());
        EXPECT_TRUE(p.Work.Metadata.IccProfile.empty());
        const TBitmap& got = *p.Work.OverWhite;
        EXPECT_EQ(got.PixelFormat(), format);
        // 16-bit pixels keep 5 or 6 bits of the converted colour.
        EXPECT_EQ(FirstDifference(SurfacePixels(got), *want, format == pf16bit ? 8 : 2), "");
        EXPECT_GT(MaxChange(got, *source), 20) << "Adobe RGB colours must move";
        if (format == pf32bit) {
            for (int y = 0; y < got.Height(); ++y)
                for (int x = 0; x < got.Width(); ++x) {
                    ASSERT_EQ(got.ScanLine(y)[4 * x + 3], source->ScanLine(y)[4 * x + 3]) << "alpha of " << x << "," << y;
                }
        }
    }
}

// The loops read palette entries 0 to 255, so MakeIndexedBitmap must give a palette of at least
// 256 entries. The entries are drawn as a 256 x 1 strip so that Pillow can convert them as pixels.
TEST(PrepareMetadataForOutput, PaletteEntriesAreConvertedAndIndicesKept) {
    REQUIRE_TOOL(Decoder::Pillow);
    const std::string adobe = kProfiles + "compatibleWithAdobeRGB1998.icc";
    auto source = MakeIndexedBitmap(16, 16);
    TBitmap swatches;  // the palette as a picture
    swatches.SetPixelFormat(pf24bit);
    swatches.SetSize(256, 1);
    for (int i = 0; i < 256; ++i) swatches.SetPixel(i, 0, ToColor(source->Palette()[static_cast<std::size_t>(i)]));
    const auto want = PillowToSrgb(swatches, adobe);
    ASSERT_TRUE(want);
    const Grid indices = RawPixels(*source);

    const Prepared p = Prepare(std::move(source), WithProfile(ReadBytes(adobe)), kHoldsNone);
    const TBitmap& got = *p.Work.OverWhite;
    // The index of every pixel must stay the same; only the palette entries change.
    EXPECT_EQ(RawPixels(got), indices);
    for (int i = 0; i < 256; ++i) swatches.SetPixel(i, 0, ToColor(got.Palette()[static_cast<std::size_t>(i)]));
    EXPECT_EQ(FirstDifference(SurfacePixels(swatches), *want, 2), "");
}

TEST(PrepareMetadataForOutput, GreyProfileKeepsColoursTheStepsAdded) {
    REQUIRE_TOOL(Decoder::Pillow);
    const std::string grey = kProfiles + "Gray.icc";
    auto source = ColourfulSurface();
    const auto want = PillowToSrgb(*source, grey, true);
    ASSERT_TRUE(want);
    const Prepared p = Prepare(std::move(source), WithProfile(ReadBytes(grey)), kHoldsNone);
    const RawImage got = SurfacePixels(*p.Work.OverWhite);
    // Row 3 is grey: exactly the profile's conversion. Row 4 (orange) stays orange.
    for (int x = 0; x < got.Width; ++x)
        for (int c = 0; c < 3; ++c) {
            const auto at = static_cast<std::size_t>((3 * got.Width + x) * 3 + c);
            EXPECT_NEAR(got.Pixels[at], want->Pixels[at], 2) << "x " << x;
        }
    const auto orange = static_cast<std::size_t>((4 * got.Width + 12) * 3);
    EXPECT_GT(got.Pixels[orange], got.Pixels[orange + 1] + 60);
    EXPECT_GT(got.Pixels[orange + 1], got.Pixels[orange + 2] + 60);
}

TEST(PrepareMetadataForOutput, ProfileKeptWhereTheOutputHoldsItAndConvertedWhenStripping) {
    TPictureMetadata m = WithProfile(Profile("compatibleWithAdobeRGB1998.icc"));
    // The EXIF block is compared only for being non-empty below, since PrepareMetadataForOutput
    // may rewrite it.
    m.Exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    m.Xmp = "<x:xmpmeta/>";
    m.Iptc = {0x1C, 2, 5, 0, 1, 'A'};
    m.Comments = {"taken at home"};
    m.Resolution = {300, 300, TResolutionUnit::Inch};
    const auto source = ColourfulSurface();

    auto copy = std::make_unique<TBitmap>();
    copy->Assign(*source);
    const Prepared kept = Prepare(std::move(copy), m, kHoldsAll);
    EXPECT_EQ(kept.Out, "");
    EXPECT_TRUE(SamePixels(*kept.Work.OverWhite, *source));
    EXPECT_EQ(kept.Work.Metadata.IccProfile, m.IccProfile);
    EXPECT_EQ(kept.Work.Metadata.Xmp, m.Xmp);
    EXPECT_EQ(kept.Work.Metadata.Iptc, m.Iptc);
    EXPECT_EQ(kept.Work.Metadata.Comments, m.Comments);
    EXPECT_FALSE(kept.Work.Metadata.Exif.empty());

    copy = std::make_unique<TBitmap>();
    copy->Assign(*source);
    // With -strip the profile cannot travel, so the colours are converted instead, and every
    // metadata block is cleared while the resolution is kept.
    const Prepared stripped = Prepare(std::move(copy), m, kHoldsAll, true);
    EXPECT_EQ(stripped.Out, kConverting);
    EXPECT_GT(MaxChange(*stripped.Work.OverWhite, *source), 20);
    const TPictureMetadata& s = stripped.Work.Metadata;
    EXPECT_TRUE(s.IccProfile.empty() && s.Exif.empty() && s.Xmp.empty() && s.Iptc.empty() && s.Comments.empty());
    EXPECT_EQ(s.Resolution, m.Resolution);

    // What the output cannot hold goes; the resolution stays for the writer.
    const Prepared bmp = Prepare(ColourfulSurface(), m, kHoldsNone);
    EXPECT_TRUE(bmp.Work.Metadata.Exif.empty() && bmp.Work.Metadata.Xmp.empty() && bmp.Work.Metadata.Iptc.empty());
    EXPECT_EQ(bmp.Work.Metadata.Resolution, m.Resolution);
}

TEST(PrepareMetadataForOutput, UnusableProfileIsDroppedWithOneWarningAndPixelsKept) {
    const Bytes adobe = Profile("compatibleWithAdobeRGB1998.icc");
    Bytes truncated(adobe.begin(), adobe.end() - 10);
    Bytes scrambled = adobe;
    // The first four bytes, the profile's declared size, stay intact, so the size check passes and
    // only the read fails.
    for (std::size_t i = 4; i < scrambled.size(); ++i) scrambled[i] = static_cast<std::uint8_t>(i * 31);
    struct Case {
        std::string Name;
        Bytes Icc;
        std::string Warning;
    };
    const std::string declared = std::to_string(adobe.size());
    for (const Case& c : std::vector<Case>{
             {"cut short", truncated,
              "Colour profile dropped: its header gives " + declared + " bytes, it holds " +
                  std::to_string(truncated.size()) + "."},
             {"three bytes", {0, 0, 3}, "Colour profile dropped: its header gives 0 bytes, it holds 3."},
             {"not a profile", scrambled, "Colour profile dropped: it cannot be read."},
             {"Lab", Profile("ITULab.icc"), "Colour profile dropped: it describes neither RGB nor grey colours."},
         }) {
        // Each damaged profile is dropped with the same single warning, whether or not the output
        // could hold a profile. No conversion runs, so the pixels stay as they were.
        for (const WriterCapabilities& holds : {kHoldsAll, kHoldsNone}) {
            const auto source = ColourfulSurface();
            auto copy = std::make_unique<TBitmap>();
            copy->Assign(*source);
            const Prepared p = Prepare(std::move(copy), WithProfile(c.Icc), holds);
            EXPECT_EQ(p.Warnings, std::vector<std::string>{c.Warning}) << c.Name;
            EXPECT_EQ(p.Out, "") << c.Name;
            EXPECT_TRUE(p.Work.Metadata.IccProfile.empty()) << c.Name;
            EXPECT_TRUE(SamePixels(*p.Work.OverWhite, *source)) << c.Name;
        }
    }
}

// An EXIF block as exiftool writes it: orientation 6, a GPS position, a thumbnail, and the
// stored picture's size.
Bytes TaggedExif(const TempDir& dir) {
    const std::string jpg = dir / "tagged.jpg", thumb = dir / "thumb.jpg";
    RunChecked(std::string(kConvert) + " -size 4x3 xc:blue " + ShellQuote(thumb));
    RunChecked(std::string(kConvert) + " -size 40x24 xc:red " + ShellQuote(jpg));
    RunChecked(std::string(kExiftool) + " -q -overwrite_original -n -Orientation=6 -Make=Phone -GPSLatitude=47.37" +
               " -GPSLatitudeRef=N -ExifImageWidth=40 -ExifImageHeight=24 " + ShellQuote("-ThumbnailImage<=" + thumb) +
               " " + ShellQuote(jpg));
    // -b -exif writes the raw EXIF block as bytes. It holds a 4 x 3 JPEG thumbnail, whose size the
    // first check compares with ThumbnailLength.
    return AsBytes(RunChecked(std::string(kExiftool) + " -b -exif " + ShellQuote(jpg)));
}

// exiftool's numeric value of each tag in the block, "-" for an absent one.
std::string ExifTags(const TempDir& dir, const Bytes& exif, const std::string& tags) {
    // An empty block gives "(none)", which keeps "no block" apart from "block without these tags",
    // where -f prints "-" for each missing tag.
    if (exif.empty()) return "(none)";
    const std::string out = RunChecked(std::string(kExiftool) + " -n -f -s3 -p " + ShellQuote(tags) + " " +
                                       ShellQuote(dir.Write("out.exif", exif)));
    return out.substr(0, out.find('\n'));
}

TEST(PrepareMetadataForOutput, ExifDescribesTheOutput) {
    REQUIRE_TOOL(kExiftool);
    const TempDir dir;
    const Bytes tagged = TaggedExif(dir);
    // The fixture check makes sure exiftool really wrote the orientation, width, position and
    // thumbnail before the cases rely on them.
    ASSERT_EQ(ExifTags(dir, tagged, "$Orientation $ExifImageWidth $GPSLatitude $ThumbnailLength"),
              "6 40 47.37 " + std::to_string(ReadBytes(dir / "thumb.jpg").size()));
    const std::string tags = "$Orientation $ExifImageWidth $ExifImageHeight $Make $GPSLatitude $ThumbnailLength";
    struct Case {
        std::string Name;
        Bytes Exif;
        int Orientation;  // after ApplyOrientation: 1 once turned, the stored value when kept
        bool Strip;
        WriterCapabilities Holds;
        std::string Want;
    };
    // In every case that keeps a block, the thumbnail is dropped and the sizes become the output's
    // 24 x 40. With no EXIF at all, a kept orientation other than 1 still gets a block holding
    // only that value, so viewers still turn the picture.
    for (const Case& c : std::vector<Case>{
             {"turned", tagged, 1, false, kHoldsAll, "1 24 40 Phone 47.37 -"},
             {"kept as stored", tagged, 6, false, kHoldsAll, "6 24 40 Phone 47.37 -"},
             {"only a TIFF orientation", {}, 8, false, kHoldsAll, "8 - - - - -"},
             {"stripped", tagged, 1, true, kHoldsAll, "(none)"},
             {"stripped, kept as stored", tagged, 6, true, kHoldsAll, "6 - - - - -"},
             {"upright without EXIF", {}, 1, false, kHoldsAll, "(none)"},
             {"output without EXIF", tagged, 6, false, kHoldsNone, "(none)"},
         }) {
        TPictureMetadata m;
        m.Exif = c.Exif;
        m.Orientation = c.Orientation;
        // The stored picture was 40 x 24; the output is 24 x 40.
        const Prepared p = Prepare(NoiseSurface(pf24bit, 24, 40), m, c.Holds, c.Strip);
        EXPECT_EQ(ExifTags(dir, p.Work.Metadata.Exif, tags), c.Want) << c.Name;
        EXPECT_TRUE(p.Warnings.empty()) << c.Name;
    }

    // A block whose first directory lies past its end.
    TPictureMetadata damaged;
    // The block declares its first directory at offset 4000, while the whole block holds only 16
    // bytes.
    damaged.Exif = ByteWriter().Text("MM").U16BE(42).U32BE(4000).Fill(8).Data();
    const Prepared p = Prepare(NoiseSurface(pf24bit, 4, 4), damaged, kHoldsAll);
    // A damaged block is removed entirely, with one warning and nothing partly kept.
    EXPECT_EQ(p.Warnings, std::vector<std::string>{"EXIF block dropped: its structure cannot be read."});
    EXPECT_TRUE(p.Work.Metadata.Exif.empty());
}

} // namespace
} // namespace quorvix::test
