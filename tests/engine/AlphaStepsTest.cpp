// Transparency through the steps of a conversion, on small surfaces built here: associated alpha
// divided out, alpha moving with the colours through every geometric step, effects that leave it
// alone, bit depths that keep or reduce it, and the adaptation to what an output holds.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "EngineTestSupport.h"
#include "engine/AlphaSteps.h"
#include "engine/BitDepth.h"
#include "engine/Effects.h"
#include "engine/Pipeline.h"
#include "engine/Resize.h"
#include "engine/Rotate.h"

namespace quorvix::test {
namespace {

struct Bgra {
    std::uint8_t B, G, R, A;
    bool operator==(const Bgra&) const = default;
};

void PrintTo(const Bgra& p, std::ostream* os) {
    *os << "(b" << int(p.B) << " g" << int(p.G) << " r" << int(p.R) << " a" << int(p.A) << ")";
}

std::unique_ptr<TBitmap> Surface32(int width, int height, const std::function<Bgra(int, int)>& pixel) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf32bit);
    b->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Bgra p = pixel(x, y);
            std::uint8_t* q = b->ScanLine(y) + 4 * x;
            q[0] = p.B, q[1] = p.G, q[2] = p.R, q[3] = p.A;
        }
    return b;
}

TPictureMetadata WithAlpha(TAlphaKind kind, int transparentIndex = -1) {
    TPictureMetadata metadata;
    metadata.Alpha = kind;
    metadata.TransparentIndex = transparentIndex;
    return metadata;
}

Bgra At(const TBitmap& b, int x, int y) {
    const std::uint8_t* q = b.ScanLine(y) + 4 * x;
    return {q[0], q[1], q[2], q[3]};
}

// A picture of every kind of pixel: colours that differ per pixel, alpha in steps of 0, partial
// and opaque, so that any pixel moved to the wrong place or any alpha changed shows.
Bgra Varied(int x, int y) {
    static constexpr std::array<std::uint8_t, 5> kAlpha{0, 255, 90, 255, 200};
    return {static_cast<std::uint8_t>(17 * x + 3 * y), static_cast<std::uint8_t>(200 - 11 * y),
            static_cast<std::uint8_t>(40 + 7 * x * y), kAlpha[static_cast<std::size_t>(x + 2 * y) % kAlpha.size()]};
}

// The twins a 24-bit step runs on: the colours, and the alpha as a grey picture.
std::unique_ptr<TBitmap> Twin(const TBitmap& b, TColor (*colour)(const Bgra&)) {
    auto t = std::make_unique<TBitmap>();
    t->SetPixelFormat(pf24bit);
    t->SetSize(b.Width(), b.Height());
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) t->SetPixel(x, y, colour(At(b, x, y)));
    return t;
}

std::unique_ptr<TBitmap> ColourTwin(const TBitmap& b) {
    return Twin(b, [](const Bgra& p) { return RGB(p.R, p.G, p.B); });
}

std::unique_ptr<TBitmap> AlphaTwin(const TBitmap& b) {
    return Twin(b, [](const Bgra& p) { return RGB(p.A, p.A, p.A); });
}

// A geometric step keeps alpha when the 32-bit result is the 24-bit step of the colours with the
// alpha plane moved like a grey picture, whose uncovered area is painted black (transparent) or
// white (opaque). Colours of transparent pixels do not matter.
void ExpectAlphaMovesWithColours(const TBitmap& result, const TBitmap& colours, const TBitmap& alpha) {
    ASSERT_EQ(result.PixelFormat(), pf32bit);
    ASSERT_EQ(result.Width(), colours.Width());
    ASSERT_EQ(result.Height(), colours.Height());
    ASSERT_EQ(result.Width(), alpha.Width());
    for (int y = 0; y < result.Height(); ++y)
        for (int x = 0; x < result.Width(); ++x) {
            const Bgra p = At(result, x, y);
            ASSERT_EQ(p.A, GetRValue(alpha.Pixel(x, y))) << x << "," << y;
            if (p.A != 0) {
                ASSERT_EQ(RGB(p.R, p.G, p.B), colours.Pixel(x, y)) << x << "," << y;
            }
        }
}

using Step = std::function<std::unique_ptr<TBitmap>(const TBitmap&, bool keepAlpha, TColor fill)>;

struct GeometryCase {
    const char* Name;
    Step Run;
    TColor AlphaFill;  // what the alpha twin's uncovered area becomes: 0 transparent, white opaque
};

