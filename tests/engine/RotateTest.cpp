#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/OutputWriters.h"
#include "engine/Rotate.h"
#include "engine/RotateKernels.h"
#include "EngineTestSupport.h"
#include "platform/Canvas.h"
#include "platform/SystemColors.h"

namespace quorvix {
namespace {

constexpr TColor kFill = RGB(1, 2, 3);

// Letters stand for distinct colours; "." is the fill colour.
TColor LetterColor(char c) { return c == '.' ? kFill : RGB(static_cast<std::uint8_t>(c), 100, 200); }

std::unique_ptr<TBitmap> FromRows(const std::vector<std::string>& rows) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < b->Height(); ++y)
        for (int x = 0; x < b->Width(); ++x) b->SetPixel(x, y, LetterColor(rows[y][x]));
    return b;
}

std::vector<std::string> ToRows(const TBitmap& b) {
    std::vector<std::string> rows(b.Height(), std::string(b.Width(), '?'));
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TColor c = b.Pixel(x, y);
            for (char l : std::string(".abcdefgh"))
                if (LetterColor(l) == c) rows[y][x] = l;
        }
    return rows;
}

struct TurnCase {
    int Angle;
    std::vector<std::string> Expected;
};

TEST(RotateBitmap, FourByTwoTable) {
    const auto source = FromRows({"abcd", "efgh"});
    const std::vector<TurnCase> cases = {
        {0, {"abcd", "efgh"}},
        {360, {"abcd", "efgh"}},
        {90, {".e", ".f", ".g", ".h"}},
        {180, {"....", ".hhg"}},
        {270, {"..", "dh", "cg", "bf"}},
        {45, {".a..", ".fbc", ".fgd", "..gh"}},
        {-90, {"..", "dh", "cg", "bf"}},   // negative angles turn like their positive equivalent
        {-270, {".e", ".f", ".g", ".h"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("angle " + std::to_string(c.Angle));
        const auto result = RotateBitmap(*source, c.Angle, kFill);
        EXPECT_EQ(result->PixelFormat(), pf24bit);
        EXPECT_EQ(ToRows(*result), c.Expected);
    }
}

TEST(RotateBitmap, SinglePixelTurnedAQuarterIsAllFill) {
    const auto result = RotateBitmap(*FromRows({"a"}), 90, kFill);
    EXPECT_EQ(ToRows(*result), (std::vector<std::string>{"."}));
}

TEST(RotateBitmap, SystemFillColourIsPaintedAsItsRgb) {
    const TColor btnFace = SystemColor(COLOR_BTNFACE);
    const auto result = RotateBitmap(*FromRows({"abcd", "efgh"}), 45, btnFace);
    EXPECT_EQ(result->Pixel(0, 0), ColorToRGB(btnFace));
}

TEST(RotateBitmap, IndexedSourceGivesTrueColourResult) {
    TBitmap source;
    source.SetPixelFormat(pf8bit);
    source.SetSize(3, 2);
    source.SetPixel(2, 1, clRed);
    const auto result = RotateBitmap(source, 180, kFill);
    EXPECT_EQ(result->PixelFormat(), pf24bit);
    // 180 degrees: the last row lands reversed on the last row, written twice (see the 4 x 2 table).
    ASSERT_EQ(result->Width(), 3);
    EXPECT_EQ(result->Pixel(1, 1), clRed);
    EXPECT_EQ(result->Pixel(2, 1), clRed);
    EXPECT_EQ(result->Pixel(0, 1), kFill);
}

// Size and placement of a turned picture by the definition: extended precision, halves-to-even
// rounding, the corner points chosen by quadrant. Target = turn(source - centre) + Shift.
struct ReferencePlacement {
    long double Angle = 0;  // radians, 0 to 2 pi
    long double Cos = 1, Sin = 0;
    long long Width = 0, Height = 0;
    long long CentreX = 0, CentreY = 0;
    long long ShiftX = 0, ShiftY = 0;
    long long RX(long long x, long long y) const { return std::llrintl(Cos * x - Sin * y); }
    long long RY(long long x, long long y) const { return std::llrintl(Sin * x + Cos * y); }
};

ReferencePlacement PlaceByDefinition(int w, int h, int degrees) {
    const long double pi = 3.14159265358979323846264338327950288L;
    if (degrees < 0) degrees = degrees % 360 + 360;
    long double a = degrees * (pi / 180);
    while (a >= 2 * pi) a -= 2 * pi;
    ReferencePlacement r;
    r.Angle = a;
    r.Cos = cosl(a);
    r.Sin = sinl(a);
    r.CentreX = w / 2;
    r.CentreY = h / 2;
    const long long cx = r.CentreX, cy = r.CentreY;
    long long p[4][2];
    if (a <= pi / 2) p[0][0] = 0, p[0][1] = 0, p[1][0] = w, p[1][1] = h, p[2][0] = 0, p[2][1] = h, p[3][0] = w, p[3][1] = 0;
    else if (a <= pi) p[0][0] = 0, p[0][1] = h, p[1][0] = w, p[1][1] = 0, p[2][0] = w, p[2][1] = h, p[3][0] = 0, p[3][1] = 0;
    else if (a <= 3 * pi / 2) p[0][0] = w, p[0][1] = h, p[1][0] = 0, p[1][1] = 0, p[2][0] = w, p[2][1] = 0, p[3][0] = 0, p[3][1] = h;
    else p[0][0] = w, p[0][1] = 0, p[1][0] = 0, p[1][1] = h, p[2][0] = 0, p[2][1] = 0, p[3][0] = w, p[3][1] = h;
    const long long top = r.RY(p[0][0] - cx, p[0][1] - cy);
    const long long left = r.RX(p[2][0] - cx, p[2][1] - cy);
    r.Height = std::llabs(r.RY(p[1][0] - cx, p[1][1] - cy)) + std::llabs(top);
    r.Width = std::llabs(r.RX(p[3][0] - cx, p[3][1] - cy)) + std::llabs(left);
    r.ShiftX = -left;
    r.ShiftY = -top;
    return r;
}

// Direct per-pixel form of the rotation: every source pixel written through the canvas at its
// target and one step further on.
std::unique_ptr<TBitmap> ReferenceRotate(const TBitmap& src, int degrees, TColor fill) {
    const long double pi = 3.14159265358979323846264338327950288L;
    const ReferencePlacement r = PlaceByDefinition(src.Width(), src.Height(), degrees);
    auto dst = std::make_unique<TBitmap>();
    dst->SetPixelFormat(pf24bit);
    dst->SetSize(static_cast<int>(r.Width), static_cast<int>(r.Height));
    TCanvas& canvas = dst->Canvas();
    canvas.Brush.Color = fill;
    canvas.FillRect(Rect(0, 0, dst->Width(), dst->Height()));
    const long double a = r.Angle;
    const bool down = a < pi / 2 || (pi < a && a < 3 * pi / 2);
    for (int y = 0; y < src.Height(); ++y)
        for (int x = 0; x < src.Width(); ++x) {
            const auto nx = static_cast<int>(r.RX(x - r.CentreX, y - r.CentreY) + r.ShiftX);
            const auto ny = static_cast<int>(r.RY(x - r.CentreX, y - r.CentreY) + r.ShiftY);
            const TColor colour = src.Pixel(x, y);
            canvas.SetPixel(nx, ny, colour);
            canvas.SetPixel(down ? nx : nx + 1, down ? ny + 1 : ny, colour);
        }
    return dst;
}

TEST(RotateBitmap, MatchesPerPixelDefinitionForManyAnglesAndSizes) {
    std::mt19937 random(7);
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {5, 4}, {7, 7}, {16, 9}, {10, 31}};
    const int angles[] = {0, 1, 30, 45, 60, 89, 90, 91, 135, 150, 180, 181, 210, 269, 270, 271, 300, 330, 359, 360,
                          450, 540, 720, 1000, -1, -45, -90, -180, -359, -360, -720};
    for (const auto& size : sizes) {
        TBitmap source;
        source.SetPixelFormat(pf24bit);
        source.SetSize(size[0], size[1]);
        for (int y = 0; y < size[1]; ++y)
            for (int x = 0; x < size[0]; ++x) source.SetPixel(x, y, static_cast<TColor>(random() & 0xFFFFFF));
        for (int angle : angles) {
            SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " by " + std::to_string(angle));
            const auto result = RotateBitmap(source, angle, kFill);
            const auto expected = ReferenceRotate(source, angle, kFill);
            ASSERT_EQ(result->Width(), expected->Width());
            ASSERT_EQ(result->Height(), expected->Height());
            for (int y = 0; y < expected->Height(); ++y)
                ASSERT_EQ(0, std::memcmp(result->ScanLine(y), expected->ScanLine(y), 3 * expected->Width()))
                    << "row " << y;
        }
    }
}

