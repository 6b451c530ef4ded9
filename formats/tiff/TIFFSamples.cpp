// How the samples of a TIFF picture become the bitmap's pixels: the colour manager's schemes and
// depths, the surface, its palette and the size of a row of samples; the mapping of samples the
// colour manager does not take to 8 bits.
#include "formats/tiff/TIFFSamples.h"

#include <algorithm>
#include <bit>
#include <cmath>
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
    const bool bigEndian = (p.ImageFlags & ifMotorolaOrder) != 0;
    cm.SetInputOptions(bigEndian ? optSwapBytes : 0);
    // Chunky JPEG blocks of YCbCr and RGB pictures arrive as blue, green, red, those of grey and
    // CMYK pictures as coded; separate JPEG planes as the plane's own samples, which are then put
    // together like those of any other coding.
    const bool separatePlanes = p.PlaneLayout == 2 && p.SampleCount > 1;
    const bool jpeg = p.CompressionKind == cmpJPEG || p.CompressionKind == cmpOldJPEG;
    const bool jpegBlocks = (p.CompressionKind == cmpJPEG && !separatePlanes) || p.CompressionKind == cmpOldJPEG;
    TPixelScheme source =
        jpegBlocks && (p.PixelScheme == schYCbCr || p.PixelScheme == schRGB) ? schBGR : p.PixelScheme;

    // Samples the colour manager does not take are mapped to 8 bits first; palette indices and
    // JPEG samples never are.
    Mapper_.reset();
    const TCardinalArray formats = TagCardinalList(stream, tgSampleFormat);
    const std::uint32_t format = formats.empty() ? kSampleUnsigned : formats[0];
    if (!jpeg && source == schCIELab && TLabMapper::Supported(p.SampleBits, p.SampleCount)) {
        // L*a*b* arrives as sRGB, alpha after it.
        Mapper_ = std::make_unique<TLabMapper>(TagValue(tgPhotometric, 0), p.SampleBits, p.SampleCount, bigEndian,
                                               TagFloatList(stream, tgDecode));
        source = p.SampleCount == 4 ? schRGBA : schRGB;
    } else if (!jpeg && source != schIndexed && TSampleMapper::Needed(format, p.SampleBits)) {
        // Floats span 0 to 1 unless SMinSampleValue and SMaxSampleValue give their range.
        const TFloatArray low = TagFloatList(stream, tgSMinSampleValue), high = TagFloatList(stream, tgSMaxSampleValue);
        const bool ranged = format == kSampleFloat && !low.empty() && !high.empty() && high[0] > low[0];
        Mapper_ = std::make_unique<TSampleMapper>(format, p.SampleBits, p.SampleCount, bigEndian, ranged ? low[0] : 0.0,
                                                  ranged ? high[0] : 1.0);
    }
    const std::uint8_t sampleBits = Mapper_ ? 8 : p.SampleBits;
    cm.SetSourceSampleBits(sampleBits);
    cm.SetTargetSampleBits(sampleBits == 16 ? 8 : sampleBits);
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
    const TCardinalArray extra = TagCardinalList(stream, tgExtraSamples);
    AssociatedAlpha_ = target == schBGRA && !extra.empty() && extra[0] == kAssociatedAlpha;
    const bool alpha = !extra.empty() && (extra[0] == kAssociatedAlpha || extra[0] == kUnassociatedAlpha);
    // Grey with an alpha sample of 8 or 16 bits is widened to 32-bit pixels to keep the alpha.
    GreyAlpha_ = alpha && source == schGray && target == schGray && p.SampleCount == 2 && !jpeg &&
                 (sampleBits == 8 || sampleBits == 16);
    if (GreyAlpha_) AssociatedAlpha_ = extra[0] == kAssociatedAlpha;
    // Associated alpha is divided out while loading, so both kinds arrive straight.
    if ((target == schBGRA || GreyAlpha_) && alpha) Metadata().Alpha = TAlphaKind::Full;
    // CMYK colours go through the profile of their inks when it is usable. The picture is RGB
    // afterwards, so the profile is not kept either way.
    if (p.PixelScheme == schCIELab) Metadata().IccProfile.clear();  // the colours arrive as sRGB
    if (source == schCMYK && !Metadata().IccProfile.empty()) {
        if (p.SampleCount == 4 && (sampleBits == 8 || sampleBits == 16)) {
            CmykProfile_ = TCmykToSrgb::Create(Metadata().IccProfile);
            if (!CmykProfile_) WarnDroppedPart(kDamagedLabel, "colour profile");
        }
        Metadata().IccProfile.clear();
    }
    cm.SetSourceSampleCount(p.SampleCount);
    cm.SetTargetSampleCount(source == schCMYK ? 3 : p.SampleCount);
    if (source == schCIELab) cm.SetInputOptions(cm.InputOptions() | optLabScaledL);

    // A directory that lists no strips or tiles holds no pixels (old-style JPEG may keep its
    // whole stream at the interchange offset instead); refused before a surface is made for it.
    const bool tiled = (p.ImageFlags & ifTiled) != 0;
    if (!FindTag(tiled ? tgTileOffsets : tgStripOffsets) &&
        !(p.CompressionKind == cmpOldJPEG && FindTag(tgJPEGInterchangeFormat)))
        InvalidImage();
    const std::uint64_t fileBytes = BytesFrom(stream, StartPosition);
    if (!PictureSizeAllowed(static_cast<std::uint64_t>(p.ImageWidth), static_cast<std::uint64_t>(p.ImageHeight), fileBytes))
        InvalidImage();
    // A new surface comes painted white (alpha 0 on 32-bit surfaces), as rows the file does not
    // hold stay; emptying it first makes sure the surface is new. A 24-bit surface, the common
    // photo's, is not painted: LoadBlocks writes every row, or paints it white when the file
    // holds nothing for it.
    const TPixelFormat surfaceFormat =
        GreyAlpha_ ? pf32bit : source == schGrayAlpha ? pf8bit : cm.PixelFormatOf(cmTarget);
    UnpaintedSurface_ = surfaceFormat == pf24bit;
    if (UnpaintedSurface_) {
        ReshapeForOverwrite(p.ImageWidth, p.ImageHeight, surfaceFormat, {});
    } else {
        SetSize(0, 0);
        SetPixelFormat(surfaceFormat);
        SetSize(p.ImageWidth, p.ImageHeight);
    }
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
            if (mapBytes > e.FieldBytes) {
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
    } else if ((target == schGray || target == schGrayAlpha) && !GreyAlpha_) {
        SetPalette(cm.CreateGrayPalette((p.ImageFlags & ifWhiteIsZero) != 0));
    } else if (source == schYCbCr) {
        const std::span<const float> weights(YCbCrWeights_);
        cm.SetYCbCrParameters(weights.first(std::min<std::size_t>(weights.size(), 3)), p.ChromaSampling[0],
                              p.ChromaSampling[1]);
    }
    // Indexed surfaces are painted again now that their palette is known: rows the file does
    // not hold stay white, whatever the palette.
    if (IsIndexed(PixelFormat())) FillBlank(*this);

    const std::uint64_t lineBytes = (std::uint64_t{PixelBits()} * static_cast<std::uint64_t>(p.ImageWidth) + 7) / 8;
    const auto width = static_cast<std::uint32_t>(p.ImageWidth);
    // The row the colour manager reads, as stored or as mapped, must hold the picture's width.
    const std::uint64_t sourceBytes = Mapper_ ? std::uint64_t{width} * p.SampleCount : lineBytes;
    if (lineBytes == 0 || lineBytes > std::numeric_limits<std::uint32_t>::max() || cm.SourceRowBytes(width) > sourceBytes ||
        cm.TargetRowBytes(width) > RowBytes())
        InvalidImage();
    p.LineBytes = static_cast<std::uint32_t>(lineBytes);
    return source;
}

} // namespace quorvix

