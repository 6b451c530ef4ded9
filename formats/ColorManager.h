// The colour manager: turns rows of file samples of any supported scheme and sample width into
// bitmap pixels, derives pixel formats from sample layouts and builds palettes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "formats/ColorConverters.h"
#include "formats/ImageProperties.h"
#include "platform/SysUtils.h"
#include "platform/Types.h"

namespace quorvix {

class EColorConversionError : public Exception {
    using Exception::Exception;
};

// Bits of InputOptions and OutputOptions.
using TConversionOptions = std::uint8_t;
inline constexpr TConversionOptions optAlpha = 1u << 0;        // the side has an alpha sample (set by preparation)
inline constexpr TConversionOptions optGamma = 1u << 1;        // target: colour samples pass through the gamma table
inline constexpr TConversionOptions optSwapBytes = 1u << 2;    // source: 16-bit values are big-endian
inline constexpr TConversionOptions optLabScaledL = 1u << 3;   // source: L* stored as 0 to 255
inline constexpr TConversionOptions optLabOffsetAB = 1u << 4;  // source: a*, b* stored with an offset of 128

// Layouts of palette data in a file, for CreateColourPalette. Interleaved: one entry after the
// other, three samples each (Quad: four, the fourth ignored). Planes: all red values, then all
// green, then all blue (the Quad planes are read the same way).
enum class TPaletteLayout : std::uint8_t {
    plInterleaved8 = 0,
    plInterleaved8Quad = 1,
    plPlanes8 = 2,
    plPlanes8Quad = 3,
    plInterleaved16 = 4,
    plInterleaved16Quad = 5,
    plPlanes16 = 6,
    plPlanes16Quad = 7,
};
using enum TPaletteLayout;

// PixelFormatOf sides.
inline constexpr int cmSource = 0;
inline constexpr int cmTarget = 1;

class TColorManager {
public:
    TColorManager();

    // Each setter marks the manager for preparation when the value changes.
    void SetSourceSampleBits(std::uint8_t bits);
    void SetTargetSampleBits(std::uint8_t bits);
    void SetSourceSampleCount(std::uint8_t count);
    void SetTargetSampleCount(std::uint8_t count);
    void SetSourceScheme(TPixelScheme scheme);
    void SetTargetScheme(TPixelScheme scheme);
    void SetInputOptions(TConversionOptions options);
    void SetOutputOptions(TConversionOptions options);

    std::uint8_t SourceSampleBits() const { return sourceSampleBits_; }
    std::uint8_t TargetSampleBits() const { return targetSampleBits_; }
    std::uint8_t SourceSampleCount() const { return sourceSampleCount_; }
    std::uint8_t TargetSampleCount() const { return targetSampleCount_; }
    TPixelScheme SourceScheme() const { return sourceScheme_; }
    TPixelScheme TargetScheme() const { return targetScheme_; }
    TConversionOptions InputOptions() const { return inputOptions_; }
    TConversionOptions OutputOptions() const { return outputOptions_; }
    bool NeedsPreparation() const { return needsPreparation_; }

    // Non-positive gammas fall back to 1.0 (image) and 2.2 (screen); the gamma table is rebuilt
    // for the current sample widths.
    void SetGamma(float imageGamma, float screenGamma = 2.2f);
    float ImageGamma() const { return imageGamma_; }
    float ScreenGamma() const { return screenGamma_; }
    const std::array<std::uint8_t, 256>& GammaTable() const { return gammaTable_; }

    // One to three luma weights (red, green, blue) replace the current ones in order; the
    // subsampling factors must be 1, 2 or 4 with vertical <= horizontal.
    void SetYCbCrParameters(std::span<const float> weights, std::uint8_t horizontal, std::uint8_t vertical);
    const std::array<float, 3>& LumaWeights() const { return lumaWeights_; }
    std::uint8_t HorzSubsampling() const { return horzSubsampling_; }
    std::uint8_t VertSubsampling() const { return vertSubsampling_; }

    // Pixel format of the source (cmSource) or target (any other value) sample layout.
    TPixelFormat PixelFormatOf(int which) const;