TEST(RotateBitmap, EmptySourceGivesFillOnly) {
    TBitmap source;
    source.SetSize(0, 3);
    const auto result = RotateBitmap(source, 30, kFill);
    for (int y = 0; y < result->Height(); ++y)
        for (int x = 0; x < result->Width(); ++x) EXPECT_EQ(result->Pixel(x, y), kFill);
}


// ---- filters ------------------------------------------------------------------------------

constexpr ResampleFilter kFilters[] = {ResampleFilter::Box, ResampleFilter::Bilinear, ResampleFilter::Bicubic,
                                       ResampleFilter::Lanczos};

// A picture whose pixel (x, y) is colour(x, y): {red, green, blue} on a 24-bit surface, or with
// straight alpha last on a 32-bit one.
template <class Colour>
std::unique_ptr<TBitmap> Painted(int w, int h, Colour colour) {
    constexpr int channels = static_cast<int>(std::tuple_size_v<decltype(colour(0, 0))>);
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(channels == 4 ? pf32bit : pf24bit);
    b->SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto c = colour(x, y);
            std::uint8_t* p = b->ScanLine(y) + channels * x;
            for (int k = 0; k < channels; ++k) p[k] = static_cast<std::uint8_t>(c[k < 3 ? 2 - k : k]);
        }
    return b;
}