// ---- mapping of samples to 8 bits ------------------------------------------------------------

namespace quorvix::tiff {
namespace {

std::uint32_t Read16(const std::uint8_t* p, bool big) { return big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]; }

std::uint32_t Read32(const std::uint8_t* p, bool big) {
    return big ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]
               : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// IEEE 754 half precision (1 sign, 5 exponent, 10 fraction bits) as a double.
double HalfToDouble(std::uint32_t h) {
    const double sign = (h & 0x8000) ? -1.0 : 1.0;
    const int exponent = static_cast<int>(h >> 10 & 0x1F);
    const double fraction = h & 0x3FF;
    if (exponent == 0) return sign * std::ldexp(fraction, -24);
    if (exponent == 31) return fraction == 0 ? sign * std::numeric_limits<double>::infinity() : std::nan("");
    return sign * std::ldexp(fraction + 1024.0, exponent - 25);
}

} // namespace

bool TSampleMapper::Supported(std::uint32_t format, std::uint32_t bits) {
    if (format == kSampleFloat) return bits == 16 || bits == 32 || bits == 64;
    return (bits >= 1 && bits <= 16) || bits == 32;
}

bool TSampleMapper::Needed(std::uint32_t format, std::uint32_t bits) {
    if (!Supported(format, bits)) return false;
    if (format == kSampleFloat || format == kSampleSigned) return true;
    return bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16;
}

