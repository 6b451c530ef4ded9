// What a reader learns about a file's image: size, sample layout, compression and the
// format-specific fields that the TIFF, Photo-CD, Photoshop and PNG readers need.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvix {

using TByteArray = std::vector<std::uint8_t>;
using TCardinalArray = std::vector<std::uint32_t>;
using TFloatArray = std::vector<float>;

// Colour scheme of samples; the order of the samples of a pixel is the order in the name.
enum class TPixelScheme : std::uint8_t {
    schUnknown,
    schIndexed,
    schGray,
    schGrayAlpha,
    schRGB,
    schRGBA,
    schBGR,
    schBGRA,
    schReserved8,  // produced by no reader, converted by nothing
    schCMYK,
    schCIELab,
    schYCbCr,      // ITU-R BT.601 weights unless the file gives others
    schPhotoYCC,
};
using enum TPixelScheme;

enum class TCompressionKind : std::uint8_t {
    cmpUnknown,
    cmpNone,
    cmpRLE,
    cmpPackBits,
    cmpLZW,
    cmpCCITTFax3,
    cmpCCITTHuffman,
    cmpCCITTFax4,
    cmpCCITTWordRLE,
    cmpDeflate,
    cmpJPEG,
    cmpOldJPEG,
    cmpThunderScan,
    cmpNeXT,
    cmpIT8CTPad,
    cmpIT8LW,
    cmpIT8MP,
    cmpIT8BL,
    cmpPixarFilm,
    cmpPixarLog,
    cmpKodakDCS,
    cmpJBIG,
    cmpPCDHuffman,
    cmpZstd,
    cmpWebP,
};
using enum TCompressionKind;

// Bits of TImageProperties::ImageFlags.
using TImageFlags = std::uint8_t;
inline constexpr TImageFlags ifTiled = 1u << 0;          // TIFF tiles
inline constexpr TImageFlags ifMotorolaOrder = 1u << 1;  // multi-byte values are big-endian
inline constexpr TImageFlags ifWhiteIsZero = 1u << 2;    // sample value 0 is white
inline constexpr TImageFlags ifBitsReversed = 1u << 3;   // TIFF fill order 2
inline constexpr TImageFlags ifGammaCorrected = 1u << 4; // the file gamma was applied while loading

struct TImageProperties {
    std::uint32_t FormatVersion = 0;
    TImageFlags ImageFlags = 0;
    std::int32_t ImageWidth = 0;
    std::int32_t ImageHeight = 0;
    TPixelScheme PixelScheme = schUnknown;
    std::uint8_t SampleBits = 0;
    std::uint8_t SampleCount = 0;
    std::uint8_t PixelBits = 0;
    TCompressionKind CompressionKind = cmpUnknown;
    float GammaValue = 1.0f;
    float HorzResolution = 0;
    float VertResolution = 0;
    bool InterlacedData = false;
    bool AlphaPresent = false;
    std::uint32_t FirstDirectory = 0;
    std::uint32_t PlaneLayout = 0;
    std::int32_t RowIndex = 0;
    std::uint32_t TileSizeX = 0;
    std::uint32_t TileSizeY = 0;
    std::uint32_t LineBytes = 0;
    TCardinalArray StripRows;
    TByteArray ChromaSampling;
    TByteArray JPEGTableData;
    std::int32_t JPEGColourOutput = 0;
    std::int32_t JPEGTablesUse = 0;
    std::int32_t StripIndex = 0;
    std::int32_t StripTotal = 0;
    std::int32_t PredictorKind = 0;
    bool OverviewFile = false;
    std::uint8_t Rotation = 0;
    std::uint16_t PictureCount = 0;
    bool RowsUpward = false;
    std::uint8_t ChannelCount = 0;
    std::uint8_t FilterKind = 0;
};

} // namespace quorvix