// Fixtures with detail: a checkerboard of 3-pixel squares in two colours, and a zone plate
// (rings whose frequency grows outwards) with a colour ramp across it.
std::unique_ptr<TBitmap> Checkerboard() {
    return Painted(41, 33, [](int x, int y) {
        return (x / 3 + y / 3) % 2 ? std::array<int, 3>{230, 40, 10} : std::array<int, 3>{20, 90, 250};
    });
}

std::unique_ptr<TBitmap> ZonePlate() {
    return Painted(48, 40, [](int x, int y) {
        const double dx = x - 24, dy = y - 20;
        const int v = static_cast<int>(std::lround(127.5 + 127.5 * std::cos((dx * dx + dy * dy) * 0.04)));
        return std::array<int, 3>{v, 255 - v, x * 5};
    });
}

// Samples of a 24-bit or 32-bit bitmap as red, green, blue (and alpha), top row first.
test::Bytes Samples(const TBitmap& b, int channels) {
    test::Bytes out;
    const int bpp = b.PixelFormat() == pf32bit ? 4 : 3;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const std::uint8_t* p = b.ScanLine(y) + bpp * x;
            const std::uint8_t rgba[4] = {p[2], p[1], p[0], bpp == 4 ? p[3] : std::uint8_t{255}};
            out.insert(out.end(), rgba, rgba + channels);
        }
    return out;
}

// ImageMagick turning the picture file the same way: an affine distortion that maps source
// centre to target centre (pixel centres sit at +0.5 there), sampled by direct interpolation
// (-filter Point with -interpolate), the outside read as the background colour.
std::optional<test::RawImage> MagickTurn(const std::string& file, int w, int h, int angle, const char* interpolate,
                                         TColor fill) {
    const ReferencePlacement r = PlaceByDefinition(w, h, angle);
    char srt[160];
    std::snprintf(srt, sizeof srt, "%lld.5,%lld.5 1 %d %lld.5,%lld.5", r.CentreX, r.CentreY, angle,
                  r.ShiftX, r.ShiftY);
    char background[40];
    std::snprintf(background, sizeof background, "rgb(%d,%d,%d)", GetRValue(fill), GetGValue(fill), GetBValue(fill));
    const std::string extra = std::string("-virtual-pixel Background -background '") + background +
                              "' -filter Point -interpolate " + interpolate + " -define distort:viewport=" +
                              std::to_string(r.Width) + "x" + std::to_string(r.Height) + "+0+0 -distort SRT '" +
                              srt + "' +repage";
    return test::MagickDecode(file, {.Extra = extra});
}

