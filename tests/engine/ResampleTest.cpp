// Scaling and stretching through the resampling filters, against ImageMagick's filters of the
// same kernels (-filter Box, Triangle, Catrom, Lanczos with -resize WxH!).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "EngineTestSupport.h"
#include "engine/Resample.h"
#include "engine/Resize.h"
#include "platform/Bitmap.h"

namespace quorvix {
namespace {

constexpr ResampleFilter kFilters[] = {ResampleFilter::Box, ResampleFilter::Bilinear, ResampleFilter::Bicubic,
                                       ResampleFilter::Lanczos};

std::string Name(ResampleFilter f) { return std::string(FilterName(f)); }

// ImageMagick's name of the same kernel.
const char* MagickFilter(ResampleFilter f) {
    switch (f) {
    case ResampleFilter::Box: return "Box";
    case ResampleFilter::Bilinear: return "Triangle";
    case ResampleFilter::Bicubic: return "Catrom";
    case ResampleFilter::Lanczos: return "Lanczos";
    case ResampleFilter::Nearest: break;
    }
    return "Point";
}

// A 24-bit picture whose pixel (x, y) is colour(x, y) as red, green, blue.
template <class Colour>
std::unique_ptr<TBitmap> Picture(int width, int height, Colour colour) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = b->ScanLine(y);
        for (int x = 0; x < width; ++x, p += 3) {
            const auto [r, g, b2] = colour(x, y);
            p[0] = static_cast<std::uint8_t>(b2);
            p[1] = static_cast<std::uint8_t>(g);
            p[2] = static_cast<std::uint8_t>(r);
        }
    }
    return b;
}

struct Rgb {
    int R, G, B;
};

// Fine detail that aliases at once when a reduction samples instead of filtering: a zone plate
// (rings whose frequency rises to the edges), a checkerboard of 2-pixel squares, and a
// photo-like plasma (smooth waves with noise).
std::unique_ptr<TBitmap> ZonePlate(int w, int h) {
    return Picture(w, h, [=](int x, int y) {
        const double dx = x - w / 2.0, dy = y - h / 2.0;
        const int v = static_cast<int>(std::lround(127.5 + 127.5 * std::cos((dx * dx + dy * dy) * 0.025)));
        return Rgb{v, 255 - v, v / 2 + 64};
    });
}

std::unique_ptr<TBitmap> Checkerboard(int w, int h) {
    return Picture(w, h, [](int x, int y) {
        const int v = ((x / 2 + y / 2) & 1) ? 207 : 48;
        return Rgb{v, v, 255 - v};
    });
}

std::unique_ptr<TBitmap> Plasma(int w, int h) {
    return Picture(w, h, [](int x, int y) {
        std::uint32_t n = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
        n = (n ^ (n >> 13)) * 1274126177u;
        const int noise = static_cast<int>(n >> 28) - 8;
        auto wave = [&](double a, double b, double c) {
            return std::clamp(static_cast<int>(128 + 90 * std::sin(x * a + y * b) * std::cos(y * c)) + noise, 0, 255);
        };
        return Rgb{wave(0.11, 0.05, 0.07), wave(0.03, 0.13, 0.02), wave(0.07, -0.09, 0.05)};
    });
}

// The picture as a binary PPM file.
std::string WritePpm(const TBitmap& b, const std::string& path) {
    std::string data = "P6\n" + std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n255\n";
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x, p += 3) data += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
    }
    test::WriteFile(path, data);
    return path;
}

// Peak signal-to-noise ratio of our 24-bit result against ImageMagick's 16-bit RGB samples (its
// result before rounding to 8 bits), over the pixels at least border pixels from every edge.
double Psnr(const TBitmap& ours, const test::RawImage& theirs, int border = 0) {
    double squares = 0;
    long count = 0;
    for (int y = border; y < ours.Height() - border; ++y) {
        const std::uint8_t* p = ours.ScanLine(y);
        for (int x = border; x < ours.Width() - border; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d =
                    p[3 * x + 2 - c] - theirs.Sample(3 * (static_cast<std::size_t>(y) * ours.Width() + x) + c) / 257.0;
                squares += d * d;
                ++count;
            }
    }
    return 10 * std::log10(255.0 * 255.0 * count / squares);
}