TEST(AlphaStepsTest, GeometricStepsMoveAlphaWithTheColours) {
    ConsoleReporter quiet(false);
    const GeometryCase cases[] = {
        {"scale to a third", [](const TBitmap& b, bool a, TColor) { return ScaleBitmap(b, 33, a); }, clBlack},
        {"scale up", [](const TBitmap& b, bool a, TColor) { return ScaleBitmap(b, 250, a); }, clBlack},
        {"stretch", [](const TBitmap& b, bool a, TColor) { return StretchBitmap(b, 13, 4, false, a); }, clBlack},
        {"extend without a fill colour",
         [&](const TBitmap& b, bool a, TColor f) {
             // The twins are filled (the opaque picture's new area would be white): black alpha is transparent.
             return a ? CutExtendBitmap(b, 9, 8, false, false, 0, quiet, true)
                      : CutExtendBitmap(b, 9, 8, false, true, f, quiet, false);
         }, clBlack},
        {"extend with a fill colour",
         [&](const TBitmap& b, bool a, TColor f) { return CutExtendBitmap(b, 9, 8, false, true, f, quiet, a); }, clWhite},
        {"cut", [&](const TBitmap& b, bool a, TColor f) { return CutExtendBitmap(b, 3, 2, false, true, f, quiet, a); }, clWhite},
        {"rotate 90, transparent corners",
         [](const TBitmap& b, bool a, TColor f) {
             return a ? RotateBitmapWithAlpha(b, 90, std::nullopt) : RotateBitmap(b, 90, f);
         }, clBlack},
        {"rotate 30, transparent corners",
         [](const TBitmap& b, bool a, TColor f) {
             return a ? RotateBitmapWithAlpha(b, 30, std::nullopt) : RotateBitmap(b, 30, f);
         }, clBlack},
        {"rotate 30, filled corners",
         [](const TBitmap& b, bool a, TColor f) { return a ? RotateBitmapWithAlpha(b, 30, f) : RotateBitmap(b, 30, f); },
         clWhite},
        {"rotate 270, filled corners",
         [](const TBitmap& b, bool a, TColor f) { return a ? RotateBitmapWithAlpha(b, 270, f) : RotateBitmap(b, 270, f); },
         clWhite},
    };
    const auto source = Surface32(7, 5, Varied);
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto result = c.Run(*source, true, clRed);
        const auto colours = c.Run(*ColourTwin(*source), false, clRed);
        const auto alpha = c.Run(*AlphaTwin(*source), false, c.AlphaFill);
        ExpectAlphaMovesWithColours(*result, *colours, *alpha);
    }
}

TEST(AlphaStepsTest, EffectsChangeColoursOnly) {
    const auto source = Surface32(7, 5, Varied);
    const std::function<std::unique_ptr<TBitmap>(const TBitmap&, bool)> effects[] = {
        [](const TBitmap& b, bool a) { auto r = std::make_unique<TBitmap>(); r->Assign(b); ApplyTone(*r, 20, a); return r; },
        [](const TBitmap& b, bool a) { auto r = std::make_unique<TBitmap>(); r->Assign(b); ApplyTone(*r, 0, a); return r; },
        [](const TBitmap& b, bool a) { return InvertBitmap(b, a); },
        [](const TBitmap& b, bool a) { auto r = std::make_unique<TBitmap>(); r->Assign(b); EmbossBitmap(*r, a); return r; },
    };
    for (std::size_t i = 0; i < std::size(effects); ++i) {
        SCOPED_TRACE(i);
        const auto result = effects[i](*source, true);
        const auto colours = effects[i](*ColourTwin(*source), false);
        ASSERT_EQ(result->PixelFormat(), pf32bit);
        for (int y = 0; y < source->Height(); ++y)
            for (int x = 0; x < source->Width(); ++x) {
                const Bgra p = At(*result, x, y);
                ASSERT_EQ(p.A, At(*source, x, y).A);
                ASSERT_EQ(RGB(p.R, p.G, p.B), colours->Pixel(x, y)) << x << "," << y;
            }
    }
}

TEST(AlphaStepsTest, AssociatedAlphaIsDividedOutRoundingToNearest) {
    struct Case {
        Bgra Stored, Straight;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{9, 9, 9, 0}, {0, 0, 0, 0}},              // no colour under nothing
        {{64, 32, 1, 128}, {128, 64, 2, 128}},     // 127.5 -> 128, 63.75 -> 64, 1.99 -> 2
        {{50, 100, 1, 200}, {64, 128, 1, 200}},    // 63.75 -> 64, 127.5 -> 128, 1.275 -> 1
        {{200, 100, 50, 100}, {255, 255, 128, 100}},  // above the alpha: clamped; 127.5 -> 128
        {{200, 100, 50, 255}, {200, 100, 50, 255}},
    };
    for (const Case& c : cases) {
        WorkingPicture work;
        work.OverWhite = Surface32(1, 1, [&](int, int) { return c.Stored; });
        work.Metadata.Alpha = TAlphaKind::Full;
        work.Metadata.AssociatedAlpha = true;
        MakeAlphaStraight(work);
        EXPECT_EQ(At(*work.OverWhite, 0, 0), c.Straight);
        EXPECT_FALSE(work.Metadata.AssociatedAlpha);
    }
}