struct MagickCase {
    ResampleFilter Filter;
    const char* Interpolate;  // ImageMagick's name of the same sampling
    bool Zone;                // zone plate, else checkerboard
    int Angle;
    double MinPsnr;
};

// Every pixel, the blended edge and the fill included, against ImageMagick. Box turns like
// bilinear; ImageMagick has no Lanczos interpolation, so Lanczos is held to Catmull-Rom's result
// on the zone plate, where band-limited interpolators agree closely.
TEST(RotateBitmapFilter, MatchesImageMagickDistortion) {
    REQUIRE_TOOL(test::kConvert);
    const test::TempDir dir;
    const auto checker = Checkerboard();
    const auto zone = ZonePlate();
    const std::string checkerFile = dir.Path() + "/checker.bmp";
    const std::string zoneFile = dir.Path() + "/zone.bmp";
    checker->SaveToFile(checkerFile);
    zone->SaveToFile(zoneFile);
    const MagickCase cases[] = {
        {ResampleFilter::Bilinear, "Bilinear", false, 10, 50},   {ResampleFilter::Bilinear, "Bilinear", true, -45, 50},
        {ResampleFilter::Box, "Bilinear", false, 30, 50},        {ResampleFilter::Bicubic, "Catrom", false, 10, 50},
        {ResampleFilter::Bicubic, "Catrom", true, 10, 50},       {ResampleFilter::Bicubic, "Catrom", true, 359, 50},
        {ResampleFilter::Bicubic, "Catrom", true, 3610, 50},     {ResampleFilter::Bicubic, "Catrom", false, 200, 50},
        {ResampleFilter::Lanczos, "Catrom", true, 10, 30},  // a misplaced or mis-weighed Lanczos falls below 10
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(FilterName(c.Filter)) + (c.Zone ? " zone plate" : " checkerboard") + " by " +
                     std::to_string(c.Angle));
        const TBitmap& source = c.Zone ? *zone : *checker;
        const auto ours = RotateBitmap(source, c.Angle, kFill, c.Filter);
        const auto magick =
            MagickTurn(c.Zone ? zoneFile : checkerFile, source.Width(), source.Height(), c.Angle, c.Interpolate, kFill);
        ASSERT_TRUE(magick);
        ASSERT_EQ(magick->Width, ours->Width());
        ASSERT_EQ(magick->Height, ours->Height());
        EXPECT_GE(test::Psnr(Samples(*ours, 3), magick->Pixels), c.MinPsnr);
    }
}

// Colour is weighed by alpha: the transparent black around a red disc must not darken its rim.
TEST(RotateBitmapFilter, AlphaDiscKeepsItsColourToTheRim) {
    const auto disc = Painted(40, 40, [](int x, int y) {
        const double dx = x - 19.5, dy = y - 19.5;
        return dx * dx + dy * dy < 14 * 14 ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 0, 0, 0};
    });
    for (const ResampleFilter filter : kFilters) {
        SCOPED_TRACE(std::string(FilterName(filter)));
        const auto turned = RotateBitmapWithAlpha(*disc, 30, std::nullopt, filter);
        ASSERT_EQ(turned->PixelFormat(), pf32bit);
        int rim = 0;
        const test::Bytes rgba = Samples(*turned, 4);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            if (rgba[i + 3] == 0) continue;
            rim += rgba[i + 3] < 255;
            ASSERT_EQ((std::array<int, 3>{rgba[i], rgba[i + 1], rgba[i + 2]}), (std::array<int, 3>{255, 0, 0}))
                << "pixel " << i / 4 << " alpha " << int{rgba[i + 3]};
        }
        EXPECT_GT(rim, 40);  // the rim is anti-aliased
    }
}

