// TColorManager: row conversions with exact expected bytes, pixel formats, palettes, gamma and
// the configuration errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/GraphicColor.h"
#include "platform/ByteOrder.h"

using namespace quorvix;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ConversionCase {
    const char* Name;
    TPixelScheme Source;
    TPixelScheme Target;
    std::uint8_t SourceBits;
    std::uint8_t TargetBits;
    TConversionOptions Input;
    TConversionOptions Output;
    std::uint32_t Count;
    std::uint8_t Mask;
    Bytes SourceRow;
    Bytes TargetBefore;
    Bytes Expected;
};

std::uint8_t SampleCountOf(TPixelScheme s) {
    switch (s) {
    case schIndexed:
    case schGray: return 1;
    case schGrayAlpha: return 2;
    case schRGBA:
    case schBGRA:
    case schCMYK: return 4;
    default: return 3;
    }
}

// Sets every property the manager converts by, including bits and counts on both sides, so each
// table row stands alone and depends on no default of a fresh manager.
void Configure(TColorManager& cm, const ConversionCase& c) {
    cm.SetSourceScheme(c.Source);
    cm.SetTargetScheme(c.Target);
    cm.SetSourceSampleBits(c.SourceBits);
    cm.SetTargetSampleBits(c.TargetBits);
    cm.SetSourceSampleCount(SampleCountOf(c.Source));
    cm.SetTargetSampleCount(SampleCountOf(c.Target));
    cm.SetInputOptions(c.Input);
    cm.SetOutputOptions(c.Output);
}

// Little-endian (machine order) 16-bit values as bytes.
Bytes Words(std::initializer_list<std::uint16_t> values) {
    // PutU16LE appends the low byte first, so Words({0x1234}) is {0x34, 0x12}; the swapped cases
    // give the high byte first in their source and still expect these words back.
    Bytes out;
    for (std::uint16_t v : values) PutU16LE(out, v);
    return out;
}

