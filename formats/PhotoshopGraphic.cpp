#include "formats/PhotoshopGraphic.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "formats/RunLengthDecoders.h"
#include "platform/ByteOrder.h"
#include "platform/ColorProfile.h"
#include "platform/PhotoshopResources.h"
#include "platform/PictureSize.h"

namespace quorvix {
namespace {

constexpr const char* kLabel = "PSD or PDD";
constexpr std::size_t kHeaderSize = 26;
constexpr std::size_t kPaletteBytes = 768;  // 256 red values, then green, then blue
constexpr const char* kPartLabel = "PSD";
constexpr std::size_t kResolutionInfoBytes = 16;
constexpr std::uint16_t kUnitCentimetre = 2;
constexpr std::uint16_t kModeRgb = 3;
constexpr double kCentimetresPerInch = 2.54;

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

struct PsdHeader {
    bool ExactSignature = false;
    std::uint16_t Version = 0;
    std::uint16_t Channels = 0;
    std::uint32_t Height = 0;
    std::uint32_t Width = 0;
    std::uint16_t Bits = 0;
    std::uint16_t Mode = 0;
};

PsdHeader ParseHeader(const HeaderBytes& b) {
    PsdHeader h;
    h.ExactSignature = std::memcmp(b.data(), "8BPS", 4) == 0;
    h.Version = GetU16BE(b, 4);
    h.Channels = GetU16BE(b, 12);
    h.Height = GetU32BE(b, 14);
    h.Width = GetU32BE(b, 18);
    h.Bits = GetU16BE(b, 22);
    h.Mode = GetU16BE(b, 24);
    return h;
}

PsdHeader ReadHeader(TStream& stream) {
    HeaderBytes bytes;
    stream.ReadBuffer(bytes.data(), bytes.size());
    return ParseHeader(bytes);
}

TPixelScheme SchemeOfMode(std::uint16_t mode, unsigned channels) {
    switch (mode) {
    case 0:  // bitmap
    case 1:  // grey scale
    case 8:  // duotone: the grey levels of the first ink
        return schGray;
    case 2: return schIndexed;
    case 3:  // RGB
    case 7:  // multichannel
        return channels == 3 ? schRGB : schRGBA;
    case 4: return schCMYK;
    case 9: return schCIELab;
    default: return schUnknown;
    }
}


// Skips a section that starts with its 32-bit length.
void SkipSection(TStream& stream) { stream.Seek(stream.ReadDWordBE(), soCurrent); }

// The resolution of a ResolutionInfo resource: 16.16 fixed-point pixels per inch, each followed
// by the unit it is shown in (1 inch, 2 centimetre) and a width unit.
std::optional<TResolution> ResolutionOf(std::span<const std::uint8_t> info) {
    if (info.size() < kResolutionInfoBytes) return std::nullopt;
    const double x = GetU32BE(info, 0) / 65536.0, y = GetU32BE(info, 8) / 65536.0;
    if (!(x > 0 && y > 0)) return std::nullopt;
    if (GetU16BE(info, 4) == kUnitCentimetre)
        return TResolution{x / kCentimetresPerInch, y / kCentimetresPerInch, TResolutionUnit::Centimetre};
    return TResolution{x, y, TResolutionUnit::Inch};
}

// Takes the profile, XMP, IPTC and resolution from the image resource section.
void ReadResources(std::span<const std::uint8_t> section, TPictureMetadata& m) {
    bool damaged = false;
    for (const TPhotoshopResource& r : ReadPhotoshopResources(section, &damaged)) {
        switch (r.Id) {
        case kResourceIccProfile: m.IccProfile.assign(r.Data.begin(), r.Data.end()); break;
        case kResourceXmp: m.Xmp.assign(r.Data.begin(), r.Data.end()); break;
        case kResourceIptc: m.Iptc.assign(r.Data.begin(), r.Data.end()); break;
        case kResourceResolution:
            if (const auto resolution = ResolutionOf(r.Data))
                m.Resolution = *resolution;
            else
                WarnDroppedPart(kPartLabel, "resolution");
            break;
        default: break;
        }
    }
    if (damaged) WarnDroppedPart(kPartLabel, "image resource block");
}

// Interleaves four planes of ink amounts (0 no ink; 16-bit samples in machine order, of which
// the high byte is taken, as libtiff and Pillow narrow them) into CMYK pixels.
void InterleaveCmyk(std::span<const std::uint8_t* const> planes, unsigned bits, std::size_t width, std::uint8_t* cmyk) {
    for (std::size_t x = 0; x < width; ++x)
        for (std::size_t k = 0; k < 4; ++k)
            cmyk[4 * x + k] = bits == 16 ? static_cast<std::uint8_t>(LoadNative<std::uint16_t>(planes[k] + 2 * x) >> 8)
                                         : planes[k][x];
}

// How the planes of the image data become rows of the surface.
struct RowLayout {
    TPixelScheme Target = schUnknown;
    unsigned Planes = 1;        // planes the conversion reads, in the scheme's sample order
    bool Direct = false;        // rows are copied into the surface as stored
    bool Invert = false;        // CMYK: ink amounts are stored inverted
    bool SwapToNative = false;  // 16-bit samples for converters that read machine order
};

RowLayout LayoutOf(TPixelScheme scheme, unsigned bits) {
    RowLayout l;
    switch (scheme) {
    case schIndexed:
    case schGray:
        l.Target = scheme;
        l.Direct = bits != 16;
        break;
    case schRGB: l.Target = schBGR; l.Planes = 3; break;
    case schRGBA: l.Target = schBGRA; l.Planes = 4; break;
    case schCMYK:
        l.Target = schBGR;
        l.Planes = 4;
        l.Invert = true;
        l.SwapToNative = bits == 16;
        break;
    case schCIELab:
        l.Target = schBGR;
        l.Planes = 3;
        l.SwapToNative = bits == 16;
        break;
    default: break;
    }
    return l;
}

// Bytes that PackBits packets produce, up to limit.
std::size_t PackBitsOutputLength(std::span<const std::uint8_t> packed, std::size_t limit) {
    std::size_t produced = 0;
    for (std::size_t i = 0; i < packed.size() && produced < limit;) {
        const auto h = static_cast<std::int8_t>(packed[i]);
        if (h >= 0) {
            produced += std::min<std::size_t>(h + 1u, packed.size() - i - 1);
            i += h + 2u;
        } else if (h != -128) {
            if (i + 1 < packed.size()) produced += 1u - h;
            i += 2;
        } else {
            ++i;
        }
    }
    return std::min(produced, limit);
}

} // namespace

const TGraphicClass& TPSDGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TPSDGraphic", &CreateGraphic<TPSDGraphic>, &TRoridedUvGraphic::StaticClass(),
                                            &TPSDGraphic::CanLoadStream};
    return graphicClass;
}

