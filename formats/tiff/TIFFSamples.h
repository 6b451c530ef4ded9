// Samples of TIFF pictures that the colour manager does not take as they are stored: signed
// integers, depths other than 1, 2, 4, 8 and 16 bits, 32-bit integers and IEEE floating point.
// They are mapped to 8-bit unsigned samples row by row before the colour conversion.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvix::tiff {

// SampleFormat tag values.
inline constexpr std::uint32_t kSampleUnsigned = 1;
inline constexpr std::uint32_t kSampleSigned = 2;
inline constexpr std::uint32_t kSampleFloat = 3;

class TSampleMapper {
public:
    // Whether samples of this format and depth need mapping; false also for layouts nothing
    // maps (those stay with the colour manager, which refuses what it cannot convert).
    static bool Needed(std::uint32_t format, std::uint32_t bits);
    static bool Supported(std::uint32_t format, std::uint32_t bits);

    // format and bits as Needed accepts them; floats map minimum..maximum to 0..255.
    TSampleMapper(std::uint32_t format, std::uint32_t bits, bool bigEndian, double minimum, double maximum);

    // Maps count samples of row (packed as the file stores them) to 8 bits each; the answer is
    // valid until the next call.
    const std::uint8_t* Map(const std::uint8_t* row, std::size_t count);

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
    bool bigEndian_;
    bool signed_;
    double minimum_;
    double scale_;                    // 255 / (maximum - minimum)
    std::vector<std::uint8_t> table_; // integers up to 16 bits: 8-bit value by stored value
    std::vector<std::uint8_t> out_;
    TRowFn map_ = nullptr;
};

} // namespace quorvix::tiff
