// What the parts of the TIFF reader share: the tag numbers, the labels of its messages and the
// small checks every part makes on offsets read from the file.
#pragma once

#include <cstdint>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "platform/Classes.h"

namespace quorvix::tiff {

// kLabel is the label InvalidImage names by default and the one UnsupportedCompression always
// names; kDamagedLabel and kEPSLabel are other labels a caller may pass to InvalidImage.
inline constexpr const char* kLabel = "TIF/TIFF";
inline constexpr const char* kDamagedLabel = "TIFF";
inline constexpr const char* kEPSLabel = "EPS";

// Tags.
inline constexpr std::uint16_t tgImageWidth = 256;
inline constexpr std::uint16_t tgImageLength = 257;
inline constexpr std::uint16_t tgBitsPerSample = 258;
inline constexpr std::uint16_t tgCompression = 259;
inline constexpr std::uint16_t tgPhotometric = 262;
inline constexpr std::uint16_t tgFillOrder = 266;
// Strips and tiles each come as a pair of tags: the offsets (273 or 324) and the byte counts (279
// or 325) of their blocks.
inline constexpr std::uint16_t tgStripOffsets = 273;
inline constexpr std::uint16_t tgOrientation = 274;
inline constexpr std::uint16_t tgSamplesPerPixel = 277;
inline constexpr std::uint16_t tgRowsPerStrip = 278;
inline constexpr std::uint16_t tgStripByteCounts = 279;
inline constexpr std::uint16_t tgXResolution = 282;
inline constexpr std::uint16_t tgYResolution = 283;
inline constexpr std::uint16_t tgPlanarConfiguration = 284;
inline constexpr std::uint16_t tgT4Options = 292;
inline constexpr std::uint16_t tgResolutionUnit = 296;
inline constexpr std::uint16_t tgPredictor = 317;
inline constexpr std::uint16_t tgColorMap = 320;
inline constexpr std::uint16_t tgTileWidth = 322;
inline constexpr std::uint16_t tgTileLength = 323;
inline constexpr std::uint16_t tgTileOffsets = 324;
inline constexpr std::uint16_t tgTileByteCounts = 325;
inline constexpr std::uint16_t tgExtraSamples = 338;
inline constexpr std::uint16_t tgSampleFormat = 339;
// SMinSampleValue and SMaxSampleValue give the range of the sample values stored in the picture.
inline constexpr std::uint16_t tgSMinSampleValue = 340;
inline constexpr std::uint16_t tgSMaxSampleValue = 341;
inline constexpr std::uint16_t tgJPEGTables = 347;
// For ITU L*a*b* (kITULab), Decode holds the minimum and maximum of each sample, the six values
// TLabMapper takes.
inline constexpr std::uint16_t tgDecode = 433;
// The offset of a JPEG interchange stream in the file; the next tag gives its length.
inline constexpr std::uint16_t tgJPEGInterchangeFormat = 513;
inline constexpr std::uint16_t tgJPEGInterchangeFormatLength = 514;
inline constexpr std::uint16_t tgJPEGRestartInterval = 515;
inline constexpr std::uint16_t tgJPEGQTables = 519;
inline constexpr std::uint16_t tgJPEGDCTables = 520;
inline constexpr std::uint16_t tgJPEGACTables = 521;
inline constexpr std::uint16_t tgYCbCrCoefficients = 529;
inline constexpr std::uint16_t tgYCbCrSubSampling = 530;
inline constexpr std::uint16_t tgXMP = 700;
inline constexpr std::uint16_t tgIPTC = 33723;
inline constexpr std::uint16_t tgICCProfile = 34675;

// Both helpers are [[noreturn]], so a caller writes no code after them; the message names the
// label given, kLabel by default.
[[noreturn]] inline void InvalidImage(const char* label = kLabel) { LoadFailedFmt(SInvalidImage, {label}); }
[[noreturn]] inline void UnsupportedCompression() {
    LoadFailedFmt(SUnsupportedFeature, {SCompressionScheme, kLabel});
}

// Bytes the stream holds from position on; 0 for a position outside it.
inline std::uint64_t BytesFrom(TStream& stream, std::int64_t position) {
    // A negative position, or one at or past the end, gives 0, so a caller can compare the result
    // with a length without unsigned underflow: size 1000 and position 200 give 800, and position
    // 1000 gives 0.
    const std::int64_t size = stream.Size();
    return position < 0 || position >= size ? 0 : static_cast<std::uint64_t>(size - position);
}

} // namespace quorvix::tiff
