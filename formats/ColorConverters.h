// Row converters of the colour manager. Each converter handles one sample layout (widths of
// source and target samples, sample order, alpha) and is chosen once per configuration; the
// per-sample arithmetic that depends on options (byte swapping, scaling, gamma) is folded into
// lookup tables built at the same time, so the pixel loops only load, look up and store.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvix::color {

struct TConversionTables {
    std::uint8_t SourceBits = 8;
    std::uint8_t TargetBits = 8;
    unsigned SourceStep = 3;   // samples of one interleaved source pixel
    unsigned TargetStep = 3;   // samples of one target pixel
    unsigned PlaneCount = 3;   // pointers a planar source must provide
    bool BlockCopy = false;    // indexed words: rows may be moved unchanged

    // Indexed by the raw source sample as it lies in memory (8-bit: 256 entries, 16-bit: 65536).
    std::vector<std::uint8_t> Colour8;
    std::vector<std::uint8_t> Alpha8;
    std::vector<std::uint16_t> Colour16;
    std::vector<std::uint16_t> Alpha16;
    std::vector<double> LabL;   // L* by raw sample
    std::vector<double> LabAB;  // a* or b* by raw sample

    std::array<std::int32_t, 256> CrToRed{};
    std::array<std::int32_t, 256> CbToBlue{};
    std::array<std::int32_t, 256> CrToGreen{};
    std::array<std::int32_t, 256> CbToGreen{};
};

// sources: one pointer (interleaved samples) or one pointer per sample plane. A pixel whose
// mask bit is clear (bit 7 first, repeating every 8 pixels) is skipped: no source sample is
// consumed, the target still moves on by one pixel.
using TRowConverterFn = void (*)(const TConversionTables& tables, std::span<const std::uint8_t* const> sources,
                                 std::uint8_t* target, std::uint32_t count, std::uint8_t mask);

// reverse: the first colour sample of the source is the last of the target (RGB <-> BGR).
TRowConverterFn RGBFamilyConverter(bool sourceWords, bool targetWords, bool reverse, bool copyAlpha);
TRowConverterFn GrayConverter(bool sourceWords, bool targetWords);
// Indexed or grey samples of at most 8 bits packed most significant bits first.
TRowConverterFn PackedConverter();
TRowConverterFn WordsToPackedConverter();
TRowConverterFn PackedToWordsConverter();
TRowConverterFn IndexedWordsConverter();
TRowConverterFn CMYKConverter(bool sourceWords, bool targetWords, bool reverse);
TRowConverterFn LabConverter(bool sourceWords, bool targetWords, bool reverse);
// Luma and chroma through the chroma tables; 16 to 16 bits uses the PhotoYCC formula.
TRowConverterFn YCCConverter(bool sourceWords, bool targetWords, bool reverse);

} // namespace quorvix::color