TSampleMapper::TSampleMapper(std::uint32_t format, std::uint32_t bits, std::uint32_t samplesPerPixel, bool bigEndian,
                             double minimum, double maximum)
    : bits_(bits), samplesPerPixel_(samplesPerPixel), bigEndian_(bigEndian), signed_(format == kSampleSigned), minimum_(minimum),
      scale_(maximum > minimum ? 255.0 / (maximum - minimum) : 255.0) {
    if (format == kSampleFloat) {
        map_ = bits == 16 ? &MapFloat<2> : bits == 32 ? &MapFloat<4> : &MapFloat<8>;
        return;
    }
    if (bits == 32) {
        map_ = &MapInt32;
        return;
    }
    // Integers up to 16 bits: a table over every stored value; signed values are offset by half
    // the range, so that the most negative value gives 0 and the largest 255.
    const std::uint32_t levels = 1u << bits, top = levels - 1, sign = signed_ ? levels >> 1 : 0;
    table_.resize(levels);
    for (std::uint32_t v = 0; v < levels; ++v)
        table_[v] = static_cast<std::uint8_t>((std::uint64_t{v ^ sign} * 255 + top / 2) / top);
    map_ = bits == 8 ? &MapTable<8> : bits == 16 ? &MapTable<16> : &MapPacked;
}

const std::uint8_t* TSampleMapper::Map(const std::uint8_t* row, std::uint32_t pixels) {
    const std::size_t count = std::size_t{pixels} * samplesPerPixel_;
    if (out_.size() < count) out_.resize(count);
    map_(*this, row, out_.data(), count);
    return out_.data();
}

template <unsigned Bits>
void TSampleMapper::MapTable(const TSampleMapper& m, const std::uint8_t* row, std::uint8_t* out, std::size_t count) {
    const std::uint8_t* table = m.table_.data();
    if constexpr (Bits == 8) {
        for (std::size_t i = 0; i < count; ++i) out[i] = table[row[i]];
    } else {
        for (std::size_t i = 0; i < count; ++i) out[i] = table[Read16(row + 2 * i, m.bigEndian_)];
    }
}

// Samples of other depths lie packed, most significant bit first, whatever the byte order.
void TSampleMapper::MapPacked(const TSampleMapper& m, const std::uint8_t* row, std::uint8_t* out, std::size_t count) {
    const std::uint8_t* table = m.table_.data();
    const std::uint32_t bits = m.bits_, mask = (1u << bits) - 1;
    std::uint32_t buffer = 0, held = 0;
    for (std::size_t i = 0; i < count; ++i) {
        while (held < bits) {
            buffer = buffer << 8 | *row++;
            held += 8;
        }
        held -= bits;
        out[i] = table[buffer >> held & mask];
    }
}

void TSampleMapper::MapInt32(const TSampleMapper& m, const std::uint8_t* row, std::uint8_t* out, std::size_t count) {
    const std::uint32_t sign = m.signed_ ? 0x80000000u : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t v = Read32(row + 4 * i, m.bigEndian_) ^ sign;
        out[i] = static_cast<std::uint8_t>((v * 255 + 0x7FFFFFFF) / 0xFFFFFFFFu);
    }
}

template <unsigned Bytes>
void TSampleMapper::MapFloat(const TSampleMapper& m, const std::uint8_t* row, std::uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = row + Bytes * i;
        double v;
        if constexpr (Bytes == 2) {
            v = HalfToDouble(Read16(p, m.bigEndian_));
        } else if constexpr (Bytes == 4) {
            v = std::bit_cast<float>(Read32(p, m.bigEndian_));
        } else {
            const std::uint64_t first = Read32(p, m.bigEndian_), second = Read32(p + 4, m.bigEndian_);
            v = std::bit_cast<double>(m.bigEndian_ ? first << 32 | second : second << 32 | first);
        }
        out[i] = m.FromReal(v);
    }
}

// Values below the range, and NaN, give 0; above it 255.
std::uint8_t TSampleMapper::FromReal(double v) const {
    const double scaled = (v - minimum_) * scale_;
    if (!(scaled > 0.0)) return 0;
    if (scaled >= 255.0) return 255;
    return static_cast<std::uint8_t>(scaled + 0.5);
}