bool TPSDGraphic::CanLoadStream(TStream& stream) {
    HeaderBytes bytes;
    if (!PeekHeader(stream, bytes, bytes.size())) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (std::toupper(bytes[i]) != "8BPS"[i]) return false;
    return GetU16BE(bytes, 4) == 1;
}

bool TPSDGraphic::ReadProperties(TStream& stream, int imageIndex) {
    TRoridedUvGraphic::ReadProperties(stream, imageIndex);
    const PsdHeader h = ReadHeader(stream);
    if (!h.ExactSignature) return false;
    auto& p = Properties;
    p.ImageFlags = ifMotorolaOrder | (h.Mode == 0 ? ifWhiteIsZero : 0);
    p.SampleBits = static_cast<std::uint8_t>(h.Bits);
    p.ChannelCount = static_cast<std::uint8_t>(h.Channels);
    p.SampleCount = std::min<std::uint8_t>(p.ChannelCount, 4);
    p.PixelBits = static_cast<std::uint8_t>(p.SampleCount * p.SampleBits);
    p.PixelScheme = SchemeOfMode(h.Mode, p.ChannelCount);
    p.ImageWidth = static_cast<std::int32_t>(h.Width);
    p.ImageHeight = static_cast<std::int32_t>(h.Height);
    SkipSection(stream);  // colour mode data
    SkipSection(stream);  // image resources
    SkipSection(stream);  // layer and mask information
    p.CompressionKind = stream.ReadWordBE() == 1 ? cmpPackBits : cmpNone;
    return true;
}

void TPSDGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    if (!ReadProperties(stream, 0)) LoadFailedFmt(SInvalidImage, {kLabel});
    stream.SetPosition(StartPosition);
    ProgressArea = Rect(0, 0, Properties.ImageWidth, 1);
    StartStage(SPreparing);
    try {
        const PsdHeader h = ReadHeader(stream);
        const TImageProperties& p = Properties;
        const unsigned bits = p.SampleBits;
        const unsigned channels = p.ChannelCount;
        TPixelScheme scheme = p.PixelScheme;
        // RGB and multichannel files with fewer than three channels have no alpha: their missing
        // colour planes read as 0.
        if (scheme == schRGBA && channels < 3) scheme = schRGB;
        const RowLayout layout = LayoutOf(scheme, bits);

        TColorManager& cm = *SampleConverter;
        cm.SetInputOptions(optSwapBytes | (scheme == schCIELab ? optLabScaledL | optLabOffsetAB : 0));
        cm.SetSourceSampleBits(p.SampleBits);
        cm.SetTargetSampleBits(bits == 16 ? 8 : p.SampleBits);
        if (channels == 0) cm.SetSourceSampleCount(0);  // the colour manager's error
        // Only the planes the scheme uses reach the surface: one for grey and indexed images
        // (further channels are alpha or spot colours), three for the colours of CMYK and Lab.
        const auto targetSamples = static_cast<std::uint8_t>(layout.Target == schBGRA ? 4 : layout.Target == schBGR ? 3 : 1);
        cm.SetSourceSampleCount(static_cast<std::uint8_t>(layout.Planes));
        cm.SetTargetSampleCount(targetSamples);
        cm.SetSourceScheme(scheme);
        if (layout.Target == schUnknown) LoadFailedFmt(SInvalidColorFormat, {kLabel});
        cm.SetTargetScheme(layout.Target);
        const bool validBits = layout.Planes == 1 ? bits == 1 || bits == 8 || bits == 16 : bits == 8 || bits == 16;
        if (!validBits) LoadFailedFmt(SInvalidColorFormat, {kLabel});
        SetPixelFormat(cm.PixelFormatOf(cmTarget));

        // Colour mode data: the palette of indexed images.
        const std::uint32_t modeDataLength = stream.ReadDWordBE();
        if (scheme == schIndexed) {
            const std::size_t n = std::min<std::size_t>(modeDataLength, kPaletteBytes);
            std::vector<std::uint8_t> planes(n);
            stream.ReadBuffer(planes.data(), n);
            stream.Seek(modeDataLength - n, soCurrent);
            const std::size_t third = n / 3;
            const std::span<const std::uint8_t> all(planes);
            SetPalette(cm.CreateColourPalette(all.subspan(0, third), all.subspan(third, third), all.subspan(2 * third, third),
                                              plPlanes8, static_cast<std::uint32_t>(third)));
        } else {
            if (scheme == schGray) SetPalette(cm.CreateGrayPalette((p.ImageFlags & ifWhiteIsZero) != 0));
            stream.Seek(modeDataLength, soCurrent);
        }
        const std::uint32_t resourceBytes = stream.ReadDWordBE();
        if (resourceBytes <= BytesLeft(stream)) {
            std::vector<std::uint8_t> resources(resourceBytes);
            stream.ReadBuffer(resources.data(), resources.size());
            ReadResources(resources, Metadata());
        } else {
            stream.Seek(resourceBytes, soCurrent);
        }
        SkipSection(stream);  // layer and mask information
        stream.ReadWordBE();  // compression, known from the properties

        // The merged image's fourth channel of an RGB picture is its transparency (multichannel
        // pictures have inks there).
        if (layout.Target == schBGRA && h.Mode == kModeRgb) Metadata().Alpha = TAlphaKind::Full;
        // CMYK colours go through the profile of their inks when it is usable; the picture is
        // RGB afterwards, so the profile is not kept either way (nor that of Lab colours).
        std::unique_ptr<TCmykToSrgb> cmykProfile;
        if (scheme == schCMYK && !Metadata().IccProfile.empty()) {
            cmykProfile = TCmykToSrgb::Create(Metadata().IccProfile);
            if (!cmykProfile) WarnDroppedPart(kPartLabel, "colour profile");
        }
        if (scheme == schCMYK || scheme == schCIELab) Metadata().IccProfile.clear();

        const std::uint64_t width = h.Width, height = h.Height;
        if (width > INT_MAX || height > INT_MAX || !PictureSizeAllowed(width, height, BytesLeft(stream)))
            LoadFailedFmt(SInvalidImage, {kLabel});
        if (width == 0 || height == 0) {
            // No pixels: an empty picture, whatever the other side's size.
            EndStage();
            return;
        }
        const std::size_t rowBytes = (width * bits + 7) / 8;
        const std::size_t rows = height;
        const std::size_t stored = std::min<std::size_t>(layout.Planes, channels);  // planes the file holds

        // Where each row of the stored planes begins in the image data, and how long it is:
        // plain rows follow each other, packed rows are as long as the table of byte counts
        // says (rows of every channel, channel after channel).
        const bool packBits = p.CompressionKind == cmpPackBits;
        std::vector<std::uint64_t> packedStart;
        std::vector<std::uint32_t> packedLength;
        if (packBits) {
            const std::uint64_t tableBytes = 2ull * rows * channels;
            if (static_cast<std::uint64_t>(BytesLeft(stream)) < tableBytes) throw EReadError();
            std::vector<std::uint8_t> table(tableBytes);
            stream.ReadBuffer(table.data(), table.size());
            packedStart.assign(stored * rows + 1, 0);
            packedLength.resize(stored * rows);
            for (std::size_t i = 0; i < stored * rows; ++i) {
                packedLength[i] = GetU16BE(table, 2 * i);
                packedStart[i + 1] = packedStart[i] + packedLength[i];
            }
        }
        auto startOf = [&](std::size_t index) -> std::uint64_t {
            return packBits ? packedStart[index] : static_cast<std::uint64_t>(index) * rowBytes;
        };
        auto lengthOf = [&](std::size_t index) -> std::size_t { return packBits ? packedLength[index] : rowBytes; };

        EndStage();
        StartStage(SLoadingData);
        const std::uint64_t needed = packBits ? packedStart.back() : static_cast<std::uint64_t>(stored) * rows * rowBytes;
        // Not cleared first: every byte used is read from the file.
        const std::size_t wanted = std::min<std::uint64_t>(needed, BytesLeft(stream));
        const std::unique_ptr<std::uint8_t[]> storage(new std::uint8_t[std::max<std::size_t>(wanted, 1)]);
        const std::span<const std::uint8_t> data(storage.get(), stream.Read(storage.get(), wanted));
        SetSize(static_cast<int>(width), static_cast<int>(height));
        EndStage();

        StartStage(STransfering);
        const std::size_t sampleRowBytes = rowBytes;
        std::vector<std::uint8_t> rowBuffers(layout.Planes * sampleRowBytes);
        const std::vector<std::uint8_t> zeroRow(sampleRowBytes, 0);
        std::array<const std::uint8_t*, 4> sources{};
        TPackbitsRLEDecoder decoder;
        std::vector<std::uint8_t> cmykRow(cmykProfile ? 4 * width : 0);
        bool damaged = false;
        auto decodeInto = [&](std::size_t index, std::uint8_t* target) {
            std::span<const std::uint8_t> source(data.data() + startOf(index), lengthOf(index));
            std::span<std::uint8_t> out(target, rowBytes);
            decoder.Decode(source, out, source.size(), rowBytes);
            // A row whose packets end early is completed with zeros.
            const std::size_t produced = PackBitsOutputLength(source, rowBytes);
            std::fill(target + produced, target + rowBytes, 0);
        };
        for (std::size_t y = 0; y < rows; ++y) {
            const int line = static_cast<int>(y);
            // A row is transferred only when the file holds every stored plane's part of it.
            bool complete = true;
            for (std::size_t plane = 0; plane < stored; ++plane)
                complete = complete && startOf(plane * rows + y) + lengthOf(plane * rows + y) <= data.size();
            if (!complete) {
                damaged = true;
                RowDone(line, static_cast<int>(rows));
                continue;
            }
            if (layout.Direct) {
                if (packBits) decodeInto(y, ScanLine(line));
                else std::memcpy(ScanLine(line), data.data() + startOf(y), rowBytes);
            } else {
                for (std::size_t plane = 0; plane < layout.Planes; ++plane) {
                    std::uint8_t* buffer = rowBuffers.data() + plane * sampleRowBytes;
                    const std::size_t index = plane * rows + y;
                    if (plane >= stored) {
                        sources[plane] = zeroRow.data();
                        continue;
                    }
                    const bool adjust = layout.Invert || layout.SwapToNative;
                    if (packBits) {
                        decodeInto(index, buffer);
                    } else if (adjust) {
                        std::memcpy(buffer, data.data() + startOf(index), sampleRowBytes);
                    } else {
                        sources[plane] = data.data() + startOf(index);
                        continue;
                    }
                    if (layout.Invert)
                        for (std::size_t i = 0; i < sampleRowBytes; ++i) buffer[i] = static_cast<std::uint8_t>(255 - buffer[i]);
                    if (layout.SwapToNative) SwapWords({buffer, sampleRowBytes}, width);
                    sources[plane] = buffer;
                }
                const std::span<const std::uint8_t* const> planes(sources.data(), layout.Planes);
                if (cmykProfile) {
                    InterleaveCmyk(planes, bits, width, cmykRow.data());
                    cmykProfile->Convert(cmykRow.data(), ScanLine(line), width);
                } else {
                    cm.ConvertRow(planes, ScanLine(line), static_cast<std::uint32_t>(width));
                }
            }
            RowDone(line, static_cast<int>(rows));
        }
        if (damaged) WarnDamagedData(kLabel);
        EndStage();
    } catch (...) {
        EndStage();
        throw;
    }
}

} // namespace quorvix
