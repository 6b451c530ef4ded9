// How the samples of a TIFF picture become the bitmap's pixels: the colour manager's schemes and
// depths, the surface, its palette and the size of a row of samples.
#include <algorithm>
#include <limits>

#include "formats/tiff/TIFFGraphic.h"
#include "formats/tiff/TIFFTags.h"
#include "platform/PictureSize.h"

namespace quorvix {
namespace {

using namespace tiff;

constexpr std::size_t kColourMapWords = 768;

} // namespace

TPixelScheme TTIFFGraphic::PrepareSamples(TStream& stream) {
    auto& p = Properties;
    TColorManager& cm = *SampleConverter;
    cm.SetInputOptions((p.ImageFlags & ifMotorolaOrder) ? optSwapBytes : 0);
    cm.SetSourceSampleBits(p.SampleBits);
    cm.SetTargetSampleBits(p.SampleBits == 16 ? 8 : p.SampleBits);
    // Chunky JPEG blocks of YCbCr and RGB pictures arrive as blue, green, red, those of grey and
    // CMYK pictures as coded; separate JPEG planes as the plane's own samples, which are then put
    // together like those of any other coding.
    const bool separatePlanes = p.PlaneLayout == 2 && p.SampleCount > 1;
    const bool jpegBlocks = (p.CompressionKind == cmpJPEG && !separatePlanes) || p.CompressionKind == cmpOldJPEG;
    TPixelScheme source =
        jpegBlocks && (p.PixelScheme == schYCbCr || p.PixelScheme == schRGB) ? schBGR : p.PixelScheme;
    TPixelScheme target;
    switch (source) {
    case schIndexed:
        target = schIndexed;
        if (p.AlphaPresent) source = schGrayAlpha;
        break;
    case schRGB: target = schBGR; break;
    case schRGBA: target = schBGRA; break;
    case schReserved8:
    case schCMYK:
    case schCIELab:
    case schYCbCr: target = schBGR; break;
    default: target = source; break;
    }
    cm.SetSourceScheme(source);
    cm.SetTargetScheme(target);
    cm.SetSourceSampleCount(p.SampleCount);
    cm.SetTargetSampleCount(source == schCMYK ? 3 : p.SampleCount);
    if (source == schCIELab) cm.SetInputOptions(cm.InputOptions() | optLabScaledL);

    const std::uint64_t fileBytes = BytesFrom(stream, StartPosition);
    if (!PictureSizeAllowed(static_cast<std::uint64_t>(p.ImageWidth), static_cast<std::uint64_t>(p.ImageHeight), fileBytes))
        InvalidImage();
    SetPixelFormat(source == schGrayAlpha ? pf8bit : cm.PixelFormatOf(cmTarget));
    SetSize(p.ImageWidth, p.ImageHeight);
    ProgressArea.Right = p.ImageWidth;

    if (target == schIndexed) {
        std::uint32_t count = 0;
        const auto index = FindTag(tgColorMap);
        TagValueAndCount(tgColorMap, count, 0);
        if (index && count > 0) {
            // The map is read whole (bounded by the file); its planes start at a third and
            // two thirds, and at most 256 colours are used.
            const TTIFFDirEntry& e = Directory_[*index];
            const std::size_t mapBytes = std::size_t{count} * 2;
            std::vector<std::uint8_t> words;
            if (mapBytes > 4) {
                const std::int64_t at = PositionOf(e.ValueOrOffset);
                if (BytesFrom(stream, at) < mapBytes) throw EReadError();
                stream.SetPosition(at);
                words.resize(mapBytes);
                stream.ReadBuffer(words.data(), words.size());
            } else {
                words.assign(e.Value, e.Value + mapBytes);
            }
            const std::size_t plane = count / 3;
            const std::span<const std::uint8_t> all(words);
            const std::uint32_t colours = std::min<std::uint32_t>(count / 3, kColourMapWords / 3);
            SetPalette(cm.CreateColourPalette(all.subspan(0, plane * 2), all.subspan(plane * 2, plane * 2),
                                              all.subspan((2 * std::size_t{count} / 3) * 2, plane * 2), plPlanes16,
                                              colours));
        }
    } else if (target == schGray || target == schGrayAlpha) {
        SetPalette(cm.CreateGrayPalette((p.ImageFlags & ifWhiteIsZero) != 0));
    } else if (source == schYCbCr) {
        const std::span<const float> weights(YCbCrWeights_);
        cm.SetYCbCrParameters(weights.first(std::min<std::size_t>(weights.size(), 3)), p.ChromaSampling[0],
                              p.ChromaSampling[1]);
    }

    const std::uint64_t lineBytes = (std::uint64_t{p.PixelBits} * static_cast<std::uint64_t>(p.ImageWidth) + 7) / 8;
    const auto width = static_cast<std::uint32_t>(p.ImageWidth);
    // PixelBits is kept to 8 bits: a row of samples must still fit into LineBytes.
    if (lineBytes == 0 || lineBytes > std::numeric_limits<std::uint32_t>::max() || cm.SourceRowBytes(width) > lineBytes ||
        cm.TargetRowBytes(width) > RowBytes())
        InvalidImage();
    p.LineBytes = static_cast<std::uint32_t>(lineBytes);
    return source;
}

} // namespace quorvix