void UnassociateAlpha(std::uint8_t* pixels, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i, pixels += 4) {
        const unsigned alpha = pixels[3];
        if (alpha == 255) continue;
        for (int k = 0; k < 3; ++k)
            pixels[k] = alpha == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (pixels[k] * 255u + alpha / 2) / alpha));
    }
}

// ---- L*a*b* to sRGB ---------------------------------------------------------------------------

namespace {

constexpr std::size_t kGammaSteps = 16384;
// The D65 white.
constexpr double kWhiteX = 0.95047, kWhiteZ = 1.08883;

// Inverse of the CIE companding function f.
double LabInverse(double t) {
    constexpr double delta = 6.0 / 29.0;
    return t > delta ? t * t * t : 3.0 * delta * delta * (t - 4.0 / 29.0);
}

} // namespace

TLabMapper::TLabMapper(std::uint32_t photometric, std::uint32_t bits, std::uint32_t samplesPerPixel, bool bigEndian,
                       std::span<const float> decode)
    : samplesPerPixel_(samplesPerPixel), wide_(bits == 16), bigEndian_(bigEndian) {
    const std::size_t levels = wide_ ? 65536 : 256;
    const double top = static_cast<double>(levels - 1);
    // ITU L*a*b*: the Decode tag's ranges, or those of ITU-T T.42.
    double itu[6] = {0, 100, -85, 85, -75, 125};
    if (decode.size() >= 6)
        for (std::size_t i = 0; i < 6; ++i) itu[i] = decode[i];
    l_.resize(levels);
    a_.resize(levels);
    b_.resize(levels);
    for (std::size_t v = 0; v < levels; ++v) {
        const double d = static_cast<double>(v);
        switch (photometric) {
        case kITULab:
            l_[v] = static_cast<float>(itu[0] + d * (itu[1] - itu[0]) / top);
            a_[v] = static_cast<float>(itu[2] + d * (itu[3] - itu[2]) / top);
            b_[v] = static_cast<float>(itu[4] + d * (itu[5] - itu[4]) / top);
            break;
        case kICCLab:
            // 16-bit ICC L* reaches 100 at FF00h; a* and b* step by 1/256.
            l_[v] = static_cast<float>(wide_ ? std::min(d / 652.8, 100.0) : d * 100.0 / 255.0);
            a_[v] = b_[v] = static_cast<float>(wide_ ? d / 256.0 - 128.0 : d - 128.0);
            break;
        default: {
            l_[v] = static_cast<float>(d * 100.0 / top);
            const double signedValue = wide_ ? static_cast<std::int16_t>(v) / 256.0 : static_cast<std::int8_t>(v);
            a_[v] = b_[v] = static_cast<float>(signedValue);
            break;
        }
        }
    }
    gamma_.resize(kGammaSteps + 1);
    for (std::size_t i = 0; i <= kGammaSteps; ++i) {
        const double linear = static_cast<double>(i) / kGammaSteps;
        const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
        gamma_[i] = static_cast<std::uint8_t>(std::clamp(encoded * 255.0 + 0.5, 0.0, 255.0));
    }
}

const std::uint8_t* TLabMapper::Map(const std::uint8_t* row, std::uint32_t pixels) {
    const std::size_t outStep = samplesPerPixel_ == 4 ? 4 : 3;
    if (out_.size() < std::size_t{pixels} * outStep) out_.resize(std::size_t{pixels} * outStep);
    const std::size_t sampleBytes = wide_ ? 2 : 1, inStep = samplesPerPixel_ * sampleBytes;
    auto sample = [&](const std::uint8_t* p) -> std::uint32_t { return wide_ ? Read16(p, bigEndian_) : *p; };
    auto encode = [&](double linear) -> std::uint8_t {
        if (!(linear > 0.0)) return 0;
        if (linear >= 1.0) return 255;
        return gamma_[static_cast<std::size_t>(linear * kGammaSteps + 0.5)];
    };
    std::uint8_t* out = out_.data();
    for (std::uint32_t x = 0; x < pixels; ++x, row += inStep, out += outStep) {
        const double fy = (l_[sample(row)] + 16.0) / 116.0;
        const double X = kWhiteX * LabInverse(fy + a_[sample(row + sampleBytes)] / 500.0);
        const double Y = LabInverse(fy);
        const double Z = kWhiteZ * LabInverse(fy - b_[sample(row + 2 * sampleBytes)] / 200.0);
        out[0] = encode(3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z);
        out[1] = encode(-0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z);
        out[2] = encode(0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z);
        if (outStep == 4) out[3] = row[3 * sampleBytes + (wide_ && !bigEndian_ ? 1 : 0)];
    }
    return out_.data();
}

} // namespace quorvix::tiff
