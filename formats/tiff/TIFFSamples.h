// Samples of TIFF pictures that the colour manager does not take as they are stored: signed
// integers, depths other than 1, 2, 4, 8 and 16 bits, 32-bit integers and IEEE floating point,
// mapped to 8-bit unsigned samples; and CIE L*a*b* in its three TIFF encodings, converted to
// 8-bit sRGB. Both work row by row before the colour manager's conversion.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvix::tiff {

// SampleFormat tag values.
inline constexpr std::uint32_t kSampleUnsigned = 1;
inline constexpr std::uint32_t kSampleSigned = 2;
inline constexpr std::uint32_t kSampleFloat = 3;

// One row of stored pixels to the 8-bit samples the colour manager then converts.
class TRowMapper {
public:
    virtual ~TRowMapper() = default;
    // The mapped row of pixels pixels; valid until the next call.
    virtual const std::uint8_t* Map(const std::uint8_t* row, std::uint32_t pixels) = 0;
};

class TSampleMapper : public TRowMapper {
public:
    // Whether samples of this format and depth need mapping; false also for layouts nothing
    // maps (those stay with the colour manager, which refuses what it cannot convert).
    static bool Needed(std::uint32_t format, std::uint32_t bits);
    static bool Supported(std::uint32_t format, std::uint32_t bits);

    // format and bits as Needed accepts them; floats map minimum..maximum to 0..255.
    TSampleMapper(std::uint32_t format, std::uint32_t bits, std::uint32_t samplesPerPixel, bool bigEndian,
                  double minimum, double maximum);

    // Maps the samples of row (packed as the file stores them) to 8 bits each.
    const std::uint8_t* Map(const std::uint8_t* row, std::uint32_t pixels) override;

private:
    using TRowFn = void (*)(const TSampleMapper& m, const std::uint8_t* row, std::uint8_t* out, std::size_t count);
    template <unsigned Bits>
    static void MapTable(const TSampleMapper& m, const std::uint8_t* row, std::uint8_t* out, std::size_t count);
    static void MapPacked(const TSampleMapper& m, const std::uint8_t* row, std::uint8_t* out, std::size_t count);
    static void MapInt32(const TSampleMapper& m, const std::uint8_t* row, std::uint8_t* out, std::size_t count);
    template <unsigned Bytes>
    static void MapFloat(const TSampleMapper& m, const std::uint8_t* row, std::uint8_t* out, std::size_t count);
    std::uint8_t FromReal(double v) const;

    std::uint32_t bits_;
    std::uint32_t samplesPerPixel_;
    bool bigEndian_;
    bool signed_;
    double minimum_;
    double scale_;                    // 255 / (maximum - minimum)
    std::vector<std::uint8_t> table_; // integers up to 16 bits: 8-bit value by stored value
    std::vector<std::uint8_t> out_;
    TRowFn map_ = nullptr;
};

// ExtraSamples value of alpha that the colours are multiplied by.
inline constexpr std::uint32_t kAssociatedAlpha = 1;
// ExtraSamples value of alpha kept apart from the colours.
inline constexpr std::uint32_t kUnassociatedAlpha = 2;

// Divides the colours of count 32-bit pixels (blue, green, red, alpha) by their alpha, giving
// straight alpha; pixels of alpha 0 become black.
void UnassociateAlpha(std::uint8_t* pixels, std::uint32_t count);

// PhotometricInterpretation values of L*a*b*.
inline constexpr std::uint32_t kCIELab = 8;  // L* 0-100 over the range, a* and b* signed
inline constexpr std::uint32_t kICCLab = 9;  // a* and b* unsigned, 0 standing for -128
inline constexpr std::uint32_t kITULab = 10; // each sample over a range the Decode tag gives

// L*a*b* samples (8 or 16 bits, three of them, perhaps an alpha sample after them) to 8-bit
// red, green, blue (and alpha): the colour relative to the D65 white, in sRGB.
class TLabMapper : public TRowMapper {
public:
    // decode: the ITU ranges of L*, a* and b* as minimum, maximum pairs (six values).
    TLabMapper(std::uint32_t photometric, std::uint32_t bits, std::uint32_t samplesPerPixel, bool bigEndian,
               std::span<const float> decode);
    static bool Supported(std::uint32_t bits, std::uint32_t samplesPerPixel) {
        return (bits == 8 || bits == 16) && (samplesPerPixel == 3 || samplesPerPixel == 4);
    }
    const std::uint8_t* Map(const std::uint8_t* row, std::uint32_t pixels) override;

private:
    std::uint32_t samplesPerPixel_;
    bool wide_;        // 16-bit samples
    bool bigEndian_;
    std::vector<float> l_, a_, b_;   // L*, a*, b* by stored value
    std::vector<std::uint8_t> gamma_; // sRGB encoding of linear light by table step
    std::vector<std::uint8_t> out_;
};

} // namespace quorvix::tiff