// What lies outside the turned picture: the fill colour, or transparency when the output keeps
// alpha and no fill is given, with the edge between them blended rather than stepped.
TEST(RotateBitmapFilter, UncoveredCornersAndBlendedEdges) {
    const TColor blue = RGB(0, 0, 255);
    const auto opaque = Painted(30, 20, [](int, int) { return std::array<int, 3>{0, 0, 0}; });
    const auto opaqueAlpha = Painted(30, 20, [](int, int) { return std::array<int, 4>{0, 0, 0, 255}; });
    enum class Kind { Plain, AlphaFilled, Transparent };
    for (const Kind kind : {Kind::Plain, Kind::AlphaFilled, Kind::Transparent})
        for (const ResampleFilter filter : {ResampleFilter::Bilinear, ResampleFilter::Bicubic, ResampleFilter::Lanczos}) {
            SCOPED_TRACE(std::string(FilterName(filter)) + " kind " + std::to_string(static_cast<int>(kind)));
            const auto turned = kind == Kind::Plain ? RotateBitmap(*opaque, 30, blue, filter)
                                : kind == Kind::AlphaFilled
                                    ? RotateBitmapWithAlpha(*opaqueAlpha, 30, blue, filter)
                                    : RotateBitmapWithAlpha(*opaqueAlpha, 30, std::nullopt, filter);
            const test::Bytes rgba = Samples(*turned, 4);
            const std::array<int, 4> outside =
                kind == Kind::Transparent ? std::array<int, 4>{0, 0, 0, 0} : std::array<int, 4>{0, 0, 255, 255};
            auto at = [&](int x, int y) {
                const std::size_t i = 4 * (static_cast<std::size_t>(y) * turned->Width() + x);
                return std::array<int, 4>{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
            };
            EXPECT_EQ(at(0, 0), outside);
            EXPECT_EQ(at(turned->Width() - 1, turned->Height() - 1), outside);
            EXPECT_EQ(at(turned->Width() / 2, turned->Height() / 2), (std::array<int, 4>{0, 0, 0, 255}));
            // Along the middle row the edge passes from outside to the picture through mixed pixels,
            // every one a blend of the two (colour for a fill, alpha otherwise).
            int blended = 0;
            for (int x = 0; x < turned->Width(); ++x) {
                const auto p = at(x, turned->Height() / 2);
                EXPECT_EQ(p[0], 0);
                EXPECT_EQ(p[1], 0);
                const int mix = kind == Kind::Transparent ? p[3] : p[2];
                if (kind != Kind::Transparent) {
                    EXPECT_EQ(p[3], 255);
                }
                blended += mix > 0 && mix < 255;
            }
            EXPECT_GE(blended, 2);
        }
}

// Weights sum to one everywhere: a picture of one colour turned with the same fill stays that
// colour, for tiny sources and angles past a full turn too, and the size is the nearest path's.
TEST(RotateBitmapFilter, OneColourStaysOneColourForAnySizeAndAngle) {
    const TColor colour = RGB(200, 17, 90);
    const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 3}};
    for (const auto& size : sizes) {
        const auto plain = Painted(size[0], size[1], [](int, int) { return std::array<int, 3>{200, 17, 90}; });
        const auto withAlpha =
            Painted(size[0], size[1], [](int, int) { return std::array<int, 4>{200, 17, 90, 255}; });
        for (const int angle : {-45, 10, 359, 3610})
            for (const ResampleFilter filter : kFilters) {
                SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " by " + std::to_string(angle) +
                             " " + std::string(FilterName(filter)));
                const auto nearest = RotateBitmap(*plain, angle, colour);
                const auto turned = RotateBitmap(*plain, angle, colour, filter);
                ASSERT_EQ(turned->Width(), nearest->Width());
                ASSERT_EQ(turned->Height(), nearest->Height());
                const test::Bytes rgb = Samples(*turned, 3);
                for (std::size_t i = 0; i < rgb.size(); i += 3)
                    ASSERT_EQ((std::array<int, 3>{rgb[i], rgb[i + 1], rgb[i + 2]}), (std::array<int, 3>{200, 17, 90}));
                // Without a fill only alpha fades at the edge; the colour stays.
                const test::Bytes rgba = Samples(*RotateBitmapWithAlpha(*withAlpha, angle, std::nullopt, filter), 4);
                for (std::size_t i = 0; i < rgba.size(); i += 4)
                    if (rgba[i + 3] != 0) {
                        ASSERT_EQ((std::array<int, 3>{rgba[i], rgba[i + 1], rgba[i + 2]}),
                                  (std::array<int, 3>{200, 17, 90}));
                    }
            }
    }
}