// Built once, on the first call. RGB16MachineOrderToBGR8 shows 16-to-8-bit scaling truncates as
// division by 257: 65535 / 257 = 255, 32768 / 257 = 127.5, giving 127, and 0 stays 0, written blue
// first.
const std::vector<ConversionCase>& Cases() {
    // Worked packed case, Gray8ToGray1KeepsOtherBits: 0, 255, 128 and 255 scale to bits 0, 1, 0, 1
    // (128 x 1 / 255 truncates to 0), filling the top four bits of the 0xFF target byte and
    // keeping its low four: 0101 1111 = 0x5F. Gray2ToGray4 likewise: 0x1B holds 0, 1, 2, 3, times
    // 15 / 3 gives 0, 5, 10, 15, so 0x05 and 0xAF.
    static const std::vector<ConversionCase> cases = {
        {"RGB8ToBGR8", schRGB, schBGR, 8, 8, 0, 0, 2, 0xFF, {1, 2, 3, 4, 5, 6}, Bytes(6), {3, 2, 1, 6, 5, 4}},
        {"BGR8ToBGR8", schBGR, schBGR, 8, 8, 0, 0, 1, 0xFF, {1, 2, 3}, Bytes(3), {1, 2, 3}},
        {"BGR8ToRGB8", schBGR, schRGB, 8, 8, 0, 0, 1, 0xFF, {1, 2, 3}, Bytes(3), {3, 2, 1}},
        // 65535 -> 255, 65534 -> 254, 256 -> 0 (truncated); big-endian source words.
        {"RGB16SwappedToBGR8", schRGB, schBGR, 16, 8, optSwapBytes, 0, 1, 0xFF,
         {0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x00}, Bytes(3), {0, 254, 255}},
        {"RGB16MachineOrderToBGR8", schRGB, schBGR, 16, 8, 0, 0, 1, 0xFF, Words({65535, 32768, 0}), Bytes(3),
         {0, 127, 255}},
        {"RGBA8ToBGRA8CopiesAlpha", schRGBA, schBGRA, 8, 8, 0, 0, 1, 0xFF, {10, 20, 30, 40}, Bytes(4), {30, 20, 10, 40}},
        {"RGBA8ToBGR8SkipsAlpha", schRGBA, schBGR, 8, 8, 0, 0, 2, 0xFF, {1, 2, 3, 9, 4, 5, 6, 9}, Bytes(6),
         {3, 2, 1, 6, 5, 4}},
        {"RGB8ToBGRA8KeepsTargetAlpha", schRGB, schBGRA, 8, 8, 0, 0, 1, 0xFF, {1, 2, 3}, Bytes(4, 0xEE), {3, 2, 1, 0xEE}},
        // Gamma 1/2.2: 128 -> round((128/255)^(1/2.2) x 255) = 186; alpha bypasses the table.
        {"RGBA8GammaSparesAlpha", schRGBA, schBGRA, 8, 8, 0, optGamma, 1, 0xFF, {0, 128, 255, 128}, Bytes(4),
         {255, 186, 0, 128}},
        {"RGB8ToRGB16", schRGB, schRGB, 8, 16, 0, 0, 1, 0xFF, {0, 1, 255}, Bytes(6), Words({0, 257, 65535})},
        {"RGB16SwappedToRGB16", schRGB, schRGB, 16, 16, optSwapBytes, 0, 1, 0xFF, {0x12, 0x34, 0, 1, 0xAB, 0xCD},
         Bytes(6), Words({0x1234, 0x0001, 0xABCD})},
        {"RGBA16SwappedToBGRA8ScalesAlpha", schRGBA, schBGRA, 16, 8, optSwapBytes, 0, 1, 0xFF,
         {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE}, Bytes(4), {255, 0, 0, 254}},
        // Mask 0x80: only the first of two pixels.
        {"RGB8MaskedFirstPixel", schRGB, schBGR, 8, 8, 0, 0, 2, 0x80, {1, 2, 3, 4, 5, 6}, Bytes(6, 0xEE),
         {3, 2, 1, 0xEE, 0xEE, 0xEE}},

        {"Gray16SwappedToGray8", schGray, schGray, 16, 8, optSwapBytes, 0, 3, 0xFF, {0xFF, 0xFF, 0xFF, 0xFE, 0x80, 0x00},
         Bytes(3), {255, 254, 127}},
        {"Gray8ToGray16", schGray, schGray, 8, 16, 0, 0, 2, 0xFF, {1, 255}, Bytes(4), Words({257, 65535})},
        {"Gray16ToGray16Swapped", schGray, schGray, 16, 16, optSwapBytes, 0, 1, 0xFF, {0x12, 0x34}, Bytes(2),
         Words({0x1234})},
        {"GrayAlpha8ToIndexedDropsAlpha", schGrayAlpha, schIndexed, 8, 8, 0, 0, 2, 0xFF, {10, 99, 20, 99}, Bytes(2),
         {10, 20}},
        // Packed samples: scaled by (2^t - 1) / (2^b - 1), other bits of a target byte kept.
        {"Gray1ToGray8", schGray, schGray, 1, 8, 0, 0, 3, 0xFF, {0xA0}, Bytes(3), {255, 0, 255}},
        {"Indexed4ToIndexed8", schIndexed, schIndexed, 4, 8, 0, 0, 2, 0xFF, {0x1F}, Bytes(2), {17, 255}},
        {"Gray8ToGray1KeepsOtherBits", schGray, schGray, 8, 1, 0, 0, 4, 0xFF, {0, 255, 128, 255}, {0xFF}, {0x5F}},
        {"Gray2ToGray4", schGray, schGray, 2, 4, 0, 0, 4, 0xFF, {0x1B}, Bytes(2), {0x05, 0xAF}},
        {"Indexed4SameWidthCopiesRow", schIndexed, schIndexed, 4, 4, 0, 0, 3, 0xFF, {0x12, 0x34}, Bytes(2),
         {0x12, 0x34}},
        // Mask 170 (bits 7, 5, 3, 1): pixels 0, 2, 4, 6 written from the first four source pixels.
        {"Indexed8Mask170", schIndexed, schIndexed, 8, 8, 0, 0, 8, 170, {1, 2, 3, 4}, Bytes(8, 0xEE),
         {1, 0xEE, 2, 0xEE, 3, 0xEE, 4, 0xEE}},
        {"Indexed4Mask170", schIndexed, schIndexed, 4, 4, 0, 0, 4, 170, {0x12}, {0xFF, 0xFF}, {0x1F, 0x2F}},
        {"Indexed16SwappedToIndexed8", schIndexed, schIndexed, 16, 8, optSwapBytes, 0, 2, 0xFF,
         {0xFF, 0xFF, 0x01, 0x00}, Bytes(2), {255, 0}},
        {"Indexed4ToIndexed16", schIndexed, schIndexed, 4, 16, 0, 0, 2, 0xFF, {0xF0}, Bytes(4), Words({65535, 0})},
        {"Indexed16SwappedToIndexed16", schIndexed, schIndexed, 16, 16, optSwapBytes, 0, 1, 0xFF, {0x12, 0x34},
         Bytes(2), Words({0x1234})},
        {"Indexed16ToIndexed16", schIndexed, schIndexed, 16, 16, 0, 0, 2, 0xFF, Words({7, 9}), Bytes(4), Words({7, 9})},

        // CMYK: clamp(C x K div 255 - C - K + 255).
        {"CMYK8ToBGR8", schCMYK, schBGR, 8, 8, 0, 0, 2, 0xFF, {0, 255, 0, 0, 100, 100, 100, 50}, Bytes(6),
         {255, 0, 255, 124, 124, 124}},
        {"CMYK8ToRGB8Black", schCMYK, schRGB, 8, 8, 0, 0, 1, 0xFF, {0, 0, 0, 255}, Bytes(3), {0, 0, 0}},
        // e = C K div 65535, f = (C + K - e) x 255 div 65535, 255 - f; machine order, no swap.
        {"CMYK16ToRGB8", schCMYK, schRGB, 16, 8, optSwapBytes, 0, 1, 0xFF, Words({32768, 0, 65535, 0}), Bytes(3),
         {128, 255, 0}},
        {"CMYK16ToRGB16", schCMYK, schRGB, 16, 16, 0, 0, 1, 0xFF, Words({0, 65535, 32768, 32768}), Bytes(6),
         Words({32767, 0, 16383})},
        {"CMYK8ToRGB16", schCMYK, schRGB, 8, 16, 0, 0, 1, 0xFF, {0, 255, 0, 0}, Bytes(6), Words({65535, 0, 65535})},

        // L* 100 (255 scaled), a* = b* = 0 (offset 128): white; L* 0: black.
        {"Lab8ScaledOffsetToRGB8", schCIELab, schRGB, 8, 8, optLabScaledL | optLabOffsetAB, 0, 2, 0xFF,
         {255, 128, 128, 0, 128, 128}, Bytes(6), {255, 255, 255, 0, 0, 0}},
        // Signed a*, b*: L* 50, a* 0, b* 0 -> f = 66/116; Y = f^3 = 0.18419; each channel
        // (coefficient sum) x Y x 255: red 0.999, green 1.0, blue 1.0 -> 47.
        {"Lab8SignedToBGR8", schCIELab, schBGR, 8, 8, 0, 0, 1, 0xFF, {50, 0, 0}, Bytes(3), {47, 47, 47}},

        // YCbCr BT.601: Cr 200 -> red +101, green -51.
        {"YCbCr8ToRGB8", schYCbCr, schRGB, 8, 8, 0, 0, 2, 0xFF, {128, 128, 128, 100, 128, 200}, Bytes(6),
         {128, 128, 128, 201, 49, 100}},
        {"YCbCr8ToBGR8Clamps", schYCbCr, schBGR, 8, 8, 0, 0, 1, 0xFF, {250, 255, 128}, Bytes(3), {255, 206, 250}},
        // PhotoYCC chroma is centred on 156 (Cb) and 137 (Cr).
        {"PhotoYCC8ToRGB8", schPhotoYCC, schRGB, 8, 8, 0, 0, 1, 0xFF, {100, 156, 137}, Bytes(3), {100, 100, 100}},
        {"YCbCr16ToRGB8", schYCbCr, schRGB, 16, 8, 0, 0, 1, 0xFF, Words({65535, 32896, 32896}), Bytes(3),
         {255, 255, 255}},
    };
    return cases;
}