// Every filter at a reduction by 3, to 25 % (a ratio that is no whole number), an enlargement by
// 2.5 and a stretch that enlarges across and reduces down, on each fixture, against
// ImageMagick's result before it rounds to 8 bits.
// Bounds: with the same kernel, support and pixel centres, the results differ inside the
// picture only by our rounding to 8 bits (alone 58.9 dB; measured 54 dB or more), hence 53 dB
// for the pixels 8 or more from the edges. At the edges ImageMagick cuts the kernel at the
// border and rescales it, where we repeat the edge pixel; on the zone plate, whose rings are
// finest at the border, that costs up to 14 dB over the whole picture (measured 45.4 dB at
// worst), hence 44 dB there. Sampling, or a kernel not widened when reducing, gives about 10 dB.
// The checkerboard's contrast is kept such that no overshoot leaves 0..255 (ImageMagick clamps
// between its passes, we do not).
TEST(ResampleBitmap, MatchesImageMagickFilters) {
    REQUIRE_TOOL(test::kConvert);
    const test::TempDir dir;
    struct Fixture {
        const char* Name;
        std::unique_ptr<TBitmap> Picture;
    };
    Fixture fixtures[] = {{"zone plate", ZonePlate(150, 120)}, {"checkerboard", Checkerboard(150, 120)},
                          {"plasma", Plasma(150, 120)}};
    const int sizes[][2] = {{50, 40}, {38, 30}, {375, 300}, {210, 50}};
    for (const Fixture& f : fixtures) {
        const std::string input = WritePpm(*f.Picture, dir / "in.ppm");
        for (ResampleFilter filter : kFilters)
            for (const auto& s : sizes) {
                SCOPED_TRACE(std::string(f.Name) + ", " + Name(filter) + " to " + std::to_string(s[0]) + "x" +
                             std::to_string(s[1]));
                const auto ours = StretchBitmap(*f.Picture, s[0], s[1], false, false, filter);
                const auto theirs = test::MagickDecode(
                    input, {.Depth = 16, .Extra = std::string("-filter ") + MagickFilter(filter) + " -resize " +
                                     std::to_string(s[0]) + "x" + std::to_string(s[1]) + "!"});
                ASSERT_TRUE(theirs);
                ASSERT_EQ(ours->Width(), theirs->Width);
                ASSERT_EQ(ours->Height(), theirs->Height);
                EXPECT_EQ(ours->PixelFormat(), pfDeviceFormat);
                EXPECT_GE(Psnr(*ours, *theirs), 44.0);
                EXPECT_GE(Psnr(*ours, *theirs, 8), 53.0);
            }
    }
}

// Normalised weights keep a flat picture flat, at every ratio, through fixed and floating point
// alike (the widest kernels take the floating-point path), including the narrowest sources.
TEST(ResampleBitmap, FlatPictureStaysFlat) {
    const int sizes[][4] = {{150, 120, 50, 40}, {150, 120, 375, 300}, {150, 120, 7, 300}, {1, 1, 5, 3},
                            {1, 40, 3, 10},     {1, 40, 1, 13},       {2000, 3, 1, 1},    {3, 1, 1000, 2}};
    for (ResampleFilter filter : kFilters)
        for (const auto& s : sizes) {
            SCOPED_TRACE(Name(filter) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]) + " to " +
                         std::to_string(s[2]) + "x" + std::to_string(s[3]));
            const auto flat = Picture(s[0], s[1], [](int, int) { return Rgb{200, 17, 99}; });
            const auto result = StretchBitmap(*flat, s[2], s[3], false, false, filter);
            ASSERT_EQ(result->Width(), s[2]);
            ASSERT_EQ(result->Height(), s[3]);
            for (int y = 0; y < s[3]; ++y)
                for (int x = 0; x < s[2]; ++x) ASSERT_EQ(result->Pixel(x, y), RGB(200, 17, 99)) << "at " << x << "," << y;
        }
}