// Whole quarter turns are exact with every filter: the same pixels as the nearest path.
TEST(RotateBitmapFilter, QuarterTurnsAreTheNearestResult) {
    const auto source = ZonePlate();
    for (const int angle : {90, 180, 270, -90, 450})
        for (const ResampleFilter filter : kFilters) {
            SCOPED_TRACE(std::to_string(angle) + " " + std::string(FilterName(filter)));
            EXPECT_EQ(Samples(*RotateBitmap(*source, angle, kFill, filter), 3),
                      Samples(*RotateBitmap(*source, angle, kFill), 3));
        }
}

// The SIMD kernels give the plain per-pixel sums to the bit: noise of extreme values (the
// sharper filters overshoot both ends, and the clamping must match; alpha from transparent to
// opaque), sizes whose rows are padded and sources barely larger than the taps.
TEST(RotateBitmapFilter, VectorKernelsMatchThePlainSum) {
    using rotate_kernels::Simd;
    std::mt19937 random(5);
    struct Restore {
        ~Restore() { rotate_kernels::SimdLimit() = Simd::Avx2; }
    } restore;
    for (const auto& size : {std::array<int, 2>{61, 47}, std::array<int, 2>{9, 8}, std::array<int, 2>{300, 7}}) {
        auto level = [&] { return static_cast<int>(random() % 3 == 0 ? random() & 255 : (random() & 1) * 255); };
        const auto noise =
            Painted(size[0], size[1], [&](int, int) { return std::array<int, 3>{level(), level(), level()}; });
        const auto noiseAlpha = Painted(
            size[0], size[1], [&](int, int) { return std::array<int, 4>{level(), level(), level(), level()}; });
        for (const int angle : {1, 10, -45, 133, 200, 3610})
            for (const ResampleFilter filter : kFilters) {
                SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " by " + std::to_string(angle) +
                             " " + std::string(FilterName(filter)));
                auto turns = [&] {
                    return std::array<test::Bytes, 3>{
                        Samples(*RotateBitmap(*noise, angle, kFill, filter), 3),
                        Samples(*RotateBitmapWithAlpha(*noiseAlpha, angle, std::nullopt, filter), 4),
                        Samples(*RotateBitmapWithAlpha(*noiseAlpha, angle, kFill, filter), 4)};
                };
                rotate_kernels::SimdLimit() = Simd::None;
                const auto plain = turns();
                for (const Simd simd : {Simd::Sse2, Simd::Avx2}) {
                    rotate_kernels::SimdLimit() = simd;
                    const auto fast = turns();
                    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(fast[i], plain[i]) << "turn " << i;
                }
            }
    }
}

// The nearest turn of a picture tall enough to be split over the cores is still the one pass of
// the definition, later writes winning.
TEST(RotateBitmap, BandsOverTheCoresMatchThePerPixelDefinition) {
    std::mt19937 random(11);
    TBitmap source;
    source.SetPixelFormat(pf24bit);
    source.SetSize(261, 203);
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x) source.SetPixel(x, y, static_cast<TColor>(random() & 0xFFFFFF));
    for (const int angle : {1, 10, 45, 100, 179, 200, 300, -30}) {
        SCOPED_TRACE(angle);
        const auto result = RotateBitmap(source, angle, kFill);
        const auto expected = ReferenceRotate(source, angle, kFill);
        ASSERT_EQ(result->Height(), expected->Height());
        EXPECT_EQ(Samples(*result, 3), Samples(*expected, 3));
    }
}