// Opaque red, transparent green, blue at alpha 200 and white at alpha 100.
std::unique_ptr<TBitmap> FourPixels() {
    static constexpr Bgra kPixels[] = {{0, 0, 255, 255}, {0, 255, 0, 0}, {255, 0, 0, 200}, {255, 255, 255, 100}};
    return Surface32(4, 1, [](int x, int) { return kPixels[x]; });
}

struct AdaptCase {
    const char* Name;
    WriterCapabilities Holds;
    std::optional<TColor> Fill;
    TPixelFormat Format;
    std::array<Bgra, 4> Pixels;  // alpha 255 for 24-bit results
};

TEST(AlphaStepsTest, AlphaIsAdaptedToWhatTheOutputHolds) {
    // (a x colour + (255 - a) x background) / 255, truncated: over white, blue at alpha 200 keeps
    // blue 255 and gets 55 green and red; over blue (-c), white at alpha 100 gets 100 green and red.
    const AdaptCase cases[] = {
        {"no alpha, over white", {}, std::nullopt, pf24bit,
         {{{0, 0, 255, 255}, {255, 255, 255, 255}, {255, 55, 55, 255}, {255, 255, 255, 255}}}},
        {"no alpha, over -c", {}, RGB(0, 0, 255), pf24bit,
         {{{0, 0, 255, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}, {255, 100, 100, 255}}}},
        {"binary alpha", {.Alpha = TAlphaKind::Binary, .IndexedAlpha = true}, std::nullopt, pf32bit,
         {{{0, 0, 255, 255}, {0, 0, 0, 0}, {255, 55, 55, 255}, {0, 0, 0, 0}}}},
        {"full alpha", {.Alpha = TAlphaKind::Full}, RGB(1, 2, 3), pf32bit,
         {{{0, 0, 255, 255}, {0, 255, 0, 0}, {255, 0, 0, 200}, {255, 255, 255, 100}}}},
    };
    for (const AdaptCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WorkingPicture work;
        work.OverWhite = FourPixels();
        work.Metadata.Alpha = TAlphaKind::Full;
        ConversionSettings s;
        s.FillColor = c.Fill;
        ConsoleReporter quiet(false);
        AdaptAlphaForOutput(work, c.Holds, s, quiet);
        ASSERT_EQ(work.OverWhite->PixelFormat(), c.Format);
        EXPECT_EQ(work.Metadata.HasAlpha(), c.Format == pf32bit);
        for (int x = 0; x < 4; ++x) {
            Bgra p{};
            if (c.Format == pf32bit) {
                p = At(*work.OverWhite, x, 0);
            } else {
                const TColor colour = work.OverWhite->Pixel(x, 0);
                p = {GetBValue(colour), GetGValue(colour), GetRValue(colour), 255};
            }
            EXPECT_EQ(p, c.Pixels[static_cast<std::size_t>(x)]) << x;
        }
    }
}

// A 2-colour palette picture whose second entry is transparent.
WorkingPicture IndexedPicture() {
    WorkingPicture work;
    work.OverWhite = std::make_unique<TBitmap>();
    work.OverWhite->Reshape(3, 1, pf8bit, {{10, 20, 30, 0}, {0, 0, 0, 0}});
    std::uint8_t* row = work.OverWhite->ScanLine(0);
    row[0] = 0, row[1] = 1, row[2] = 0;
    work.Metadata.TransparentIndex = 1;
    work.Metadata.Alpha = TAlphaKind::Binary;
    return work;
}