// Palette and 16-bit sources are read as their colours, 32-bit ones without alpha as their first
// three bytes: each gives what the same colours give as a 24-bit picture.
TEST(ResampleBitmap, AnySourceFormatGivesTheSameAsItsColours) {
    const auto indexed = test::MakeIndexedBitmap(90, 70);
    const auto reference = std::make_unique<TBitmap>();
    reference->SetPixelFormat(pf24bit);
    reference->SetSize(90, 70);
    auto wide = std::make_unique<TBitmap>();
    wide->SetPixelFormat(pf32bit);
    wide->SetSize(90, 70);
    for (int y = 0; y < 70; ++y) {
        indexed->ReadRowBGR(y, 0, 90, reference->ScanLine(y));
        for (int x = 0; x < 90; ++x) {
            std::copy_n(reference->ScanLine(y) + 3 * x, 3, wide->ScanLine(y) + 4 * x);
            wide->ScanLine(y)[4 * x + 3] = static_cast<std::uint8_t>(x);  // not alpha: ignored
        }
    }
    for (ResampleFilter filter : kFilters)
        for (const auto& s : {std::pair{30, 23}, std::pair{200, 150}}) {
            SCOPED_TRACE(Name(filter) + " to " + std::to_string(s.first) + "x" + std::to_string(s.second));
            const auto expected = StretchBitmap(*reference, s.first, s.second, false, false, filter);
            EXPECT_TRUE(test::SamePixels(*StretchBitmap(*indexed, s.first, s.second, false, false, filter), *expected));
            EXPECT_TRUE(test::SamePixels(*StretchBitmap(*wide, s.first, s.second, false, false, filter), *expected));
        }
}

// A red disc on a transparent (black) ground, reduced by 3: transparent pixels lend no colour,
// so over white no pixel at the disc's edge is darker than the disc (its red stays full, its
// green and blue are the white showing through), and the result keeps straight alpha.
TEST(ResampleBitmap, TransparentPixelsLendNoColour) {
    auto disc = std::make_unique<TBitmap>();
    disc->SetPixelFormat(pf32bit);
    disc->SetSize(90, 90);
    int opaque = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 90; ++x) {
            const bool in = (x - 44.5) * (x - 44.5) + (y - 44.5) * (y - 44.5) < 30.0 * 30.0;
            std::uint8_t* p = disc->ScanLine(y) + 4 * x;
            p[0] = p[1] = 0;
            p[2] = p[3] = in ? 255 : 0;
            opaque += in;
        }
    ASSERT_GT(opaque, 0);
    for (ResampleFilter filter : kFilters) {
        SCOPED_TRACE(Name(filter));
        const auto small = ScaleBitmap(*disc, 33, true, filter);
        ASSERT_EQ(small->PixelFormat(), pf32bit);
        ASSERT_EQ(small->Width(), 30);
        int edge = 0, inside = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x) {
                const std::uint8_t* p = small->ScanLine(y) + 4 * x;
                const int alpha = p[3];
                if (alpha == 0) continue;
                (alpha == 255 ? inside : edge)++;
                // Over white: red = (r a + 255 (255 - a)) / 255, full only when r is 255.
                const int red = (p[2] * alpha + 255 * (255 - alpha) + 127) / 255;
                EXPECT_GE(red, 254) << "at " << x << "," << y << " alpha " << alpha;
                EXPECT_LE(p[0] + p[1], 1) << "at " << x << "," << y;
            }
        EXPECT_GT(edge, 20);  // the edge is softened, not cut
        EXPECT_GT(inside, 200);
    }
}

// Extreme ratios neither crash nor overflow: a whole row averaged into one pixel, one pixel
// spread over thousands, and a box average of an alternating row is its mean.
TEST(ResampleBitmap, ExtremeRatios) {
    const auto stripes = Picture(10000, 1, [](int x, int) { return Rgb{x % 2 ? 255 : 0, 0, 0}; });
    const auto tall = Picture(1, 10000, [](int, int y) { return Rgb{0, y % 2 ? 255 : 0, 0}; });
    for (ResampleFilter filter : kFilters) {
        SCOPED_TRACE(Name(filter));
        const auto one = StretchBitmap(*stripes, 1, 1, false, false, filter);
        EXPECT_NEAR(GetRValue(one->Pixel(0, 0)), 127.5, 1.0);
        const auto dot = StretchBitmap(*tall, 1, 1, false, false, filter);
        EXPECT_NEAR(GetGValue(dot->Pixel(0, 0)), 127.5, 1.0);
        const auto single = Picture(1, 1, [](int, int) { return Rgb{9, 8, 7}; });
        const auto spread = StretchBitmap(*single, 10000, 2, false, false, filter);
        EXPECT_EQ(spread->Pixel(9999, 1), RGB(9, 8, 7));
        const auto narrow = StretchBitmap(*stripes, 3, 5, false, false, filter);
        EXPECT_EQ(narrow->Width(), 3);
    }
}

} // namespace
} // namespace quorvix