// Rows made band by band for a writer are the rows of the whole turn, whichever way they are
// read: every filter, white and another fill, a palette source, pictures of one and of several
// bands, quarter and near-quarter angles.
TEST(RotatedRows, EqualTheWholeTurnReadDownwardsAndUpwards) {
    std::mt19937 random(5);
    auto noise = [&](int width, int height, TPixelFormat format) {
        auto b = std::make_unique<TBitmap>();
        b->SetPixelFormat(pf24bit);
        b->SetSize(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) b->SetPixel(x, y, static_cast<TColor>(random() & 0xFFFFFF));
        b->SetPixelFormat(format);
        return b;
    };
    const std::unique_ptr<TBitmap> sources[] = {noise(300, 410, pf24bit), noise(37, 5, pf24bit),
                                                noise(64, 300, pf8bit)};
    const ResampleFilter filters[] = {ResampleFilter::Nearest, ResampleFilter::Bilinear, ResampleFilter::Lanczos};
    for (const auto& picture : sources)
        for (const int angle : {0, 10, 45, 90, 91, 180, 269, 270, -30})
            for (const ResampleFilter filter : filters)
                for (const TColor fill : {clWhite, kFill}) {
                    const TBitmap& source = *picture;
                    SCOPED_TRACE(std::to_string(source.Width()) + " by " + std::to_string(angle) + " " +
                                 std::string(FilterName(filter)) + " fill " + std::to_string(fill));
                    const auto whole = RotateBitmap(source, angle, fill, filter);
                    const TRotatedRows rows(source, angle, fill, filter);
                    ASSERT_EQ(rows.Width(), whole->Width());
                    ASSERT_EQ(rows.Height(), whole->Height());
                    const std::size_t bytes = 3 * static_cast<std::size_t>(whole->Width());
                    for (int y = 0; y < rows.Height(); ++y)
                        ASSERT_EQ(0, std::memcmp(rows.Row(y).data(), whole->ScanLine(y), bytes)) << "row " << y;
                    const TRotatedRows upwards(source, angle, fill, filter);
                    for (int y = rows.Height() - 1; y >= 0; --y)
                        ASSERT_EQ(0, std::memcmp(upwards.Row(y).data(), whole->ScanLine(y), bytes)) << "row " << y;
                    const TRotatedRows anyOrder(source, angle, fill, filter);
                    for (int i = 0; i < 40; ++i) {
                        const int y = static_cast<int>(random() % static_cast<unsigned>(rows.Height()));
                        ASSERT_EQ(0, std::memcmp(anyOrder.Row(y).data(), whole->ScanLine(y), bytes)) << "row " << y;
                    }
                }
}

// The writers that take rows made on demand write the bytes they write for the whole turn.
TEST(RotatedRows, WritersGiveTheBytesOfTheWholeTurn) {
    TBitmap source;
    source.SetPixelFormat(pf24bit);
    source.SetSize(333, 290);
    std::mt19937 random(9);
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x) source.SetPixel(x, y, static_cast<TColor>(random() & 0xFFFFFF));
    TPictureMetadata metadata;
    metadata.Resolution = {300, 300, TResolutionUnit::Inch};
    for (const auto& [extension, settings] :
         {std::pair{".bmp", EncoderSettings{}}, std::pair{".jpg", EncoderSettings{}}, std::pair{".jpg", EncoderSettings{40}}}) {
        SCOPED_TRACE(extension);
        const OutputFormat& format = *FindOutputFormat(extension);
        ASSERT_NE(format.Rows, nullptr);
        auto whole = RotateBitmap(source, 33, kFill, ResampleFilter::Bicubic);
        TMemoryStream expected, written;
        if (format.Tuned)
            format.Tuned(*whole, metadata, settings, expected);
        else
            format.Writer(*whole, metadata, expected);
        format.Rows(TRotatedRows(source, 33, kFill, ResampleFilter::Bicubic), metadata, settings, written);
        EXPECT_EQ(written.Bytes().size(), expected.Bytes().size());
        EXPECT_TRUE(std::ranges::equal(written.Bytes(), expected.Bytes()));
    }
}

} // namespace
} // namespace quorvix