TEST(AlphaStepsTest, TransparentIndexIsKeptExpandedOrFlattened) {
    ConsoleReporter quiet(false);
    ConversionSettings s;
    {
        SCOPED_TRACE("kept by a palette output");
        WorkingPicture work = IndexedPicture();
        AdaptAlphaForOutput(work, {.Alpha = TAlphaKind::Binary, .IndexedAlpha = true}, s, quiet);
        EXPECT_EQ(work.OverWhite->PixelFormat(), pf8bit);
        EXPECT_EQ(work.Metadata.TransparentIndex, 1);
    }
    {
        SCOPED_TRACE("alpha for an output without palette transparency");
        WorkingPicture work = IndexedPicture();
        AdaptAlphaForOutput(work, {.Alpha = TAlphaKind::Full}, s, quiet);
        ASSERT_EQ(work.OverWhite->PixelFormat(), pf32bit);
        EXPECT_EQ(At(*work.OverWhite, 0, 0), (Bgra{30, 20, 10, 255}));
        EXPECT_EQ(At(*work.OverWhite, 1, 0).A, 0);
        EXPECT_EQ(work.Metadata.Alpha, TAlphaKind::Binary);
        EXPECT_EQ(work.Metadata.TransparentIndex, -1);
    }
    {
        SCOPED_TRACE("flattened over -c");
        WorkingPicture work = IndexedPicture();
        s.FillColor = clLime;
        AdaptAlphaForOutput(work, {}, s, quiet);
        ASSERT_EQ(work.OverWhite->PixelFormat(), pf24bit);
        EXPECT_EQ(work.OverWhite->Pixel(0, 0), RGB(10, 20, 30));
        EXPECT_EQ(work.OverWhite->Pixel(1, 0), clLime);
        EXPECT_FALSE(work.Metadata.HasAlpha());
    }
}

// Low depths for a palette output keep one transparent entry where alpha is below half; the
// other pixels are reduced as an opaque picture flattened over white would be.
TEST(AlphaStepsTest, LowDepthsKeepOneTransparentEntry) {
    struct Case {
        int Depth;
        TPixelFormat Format, Wider;  // the next format when every entry of the depth's palette is used
    };
    for (const Case c : {Case{1, pf1bit, pf4bit}, Case{4, pf4bit, pf8bit}, Case{8, pf8bit, pf8bit}}) {
        SCOPED_TRACE(c.Depth);
        const auto source = Surface32(7, 5, Varied);
        TPictureMetadata metadata;
        metadata.Alpha = TAlphaKind::Full;
        TBitmap reduced;
        reduced.Assign(*source);
        ChangeBitDepth(reduced, metadata, c.Depth, clWhite, true);
        ASSERT_TRUE(reduced.PixelFormat() == c.Format || reduced.PixelFormat() == c.Wider);
        ASSERT_EQ(metadata.Alpha, TAlphaKind::Binary);
        const int t = metadata.TransparentIndex;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, static_cast<int>(reduced.Palette().size()));
        EXPECT_EQ(ToColor(reduced.Palette()[static_cast<std::size_t>(t)]), clWhite);

        TPictureMetadata full = WithAlpha(TAlphaKind::Full);
        TBitmap opaque;
        opaque.Assign(*source);
        FlattenAlpha(opaque, full, clWhite);
        ChangeBitDepth(opaque, c.Depth);
        const std::vector<std::uint8_t> mask = TransparencyMask(reduced, metadata);
        for (int y = 0; y < source->Height(); ++y)
            for (int x = 0; x < source->Width(); ++x) {
                const bool transparent = At(*source, x, y).A < 128;
                ASSERT_EQ(mask[static_cast<std::size_t>(y * source->Width() + x)] != 0, transparent) << x << "," << y;
                if (!transparent) {
                    ASSERT_EQ(reduced.Pixel(x, y), opaque.Pixel(x, y)) << x << "," << y;
                }
            }
    }
}

TEST(AlphaStepsTest, OtherDepthsFlattenOrKeepAlpha) {
    for (const int depth : {15, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        TPictureMetadata metadata = WithAlpha(TAlphaKind::Full);
        const auto source = Surface32(4, 1, [](int x, int) { return Bgra{0, 255, 0, static_cast<std::uint8_t>(60 * x)}; });
        TBitmap b;
        b.Assign(*source);
        ChangeBitDepth(b, metadata, depth, clWhite, true);
        if (depth == 32) {
            EXPECT_TRUE(metadata.HasAlpha());
            EXPECT_TRUE(SamePixels(b, *source));
            continue;
        }
        EXPECT_FALSE(metadata.HasAlpha());
        // Alpha 0 is white, alpha 180 green blended over white: (255 - 180) x 255 / 255 = 75.
        TBitmap expected;
        expected.SetPixelFormat(pf24bit);
        expected.SetSize(4, 1);
        for (int x = 0; x < 4; ++x) {
            const auto other = static_cast<std::uint8_t>(255 - 60 * x);
            expected.SetPixel(x, 0, RGB(other, 255, other));
        }
        ChangeBitDepth(expected, depth);
        EXPECT_TRUE(SamePixels(b, expected));
    }
}

} // namespace
} // namespace quorvix::test
