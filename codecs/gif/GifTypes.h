// Basic vocabulary of the GIF codec: its exception, messages, settings enumerations and the
// process-wide defaults that new images start from.
#pragma once

#include <cstdint>

#include "platform/SysUtils.h"

namespace quorvix {

// Raised for every fatal error of the codec.
class GIFException : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// The format's name in the damaged-data warning (platform/Warnings.h).
inline constexpr const char* kGifLabel = "GIF";

// Messages of the codec, as the user sees them.
namespace gifmsg {
inline constexpr const char* PrematureEnd = "Premature end of data";
inline constexpr const char* BadSignature = "Invalid GIF signature";
inline constexpr const char* BadVersion = "Unsupported GIF version";
inline constexpr const char* UnknownBlock = "Unknown GIF block type";
inline constexpr const char* BadExtensionIntroducer = "Invalid extension introducer";
inline constexpr const char* UnknownExtension = "Unknown extension type";
inline constexpr const char* ExtensionMismatch = "Internal error: Extension Instance does not match Extension Label";
inline constexpr const char* BadAppBlockSize = "Unsupported Application Extension block size";
inline constexpr const char* BadData = "Invalid GIF data";
inline constexpr const char* BadTrailer = "Invalid Image trailer";
inline constexpr const char* ExceedsScreen = "Image exceeds Logical Screen size";
inline constexpr const char* WidthTooSmall = "Image width too small for contained frames";
inline constexpr const char* HeightTooSmall = "Image height too small for contained frames";
inline constexpr const char* TableOverflow = "Color table overflow";
inline constexpr const char* BadColorIndex = "Invalid color index";
inline constexpr const char* EmptyColorTable = "Color table is empty";
inline constexpr const char* ColorNotInTable = "Color not in color table";
inline constexpr const char* EmptyImage = "Image is empty";
inline constexpr const char* BadPixelCoordinates = "Invalid pixel coordinates";
inline constexpr const char* UnsupportedObject = "Object type not supported for operation";
inline constexpr const char* NoColorTable = "No global or local color table defined";
inline constexpr const char* CircularTable = "Circular decoder table entry";
inline constexpr const char* BitBufferUnderrun = "Decoder bit buffer under-run";
inline constexpr const char* UnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* BadDimensions = "Invalid image dimensions";
inline constexpr const char* NoDIB = "Image has no DIB";
inline constexpr const char* DIBAllocFailed = "Failed to allocate memory for GIF DIB";
inline constexpr const char* BadStreamOperation = "Invalid stream operation";
inline constexpr const char* BadReductionMethod = "Invalid reduction method";
} // namespace gifmsg

// How a bitmap that is not 1, 4 or 8 bits per pixel is reduced to a palette. Stored as a byte:
// values outside the list are possible and give an empty reduction result.
enum TColorReduction : std::uint8_t {
    ReduceNone,
    ReduceSystem20,
    ReduceHalftone,
    ReduceSystemGrey,
    ReduceBlackWhite,
    ReduceGrey256,
    ReduceWebSafe,
    ReduceOptimized,
    ReduceOptimizedSystem,
    ReduceCustomPalette,
};

// Error diffusion used by the reduction. Values above DitherBurkes give an empty result.
enum TDitherMode : std::uint8_t {
    DitherOff,
    DitherFloydSteinberg,
    DitherStucki,
    DitherSierra,
    DitherJarvisJudiceNinke,
    DitherStevensonArce,
    DitherBurkes,
};

enum TGIFEncoderKind : std::uint8_t { EncodeLZW = 0, EncodeRLE = 1 };

// Bit numbers of TGIFImage::RenderOptions.
enum TGIFRenderOption : int {
    PaintInThread = 0,
    PaintTransparent = 1,
    PaintAnimate = 2,
    PaintLoop = 3,
    PaintLoopForever = 4,
    PaintCheckCanvas = 5,
    PaintDirect = 6,
    PaintClearOnLoop = 7,
    PaintTile = 8,
    PaintDither = 9,
    PaintAutoDither = 10,
};
using TGIFRenderOptions = std::uint16_t;
constexpr bool HasRenderOption(TGIFRenderOptions options, TGIFRenderOption option) {
    return (options >> option) & 1;
}

enum class TThreadPriority : std::uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Values a new TGIFImage takes at construction.
struct TGIFDefaults {
    TGIFRenderOptions RenderOptions = 0x068F;
    TColorReduction ReductionMethod = ReduceWebSafe;
    int PaletteBits = 8;
    TDitherMode DitherMethod = DitherOff;
    TGIFEncoderKind EncoderKind = EncodeLZW;
    TThreadPriority PainterPriority = TThreadPriority::tpNormal;
    int AnimationPercent = 100;
};
TGIFDefaults& GIFDefaults();

// When set, every frame is rendered right after it is read (off by default).
bool& GIFRenderOnLoad();

// Warning severity passed to the warning event.
enum class TGIFSeverity : std::uint8_t { gsInfo, gsWarning, gsError };

} // namespace quorvix