// Parameterized over Cases(); the name lambda below turns each case's Name into the test name, so
// Google Test requires the names to be unique and made only of letters, digits and underscores.
class ConversionTable : public testing::TestWithParam<ConversionCase> {};

// Converts through the span overload into a copy of TargetBefore, so bytes the conversion must not
// touch (masked pixels, kept target alpha, unused bits) keep their seeded value and show up in the
// comparison.
TEST_P(ConversionTable, ProducesExactBytes) {
    const ConversionCase& c = GetParam();
    TColorManager cm;
    Configure(cm, c);
    Bytes target = c.TargetBefore;
    cm.ConvertRow(std::span<const std::uint8_t>(c.SourceRow), std::span<std::uint8_t>(target), c.Count, c.Mask);
    EXPECT_EQ(target, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(ColorManager, ConversionTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.Name; });

// The plane overload takes one pointer per sample; the two CMYK pixels here are (0, 255, 0, 0) and
// (100, 100, 100, 50), the same as the interleaved CMYK8ToBGR8 case, so the expected bytes must
// match that case exactly.
TEST(ColorManager, PlanarSourcesMatchInterleaved) {
    TColorManager cm;
    cm.SetSourceScheme(schCMYK);
    cm.SetSourceSampleCount(4);
    cm.SetTargetScheme(schBGR);
    const Bytes c{0, 100}, m{255, 100}, y{0, 100}, k{0, 50};
    const std::uint8_t* planes[] = {c.data(), m.data(), y.data(), k.data()};
    Bytes target(6);
    cm.ConvertRow(planes, target.data(), 2);
    EXPECT_EQ(target, (Bytes{255, 0, 255, 124, 124, 124}));

    // RGBA planes to BGRA, alpha plane included.
    cm.SetSourceScheme(schRGBA);
    // The sample count of 4 set earlier still holds and fits RGBA, so only the schemes change
    // between the two conversions.
    cm.SetTargetScheme(schBGRA);
    const Bytes r{1}, g{2}, b{3}, a{4};
    const std::uint8_t* rgba[] = {r.data(), g.data(), b.data(), a.data()};
    Bytes pixel(4);
    cm.ConvertRow(rgba, pixel.data(), 1);
    EXPECT_EQ(pixel, (Bytes{3, 2, 1, 4}));

    // Too few planes for the scheme is refused rather than read out of bounds.
    const std::uint8_t* two[] = {r.data(), g.data()};
    // Four samples per pixel are configured but only two plane pointers are passed; the manager
    // throws instead of indexing past the array.
    EXPECT_THROW(cm.ConvertRow(two, pixel.data(), 1), EColorConversionError);
}

TEST(ColorManager, PhotoYCCWordsUseTheirOwnFormulaAndClamp) {
    TColorManager cm;
    cm.SetSourceScheme(schPhotoYCC);
    cm.SetTargetScheme(schRGB);
    cm.SetSourceSampleBits(16);
    cm.SetTargetSampleBits(16);
    // Three pixels of three 16-bit samples: 3 x 3 x 2 = 18 bytes.
    Bytes target(18);
    // Neutral chroma: every channel is Y x 1.3584; results outside 0..65535 clamp instead of wrapping.
    const Bytes source = Words({10000, 40092, 35209, 65535, 0, 65535, 0, 0, 65535});
    cm.ConvertRow(std::span<const std::uint8_t>(source), std::span<std::uint8_t>(target), 3);
    EXPECT_EQ(target, (Words({13584, 13584, 13584, 65535, 65535, 103, 55239, 0, 0})));
}

// Each action runs on a fresh manager and must throw EColorConversionError with exactly the listed
// text; an action that returns normally is recorded as a failure rather than passing silently.
TEST(ColorManager, ErrorsCarryTheirMessages) {
    struct ErrorCase {
        const char* Expected;
        void (*Action)(TColorManager&);
    };
    const ErrorCase cases[] = {
        {"Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.", [](TColorManager& cm) { cm.SetSourceSampleBits(0); }},
        {"Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.", [](TColorManager& cm) { cm.SetTargetSampleBits(17); }},
        {"Sample count per pixel does not correspond to the given color scheme.", [](TColorManager& cm) { cm.SetTargetSampleCount(5); }},
        {"Sample count per pixel does not correspond to the given color scheme.", [](TColorManager& cm) { cm.SetSourceSampleCount(0); }},
        {"Subsampling value is invalid. Allowed are 1, 2 and 4.",
         [](TColorManager& cm) { cm.SetYCbCrParameters({}, 3, 1); }},
        {"Vertical subsampling value must be <= horizontal subsampling value.",
         [](TColorManager& cm) { cm.SetYCbCrParameters({}, 1, 2); }},
        {"Conversion between indexed and non-indexed pixel formats is not supported.",
         [](TColorManager& cm) {
             cm.SetSourceScheme(schGray);
             std::uint8_t px[3] = {};
             cm.ConvertRow(std::span<const std::uint8_t>(px, 1), std::span<std::uint8_t>(px), 1);
         }},
        {"Color conversion failed. Could not find a proper method.",
         [](TColorManager& cm) {
             // The reserved scheme has no conversion method, so the conversion throws even though
             // the buffers are valid.
             cm.SetSourceScheme(schReserved8);
             std::uint8_t px[3] = {};
             const std::uint8_t* sources[] = {px};
             cm.ConvertRow(sources, px, 1);
         }},
        {"Color conversion failed. Could not find a proper method.",
         [](TColorManager& cm) {
             // A CMYK target finds no conversion method either, giving the same message as the
             // reserved source scheme above.
             cm.SetTargetScheme(schCMYK);
             std::uint8_t px[4] = {};
             const std::uint8_t* sources[] = {px};
             cm.ConvertRow(sources, px, 1);
         }},
    };
    // A new manager per case keeps settings made by one action from changing the outcome of the
    // next.
    for (const ErrorCase& c : cases) {
        TColorManager cm;
        try {
            c.Action(cm);
            ADD_FAILURE() << "no error, expected: " << c.Expected;
        } catch (const EColorConversionError& e) {
            EXPECT_STREQ(e.what(), c.Expected);
        }
    }
}

// A refused setter must not half-apply: the source bits stay at their default of 8 after the
// rejected value 0.
TEST(ColorManager, FailedSettingsLeaveTheManagerAsItWas) {
    TColorManager cm;
    EXPECT_THROW(cm.SetSourceSampleBits(0), EColorConversionError);
    EXPECT_EQ(cm.SourceSampleBits(), 8);
    // Only two weights are given, so the third keeps its default of 0.114 while the first two are
    // replaced.
    const float weights[] = {0.2f, 0.7f};
    EXPECT_THROW(cm.SetYCbCrParameters(weights, 1, 2), EColorConversionError);
    // Weights are taken before the subsampling check, the subsampling is not.
    EXPECT_FLOAT_EQ(cm.LumaWeights()[0], 0.2f);
    EXPECT_FLOAT_EQ(cm.LumaWeights()[1], 0.7f);
    EXPECT_FLOAT_EQ(cm.LumaWeights()[2], 0.114f);
    // The rejected pair (1, 2) breaks the vertical-not-above-horizontal rule, so the vertical
    // subsampling keeps its default of 1.
    EXPECT_EQ(cm.VertSubsampling(), 1);
    // Horizontal 4 and vertical 2 pass both checks (each is 1, 2 or 4, and 2 <= 4), so both are
    // stored.
    cm.SetYCbCrParameters({}, 4, 2);
    EXPECT_EQ(cm.HorzSubsampling(), 4);
    EXPECT_EQ(cm.VertSubsampling(), 2);
}

// A fresh manager needs preparation; the first ConvertRow prepares it and, for alpha schemes,
// turns on optAlpha in both option sets. Setting a value to what it already is keeps the prepared
// state, while a real scheme change marks it again.
TEST(ColorManager, PreparationTracksChangesAndAlpha) {
    TColorManager cm;
    EXPECT_TRUE(cm.NeedsPreparation());
    cm.SetSourceScheme(schRGBA);
    cm.SetTargetScheme(schBGRA);
    Bytes px{1, 2, 3, 4};
    cm.ConvertRow(std::span<const std::uint8_t>(px), std::span<std::uint8_t>(px), 1);
    EXPECT_FALSE(cm.NeedsPreparation());
    EXPECT_TRUE(cm.InputOptions() & optAlpha);
    EXPECT_TRUE(cm.OutputOptions() & optAlpha);
    cm.SetSourceSampleBits(8);  // unchanged value
    EXPECT_FALSE(cm.NeedsPreparation());
    cm.SetGamma(1.0f, 1.0f);  // takes effect through its table, without a new preparation mark
    EXPECT_FALSE(cm.NeedsPreparation());
    cm.SetTargetScheme(schBGR);
    EXPECT_TRUE(cm.NeedsPreparation());
}

// Gamma is applied through the table on every row, so changing the curve alters the very next
// conversion: 128 maps to 186 under the default curve and stays 128 once both gammas are 1.
TEST(ColorManager, GammaChangesApplyToTheNextRow) {
    TColorManager cm;
    cm.SetOutputOptions(optGamma);
    Bytes source{128, 128, 128}, target(3);
    cm.ConvertRow(std::span<const std::uint8_t>(source), std::span<std::uint8_t>(target), 1);
    EXPECT_EQ(target[0], 186);
    cm.SetGamma(1.0f, 1.0f);
    cm.ConvertRow(std::span<const std::uint8_t>(source), std::span<std::uint8_t>(target), 1);
    EXPECT_EQ(target[0], 128);
}

TEST(ColorManager, GammaTable) {
    TColorManager cm;
    // Default curve: exponent 1 / 2.2.
    for (int i : {0, 1, 64, 128, 200, 255})
        EXPECT_EQ(cm.GammaTable()[i], static_cast<int>(std::nearbyint(std::pow(i / 255.0, 1 / 2.2) * 255))) << i;
    // Zero and negative gammas are not stored; each falls back to its default (image 1.0, screen
    // 2.2).
    cm.SetGamma(0.0f, -1.0f);  // both fall back to their defaults
    EXPECT_FLOAT_EQ(cm.ImageGamma(), 1.0f);
    EXPECT_FLOAT_EQ(cm.ScreenGamma(), 2.2f);
    cm.SetGamma(1.0f, 1.0f);
    // With image and screen gamma both 1 the curve is the identity over all 256 entries.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(cm.GammaTable()[i], i);
    // Narrow source and target: levels 0..3 mapped onto 0..3.
    cm.SetSourceSampleBits(2);
    cm.SetTargetSampleBits(2);
    // Image 1 over screen 2 gives exponent 0.5 across the four 2-bit levels: level 3 stays 3 and
    // level 0 stays 0.
    cm.SetGamma(1.0f, 2.0f);
    EXPECT_EQ(cm.GammaTable()[0], 0);
    EXPECT_EQ(cm.GammaTable()[1], 2);  // (1/3)^0.5 x 3 = 1.73
    EXPECT_EQ(cm.GammaTable()[3], 3);
    // A narrow source with a 16-bit target stays inside the table.
    cm.SetTargetSampleBits(16);
    cm.SetGamma(1.0f, 1.0f);
    // The table is indexed by source levels, so with a 2-bit source and a 16-bit target the last
    // entry is still index 255 and holds 255 under the identity curve.
    EXPECT_EQ(cm.GammaTable()[255], 255);
}

// Maps target sample count and bits to a surface format: one 2-bit sample is stored as pf4bit, one
// 16-bit sample as pf8bit, three 1- or 5-bit samples as pf15bit, and combinations with no format
// give pfCustom. The source side is never set here and stays pf24bit.
TEST(ColorManager, PixelFormatOf) {
    struct Case {
        std::uint8_t Count, Bits;
        TPixelFormat Expected;
    };
    const Case cases[] = {{1, 1, pf1bit},  {1, 2, pf4bit},   {1, 4, pf4bit},  {1, 6, pfCustom}, {1, 8, pf8bit},
                          {1, 16, pf8bit}, {3, 5, pf15bit},  {3, 1, pf15bit}, {3, 8, pf24bit},  {3, 16, pf24bit},
                          {4, 8, pf32bit}, {4, 4, pfCustom}, {2, 8, pfCustom}};
    for (const Case& c : cases) {
        TColorManager cm;
        cm.SetTargetSampleCount(c.Count);
        cm.SetTargetSampleBits(c.Bits);
        EXPECT_EQ(cm.PixelFormatOf(cmTarget), c.Expected) << int(c.Count) << " x " << int(c.Bits);
        EXPECT_EQ(cm.PixelFormatOf(cmSource), pf24bit);
    }
}

// A gray palette has 2^bits entries spaced 255 / (2^bits - 1) apart, so 4 bits gives 16 entries
// stepping by 17; true reverses the ramp, and with optGamma in the output options each entry
// passes through the gamma table.
TEST(ColorManager, GrayPalettes) {
    TColorManager cm;
    cm.SetTargetSampleCount(1);
    cm.SetTargetSampleBits(1);
    EXPECT_EQ(cm.CreateGrayPalette(false), (TPalette{{0, 0, 0, 0}, {255, 255, 255, 0}}));
    EXPECT_EQ(cm.CreateGrayPalette(true), (TPalette{{255, 255, 255, 0}, {0, 0, 0, 0}}));
    cm.SetTargetSampleBits(4);
    const TPalette sixteen = cm.CreateGrayPalette(false);
    ASSERT_EQ(sixteen.size(), 16u);
    EXPECT_EQ(sixteen[1].peRed, 17);
    EXPECT_EQ(sixteen[15].peGreen, 255);
    cm.SetTargetSampleBits(8);
    cm.SetOutputOptions(optGamma);
    const TPalette ramp = cm.CreateGrayPalette(false);
    ASSERT_EQ(ramp.size(), 256u);
    EXPECT_EQ(ramp[128].peBlue, cm.GammaTable()[128]);
}

TEST(ColorManager, ColourPalettes) {
    TColorManager cm;
    cm.SetSourceSampleCount(1);
    cm.SetTargetSampleCount(1);
    // Blue-first triples; count limited by the data given.
    const Bytes bgr{1, 2, 3, 4, 5, 6};
    // Ten entries are asked for but six bytes hold only two triples, so two entries come back;
    // true reads blue first.
    EXPECT_EQ(cm.CreateColourPalette(bgr, plInterleaved8, 10, true), (TPalette{{3, 2, 1, 0}, {6, 5, 4, 0}}));
    const Bytes rgbx{1, 2, 3, 99};
    // Quad layout reads four bytes per entry and ignores the fourth; false reads red first.
    EXPECT_EQ(cm.CreateColourPalette(rgbx, plInterleaved8Quad, 1, false), (TPalette{{1, 2, 3, 0}}));
    const Bytes red{10, 20}, green{30, 40}, blue{50, 60};
    EXPECT_EQ(cm.CreateColourPalette(red, green, blue, plPlanes8, 2), (TPalette{{10, 30, 50, 0}, {20, 40, 60, 0}}));
    // 16-bit planes, big-endian, scaled to 8 bits.
    cm.SetInputOptions(optSwapBytes);
    const Bytes r16{0xFF, 0xFF}, g16{0x80, 0x00}, b16{0x00, 0x00};
    // With optSwapBytes the planes are big-endian: 0xFFFF / 257 = 255 and 0x8000 / 257 = 127.5,
    // giving 127, while 0 stays 0.
    EXPECT_EQ(cm.CreateColourPalette(r16, g16, b16, plPlanes16, 1), (TPalette{{255, 127, 0, 0}}));
    // A planar layout passed to the single-buffer overload is refused with an exception.
    EXPECT_THROW(cm.CreateColourPalette(bgr, plPlanes8Quad, 1, true), EColorConversionError);

    // 2-bit source palette spread over 4-bit targets: entry j takes entry j x 3 div 15.
    cm.SetInputOptions(0);
    cm.SetSourceSampleBits(2);
    cm.SetTargetSampleBits(4);
    const Bytes four{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    // Sixteen entries are built, entry j taking source entry j x 3 div 15: j = 4 gives 0, 5 gives
    // 1, 10 gives 2 and 15 gives 3, as the checks below trace.
    const TPalette spread = cm.CreateColourPalette(four, plInterleaved8, 4, false);
    ASSERT_EQ(spread.size(), 16u);
    EXPECT_EQ(spread[4].peRed, 0);
    EXPECT_EQ(spread[5].peRed, 1);
    EXPECT_EQ(spread[10].peRed, 2);
    EXPECT_EQ(spread[15].peRed, 3);
    // A palette shorter than its sample width promises gets black entries, not stray reads.
    cm.SetSourceSampleBits(8);
    // With 8-bit source samples the source index becomes j x 255 div 15 = 17j, so entry 15 asks
    // for source entry 255; only four entries exist, so it comes back black.
    const TPalette gathered = cm.CreateColourPalette(four, plInterleaved8, 4, false);
    ASSERT_EQ(gathered.size(), 16u);
    EXPECT_EQ(gathered[0].peRed, 0);
    EXPECT_EQ(gathered[15], TPaletteEntry{});
}

// The span overload checks both lengths against the pixel count: two pixels at the default 3 bytes
// per pixel need 6 bytes on each side, so a 5-byte source and then a 5-byte target are each
// refused with an exception.
TEST(ColorManager, CheckedRowRefusesShortBuffers) {
    TColorManager cm;
    Bytes source(5), target(6);
    EXPECT_THROW(cm.ConvertRow(std::span<const std::uint8_t>(source), std::span<std::uint8_t>(target), 2),
                 EColorConversionError);
    source.resize(6);
    target.resize(5);
    EXPECT_THROW(cm.ConvertRow(std::span<const std::uint8_t>(source), std::span<std::uint8_t>(target), 2),
                 EColorConversionError);
}

} // namespace
