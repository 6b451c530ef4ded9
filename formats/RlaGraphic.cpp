#include "formats/RlaGraphic.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "formats/RunLengthDecoders.h"
#include "platform/PictureSize.h"

namespace quorvix {
namespace {

constexpr const char* kLabel = "Alias/Wavefront";
constexpr std::size_t kHeaderSize = 740;
constexpr std::uint16_t kRevision = 0xFFFE;
constexpr float kDisplayGamma = 2.2f;

using Header = std::array<std::uint8_t, kHeaderSize>;

[[noreturn]] void ShortRead() { LoadFailedFmt(SStreamReadError, {kLabel}); }

// Text of a fixed-size header field, up to its first zero byte.
std::string_view FieldText(const Header& h, std::size_t offset, std::size_t size) {
    const auto* begin = reinterpret_cast<const char*>(h.data() + offset);
    return {begin, static_cast<std::size_t>(std::find(begin, begin + size, '\0') - begin)};
}

std::string_view ChannelType(const Header& h) { return FieldText(h, 580, 32); }

std::int16_t SignedWord(const Header& h, std::size_t offset) { return static_cast<std::int16_t>(GetU16BE(h, offset)); }

// The gamma field as a number; 1.0 unless it holds a positive decimal number and nothing else.
float GammaOf(const Header& h) {
    std::string_view text = FieldText(h, 28, 16);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
        return 1.0f;
    return value;
}

} // namespace

const TGraphicClass& TRLAGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TRLAGraphic", &CreateGraphic<TRLAGraphic>,
                                            &TRoridedUvGraphic::StaticClass(), &TRLAGraphic::CanLoadStream};
    return graphicClass;
}

bool TRLAGraphic::CanLoadStream(TStream& stream) {
    Header h;
    if (!PeekHeader(stream, h, h.size()) || GetU16BE(h, 26) != kRevision) return false;
    return SameText(ChannelType(h), "rgb") || SameText(ChannelType(h), "xyz");
}

bool TRLAGraphic::ReadProperties(TStream& stream, int imageIndex) {
    TRoridedUvGraphic::ReadProperties(stream, imageIndex);
    Header h;
    stream.ReadBuffer(h.data(), h.size(), ShortRead);
    auto& p = Properties;
    p.ImageFlags = ifMotorolaOrder;
    const unsigned colourChannels = GetU16BE(h, 20) & 0xFFu;
    const bool matte = GetU16BE(h, 22) == 1;
    p.SampleCount = static_cast<std::uint8_t>(colourChannels + (matte ? 1 : 0));
    p.SampleBits = static_cast<std::uint8_t>(GetU16BE(h, 658));
    p.PixelBits = static_cast<std::uint8_t>(p.SampleCount * p.SampleBits);
    if (SameText(ChannelType(h), "rgb"))
        p.PixelScheme = matte ? schRGBA : schRGB;
    else if (SameText(ChannelType(h), "xyz"))
        return false;
    p.GammaValue = GammaOf(h);
    p.CompressionKind = cmpRLE;
    const int left = SignedWord(h, 8), right = SignedWord(h, 10);
    const int bottom = SignedWord(h, 12), top = SignedWord(h, 14);
    p.ImageWidth = std::max(right - left + 1, 0);
    p.ImageHeight = std::abs(bottom - top) + 1;
    p.RowsUpward = bottom < top;
    return true;
}

void TRLAGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    // Channel type "xyz" is not read: the picture stays empty.
    if (!ReadProperties(stream, 0)) return;
    const TImageProperties& p = Properties;
    const int width = p.ImageWidth, height = p.ImageHeight;
    ProgressArea = Rect(0, 0, width, 1);
    StartStage(STransfering);

    // Red, green and blue are decoded, then the matte when the file has one.
    const bool alpha = p.PixelScheme == schRGBA;
    const unsigned channels = alpha ? 4 : 3;
    if ((p.PixelScheme == schRGB || alpha) && p.SampleCount != channels)
        LoadFailedFmt(SInvalidColorFormat, {kLabel});

    // Samples of more than 8 bits are two bytes each, most significant first.
    const bool wide = p.SampleBits > 8;
    TColorManager& cm = *SampleConverter;
    cm.SetSourceSampleCount(p.SampleCount);
    cm.SetTargetSampleCount(p.SampleCount);
    cm.SetSourceSampleBits(p.SampleBits);
    cm.SetTargetSampleBits(wide ? 8 : p.SampleBits);
    cm.SetSourceScheme(p.PixelScheme);
    cm.SetTargetScheme(alpha ? schBGRA : schBGR);
    if (wide) cm.SetInputOptions(static_cast<TConversionOptions>(cm.InputOptions() | optSwapBytes));
    SetPixelFormat(cm.PixelFormatOf(cmTarget));
    // The recorded gamma is the display gamma the samples were corrected for (2.2 in most
    // files): samples made for a display of gamma g are brought to one of 2.2 by the exponent
    // g / 2.2, so a file made for 2.2 keeps its samples as stored. The colour manager's table
    // has the exponent 1 / (image gamma x screen gamma), hence image gamma 1 / g.
    if (p.GammaValue != 1.0f && p.GammaValue != kDisplayGamma) {
        cm.SetGamma(1.0f / p.GammaValue, kDisplayGamma);
        cm.SetOutputOptions(static_cast<TConversionOptions>(cm.OutputOptions() | optGamma));
        Properties.ImageFlags |= ifGammaCorrected;
    }

    if (!PictureSizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), BytesLeft(stream)))
        LoadFailedFmt(SInvalidImage, {kLabel});
    SetSize(width, height);
    if (Empty()) {
        EndStage();
        return;
    }
    // Fails before any row when the colour manager has no conversion for the file's samples;
    // its rows must also fit the scan lines.
    if (cm.TargetRowBytes(static_cast<std::uint32_t>(width)) > RowDataBytes())
        throw EColorConversionError(SConversionFailed);

    bool damaged = false;
    std::vector<std::uint8_t> table(static_cast<std::size_t>(height) * 4);
    const std::size_t tableBytes = stream.Read(table.data(), table.size());
    if (tableBytes < table.size()) damaged = true;
    const std::size_t rowsWithOffset = tableBytes / 4;

    const std::size_t channelBytes = static_cast<std::size_t>(width) * (wide ? 2 : 1);
    std::array<std::vector<std::uint8_t>, 4> planes;
    for (unsigned c = 0; c < channels; ++c) planes[c].assign(channelBytes, 0);
    std::vector<std::uint8_t> packed;
    TRLADecoder decoder;
    const std::array<const std::uint8_t*, 4> sources{planes[0].data(), planes[1].data(), planes[2].data(),
                                                     planes[3].data()};
    const std::int64_t fileSize = stream.Size();
    for (std::size_t n = 0; n < rowsWithOffset; ++n) {
        const std::int64_t at = StartPosition + GetU32BE(table, 4 * n);
        std::uint8_t* line = ScanLine(p.RowsUpward ? height - 1 - static_cast<int>(n) : static_cast<int>(n));
        bool rowRead = at < fileSize;
        if (rowRead) stream.SetPosition(at);
        for (unsigned c = 0; c < channels; ++c) std::fill(planes[c].begin(), planes[c].end(), 0);
        for (unsigned c = 0; c < channels && rowRead; ++c) {
            std::array<std::uint8_t, 2> count;
            if (stream.Read(count.data(), count.size()) != count.size()) {
                rowRead = false;
                break;
            }
            packed.resize(GetU16BE(count, 0));
            const std::size_t got = stream.Read(packed.data(), packed.size());
            rowRead = got == packed.size();
            std::span<const std::uint8_t> source(packed.data(), got);
            std::span<std::uint8_t> target(planes[c]);
            decoder.Decode(source, target, got, channelBytes);
        }
        // A row the file cannot supply whole keeps what it holds of its channels.
        if (!rowRead) {
            damaged = true;
            if (at >= fileSize) {
                RowDone(static_cast<int>(n), height);
                continue;
            }
        }
        cm.ConvertRow(std::span(sources.data(), channels), line, static_cast<std::uint32_t>(width));
        RowDone(static_cast<int>(n), height);
    }
    if (damaged) WarnDamagedData(kLabel);
    EndStage();
}

} // namespace quorvix