    // Converts count pixels. sources holds one pointer (interleaved samples) or one pointer per
    // sample plane in the scheme's order; mask bit 7 governs the first pixel of every eight.
    // The caller guarantees that the rows hold count pixels.
    void ConvertRow(std::span<const std::uint8_t* const> sources, std::uint8_t* target, std::uint32_t count,
                    std::uint8_t mask = 0xFF);
    // Interleaved source; both rows are checked to hold count pixels.
    void ConvertRow(std::span<const std::uint8_t> source, std::span<std::uint8_t> target, std::uint32_t count,
                    std::uint8_t mask = 0xFF);
    // Bytes that count pixels occupy in an interleaved source row and in a target row.
    std::size_t SourceRowBytes(std::uint32_t count);
    std::size_t TargetRowBytes(std::uint32_t count);

    // Palette from interleaved file data (plInterleaved8, plInterleaved8Quad, plInterleaved16,
    // plInterleaved16Quad); blueFirst gives the sample order. count is limited to the entries
    // that data holds and to 256. Another layout raises EColorConversionError.
    TPalette CreateColourPalette(std::span<const std::uint8_t> data, TPaletteLayout layout, std::uint32_t count,
                                 bool blueFirst);
    // Palette from three planes (plPlanes8, plPlanes8Quad, plPlanes16, plPlanes16Quad).
    TPalette CreateColourPalette(std::span<const std::uint8_t> red, std::span<const std::uint8_t> green,
                                 std::span<const std::uint8_t> blue, TPaletteLayout layout, std::uint32_t count);
    // Grey ramp for the target layout: 2^min(bits x samples, 8) levels, black first unless
    // whiteIsZero.
    TPalette CreateGrayPalette(bool whiteIsZero);

private:
    void MarkIfChanged(bool changed) { needsPreparation_ = needsPreparation_ || changed; }
    void Prepare();
    // Chooses the row converter for the current schemes and sample bits and builds its tables,
    // through the preparer of the source scheme (a table in ColorManager.cpp).
    void PrepareConversion();
    struct TPreparation;
    void PrepareIndexed(const TPreparation& p);
    void PrepareGray(const TPreparation& p);
    void PrepareRGBFamily(const TPreparation& p);
    void PrepareCMYK(const TPreparation& p);
    void PrepareLab(const TPreparation& p);
    void PrepareYCC(const TPreparation& p);
    // For colour sources: false unless the target is RGB or BGR and samples are whole bytes or
    // words; else sets the sample steps and plane count (target step 3, or 4 with alpha).
    bool PrepareColourTarget(const TPreparation& p, std::uint8_t sourceStep, std::uint8_t planes);
    void BuildChromaTables();
    void BuildSampleTables(bool withGamma);
    void BuildLabTables();
    std::uint8_t ToPaletteValue(std::uint8_t v) const;
    std::uint8_t ToPaletteValue16(std::uint16_t v) const;
    TPalette ResamplePalette(TPalette entries) const;

    bool needsPreparation_ = true;
    bool tablesStale_ = true;  // gamma changed since the converter's tables were built
    std::uint8_t sourceSampleBits_ = 8;
    std::uint8_t targetSampleBits_ = 8;
    std::uint8_t sourceSampleCount_ = 3;
    std::uint8_t targetSampleCount_ = 3;
    float imageGamma_ = 1.0f;
    float screenGamma_ = 2.2f;
    std::array<std::uint8_t, 256> gammaTable_{};
    std::array<float, 3> lumaWeights_{0.299f, 0.587f, 0.114f};
    std::uint8_t horzSubsampling_ = 1;
    std::uint8_t vertSubsampling_ = 1;
    TPixelScheme sourceScheme_ = schRGB;
    TPixelScheme targetScheme_ = schBGR;
    color::TRowConverterFn rowConverter_ = nullptr;
    TConversionOptions inputOptions_ = 0;
    TConversionOptions outputOptions_ = 0;
    color::TConversionTables tables_;
};

} // namespace quorvix
