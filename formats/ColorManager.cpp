/*
 * Converts pixel rows between schemes and sample widths, and builds palettes. Setters store
 * widths, sample counts, schemes, options, gamma and luma weights and flag that preparation is
 * due. Nothing is built until Prepare runs from ConvertRow, SourceRowBytes or TargetRowBytes.
 * PrepareConversion resets the conversion tables, then hands them to the preparer registered for
 * the source scheme, which fills them and picks a row converter. A combination no preparer
 * supports leaves the converter null, and ConvertRow then throws. Palette creation reuses the same
 * gamma table and option flags and resamples entries between the two sample widths.
 */
#include "formats/ColorManager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "formats/GraphicStrings.h"
#include "platform/ByteOrder.h"

namespace quorvix {
namespace {


bool CountsAsIndexedSource(TPixelScheme s) { return s == schIndexed || s == schGray || s == schGrayAlpha; }
bool CountsAsIndexedTarget(TPixelScheme s) { return s == schIndexed || s == schGray; }
bool HasAlpha(TPixelScheme s) { return s == schGrayAlpha || s == schRGBA || s == schBGRA; }
bool IsRGBOrder(TPixelScheme s) { return s == schRGB || s == schRGBA; }
bool IsBGROrder(TPixelScheme s) { return s == schBGR || s == schBGRA; }
bool IsColourTarget(TPixelScheme s) { return IsRGBOrder(s) || IsBGROrder(s); }

// Rounds to nearest (ties to even) and keeps the result inside a range that later integer
// sums cannot overflow, whatever weights a file supplies.
std::int32_t RoundTableValue(double v) {
    // NaN, which can come from a zero green weight, becomes 0, and infinities are clamped like any
    // large value.
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::nearbyint(std::clamp(v, -1048576.0, 1048576.0)));
}

} // namespace

TColorManager::TColorManager() { SetGamma(1.0f, 2.2f); }

// The bounds check throws before anything is stored, so a rejected width keeps the previous one.
void TColorManager::SetSourceSampleBits(std::uint8_t bits) {
    if (bits == 0 || bits > 16) throw EColorConversionError(SBitsPerSampleInvalid);
    MarkIfChanged(bits != sourceSampleBits_);
    sourceSampleBits_ = bits;
}

void TColorManager::SetTargetSampleBits(std::uint8_t bits) {
    if (bits == 0 || bits > 16) throw EColorConversionError(SBitsPerSampleInvalid);
    MarkIfChanged(bits != targetSampleBits_);
    targetSampleBits_ = bits;
}

void TColorManager::SetSourceSampleCount(std::uint8_t count) {
    if (count == 0 || count > 4) throw EColorConversionError(SSampleCountInvalid);
    MarkIfChanged(count != sourceSampleCount_);
    sourceSampleCount_ = count;
}

void TColorManager::SetTargetSampleCount(std::uint8_t count) {
    if (count == 0 || count > 4) throw EColorConversionError(SSampleCountInvalid);
    MarkIfChanged(count != targetSampleCount_);
    targetSampleCount_ = count;
}

void TColorManager::SetSourceScheme(TPixelScheme scheme) {
    MarkIfChanged(scheme != sourceScheme_);
    sourceScheme_ = scheme;
}

void TColorManager::SetTargetScheme(TPixelScheme scheme) {
    MarkIfChanged(scheme != targetScheme_);
    targetScheme_ = scheme;
}

void TColorManager::SetInputOptions(TConversionOptions options) {
    MarkIfChanged(options != inputOptions_);
    inputOptions_ = options;
}

void TColorManager::SetOutputOptions(TConversionOptions options) {
    MarkIfChanged(options != outputOptions_);
    outputOptions_ = options;
}

void TColorManager::SetGamma(float imageGamma, float screenGamma) {
    // Non-positive gammas fall back to 1.0 and 2.2. The table is built from the sample widths set
    // at the time of this call.
    imageGamma_ = imageGamma > 0 ? imageGamma : 1.0f;
    screenGamma_ = screenGamma > 0 ? screenGamma : 2.2f;
    // Sources narrower than 8 bits index the table by target level; the table holds 256 entries.
    const unsigned targetLevels = targetSampleBits_ >= 8 ? 255u : (1u << targetSampleBits_) - 1u;
    // Example: 8-bit source and target give n=255 and 255 levels. With gamma 1 and 2.2, entry 64
    // becomes (64/255)^(1/2.2) x 255 = 136. A 4-bit source and 4-bit target give n=15 and 15
    // levels.
    const unsigned n = sourceSampleBits_ >= 8 ? 255u : std::min(255u, (1u << std::min<unsigned>(targetSampleBits_, 8)) - 1u);
    const double exponent = 1.0 / (static_cast<double>(imageGamma_) * static_cast<double>(screenGamma_));
    for (unsigned i = 0; i <= n; ++i) {
        const double v = std::pow(static_cast<double>(i) / n, exponent) * targetLevels;
        gammaTable_[i] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
    }
    tablesStale_ = true;
}

void TColorManager::SetYCbCrParameters(std::span<const float> weights, std::uint8_t horizontal,
                                       std::uint8_t vertical) {
    // Weights are copied and the tables flagged stale before the subsampling checks, so a call
    // that throws still keeps the new weights.
    for (std::size_t i = 0; i < weights.size() && i < lumaWeights_.size(); ++i) lumaWeights_[i] = weights[i];
    tablesStale_ = true;
    auto valid = [](std::uint8_t v) { return v == 1 || v == 2 || v == 4; };
    if (!valid(horizontal) || !valid(vertical)) throw EColorConversionError(SSubsamplingInvalid);
    // Horizontal subsampling may not be smaller than vertical: (2,1) passes, while (1,2) throws.
    if (horizontal < vertical) throw EColorConversionError(SVerticalSubsamplingError);
    horzSubsampling_ = horizontal;
    vertSubsampling_ = vertical;
}

TPixelFormat TColorManager::PixelFormatOf(int which) const {
    // Two samples, one sample of 5 to 7 bits, and four samples under 8 bits all fall through to
    // pfCustom.
    const unsigned count = which == cmSource ? sourceSampleCount_ : targetSampleCount_;
    const unsigned bits = which == cmSource ? sourceSampleBits_ : targetSampleBits_;
    switch (count) {
    case 1:
        if (bits == 1) return pf1bit;
        if (bits >= 2 && bits <= 4) return pf4bit;
        if (bits >= 8 && bits <= 16) return pf8bit;
        return pfCustom;
    case 3:
        return bits >= 1 && bits <= 5 ? pf15bit : pf24bit;
    case 4:
        return bits >= 8 ? pf32bit : pfCustom;
    default:
        return pfCustom;
    }
}

void TColorManager::Prepare() {
    // Tables are rebuilt only when a setter or SetGamma has flagged them, so repeated rows reuse
    // one preparation.
    if (needsPreparation_ || tablesStale_) PrepareConversion();
}

// What every preparer needs to know about the conversion being prepared.
struct TColorManager::TPreparation {
    unsigned SourceBits, TargetBits;
    bool SourceWords, TargetWords;  // 16-bit samples
    bool Swap;                      // source words are big-endian
    bool WholeSamples;              // bytes or words on both sides (not packed)
    bool SourceAlpha, TargetAlpha;
};

namespace {

// Map of every raw value of domain (byte-swapped first when swapWords) from 0..fromMax to 0..toMax.
std::vector<std::uint8_t> PackedMap(unsigned fromMax, unsigned toMax, std::size_t domain, bool swapWords) {
    // Example: fromMax 15 and toMax 255 map raw 7 to 7x255/15 = 119 and raw 15 to 255. With
    // swapWords each 16-bit raw value is byte-swapped before scaling.
    std::vector<std::uint8_t> map(domain);
    for (std::size_t raw = 0; raw < domain; ++raw) {
        const unsigned v = swapWords ? SwapWord(static_cast<unsigned>(raw)) : static_cast<unsigned>(raw);
        map[raw] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) * toMax / fromMax);
    }
    return map;
}

} // namespace

void TColorManager::PrepareConversion() {
    using Preparer = void (TColorManager::*)(const TPreparation&);
    struct SchemePreparer {
        TPixelScheme Scheme;
        Preparer Prepare;
    };
    static constexpr SchemePreparer kPreparers[] = {
        {schIndexed, &TColorManager::PrepareIndexed},   {schGray, &TColorManager::PrepareGray},
        {schGrayAlpha, &TColorManager::PrepareGray},    {schRGB, &TColorManager::PrepareRGBFamily},
        {schRGBA, &TColorManager::PrepareRGBFamily},    {schBGR, &TColorManager::PrepareRGBFamily},
        {schBGRA, &TColorManager::PrepareRGBFamily},    {schCMYK, &TColorManager::PrepareCMYK},
        {schCIELab, &TColorManager::PrepareLab},        {schYCbCr, &TColorManager::PrepareYCC},
        {schPhotoYCC, &TColorManager::PrepareYCC},
    };

    // Cleared first so that a throw or an unsupported combination never leaves the converter of an
    // earlier configuration in place.
    rowConverter_ = nullptr;
    // Indexed, grey and grey-alpha sources need an indexed or grey target, and colour sources need
    // a colour target. A grey-alpha target is never accepted as indexed.
    if (CountsAsIndexedSource(sourceScheme_) != CountsAsIndexedTarget(targetScheme_))
        throw EColorConversionError(SIndexedNotSupported);

    const bool sourceAlpha = HasAlpha(sourceScheme_);
    const bool targetAlpha = HasAlpha(targetScheme_);
    // The alpha option bit is forced to agree with each scheme, whatever the caller passed.
    inputOptions_ = static_cast<TConversionOptions>(sourceAlpha ? inputOptions_ | optAlpha : inputOptions_ & ~optAlpha);
    outputOptions_ = static_cast<TConversionOptions>(targetAlpha ? outputOptions_ | optAlpha : outputOptions_ & ~optAlpha);

    const unsigned sb = sourceSampleBits_, tb = targetSampleBits_;
    const bool sw = sb == 16, tw = tb == 16;
    // Whole samples are bytes or words; packed indexes and grey levels have at most 8 bits.
    const TPreparation p{sb, tb, sw, tw, (inputOptions_ & optSwapBytes) != 0, (sb == 8 || sw) && (tb == 8 || tw),
                         sourceAlpha, targetAlpha};
    auto& t = tables_;
    // Tables start from defaults with single-sample steps and one plane. Each preparer raises the
    // steps and plane count it needs.
    t = color::TConversionTables{};
    t.SourceBits = static_cast<std::uint8_t>(sb);
    t.TargetBits = static_cast<std::uint8_t>(tb);
    t.SourceStep = 1;
    t.TargetStep = 1;
    t.PlaneCount = 1;

    // A source scheme without a preparer leaves rowConverter_ null. The flags below are cleared
    // anyway, so ConvertRow throws for it.
    for (const SchemePreparer& entry : kPreparers)
        if (entry.Scheme == sourceScheme_) {
            (this->*entry.Prepare)(p);
            break;
        }
    needsPreparation_ = false;
    tablesStale_ = false;
}

void TColorManager::PrepareIndexed(const TPreparation& p) {
    auto& t = tables_;
    const unsigned sb = p.SourceBits, tb = p.TargetBits;
    // 16 to 16 bits maps each word to itself, or to its byte swap, and allows a plain row copy
    // when no swap is needed.
    if (p.SourceWords && p.TargetWords) {
        t.Colour16.resize(65536);
        for (unsigned raw = 0; raw < 65536; ++raw) t.Colour16[raw] = p.Swap ? SwapWord(raw) : static_cast<std::uint16_t>(raw);
        t.BlockCopy = !p.Swap;
        rowConverter_ = color::IndexedWordsConverter();
    } else if (p.SourceWords && tb <= 8) {
        // Example with an 8-bit target: word 65535 maps to 255 and 32768 to 127, after any byte
        // swap.
        t.Colour8 = PackedMap(65535, (1u << tb) - 1u, 65536, p.Swap);
        rowConverter_ = color::WordsToPackedConverter();
    } else if (p.TargetWords && sb <= 8) {
        t.Colour16.resize(256);
        for (unsigned s = 0; s < 256; ++s) {
            // Example with 4-bit sources: 15 becomes 65535 and 1 becomes 4369. The min caps raw
            // bytes above the source range. The swap option here byte-swaps the word stored in the
            // target.
            const auto w = static_cast<std::uint16_t>(std::min(65535u, s * 65535u / ((1u << sb) - 1u)));
            t.Colour16[s] = p.Swap ? SwapWord(w) : w;
        }
        rowConverter_ = color::PackedToWordsConverter();
    } else if (sb <= 8 && tb <= 8) {
        t.Colour8 = PackedMap((1u << sb) - 1u, (1u << tb) - 1u, 256, false);
        rowConverter_ = color::PackedConverter();
    }
}

void TColorManager::PrepareGray(const TPreparation& p) {
    // Plain grey without 16-bit samples always goes through the packed path, including 8 to 8
    // bits.
    if (sourceScheme_ == schGray && !p.SourceWords && !p.TargetWords) {
        if (p.SourceBits <= 8 && p.TargetBits <= 8) {
            tables_.Colour8 = PackedMap((1u << p.SourceBits) - 1u, (1u << p.TargetBits) - 1u, 256, false);
            rowConverter_ = color::PackedConverter();
        }
        return;
    }
    // Grey-alpha, and grey with 16-bit samples, need byte or word samples on both sides. Other
    // widths leave no converter.
    if (!p.WholeSamples) return;
    // Interleaved grey-alpha advances two samples per pixel, of which ConvertGray uses the first.
    if (sourceScheme_ == schGrayAlpha) tables_.SourceStep = 2;
    BuildSampleTables(false);
    rowConverter_ = color::GrayConverter(p.SourceWords, p.TargetWords);
}

bool TColorManager::PrepareColourTarget(const TPreparation& p, std::uint8_t sourceStep, std::uint8_t planes) {
    // Returns false, leaving no converter, for a non-colour target or for samples that are not
    // whole bytes or words.
    if (!IsColourTarget(targetScheme_) || !p.WholeSamples) return false;
    tables_.SourceStep = sourceStep;
    tables_.TargetStep = p.TargetAlpha ? 4 : 3;
    tables_.PlaneCount = planes;
    return true;
}

void TColorManager::PrepareRGBFamily(const TPreparation& p) {
    const bool copyAlpha = p.SourceAlpha && p.TargetAlpha;
    // Four planes are required only when alpha is copied, so a three-plane call is accepted
    // otherwise.
    if (!PrepareColourTarget(p, p.SourceAlpha ? 4 : 3, copyAlpha ? 4 : 3)) return;
    BuildSampleTables((outputOptions_ & optGamma) != 0);
    // Reverse is needed when exactly one side is in blue-first order. For example RGB to BGRA
    // reverses, while BGR to BGRA does not.
    const bool reverse = IsRGBOrder(sourceScheme_) != IsRGBOrder(targetScheme_);
    rowConverter_ = color::RGBFamilyConverter(p.SourceWords, p.TargetWords, reverse, copyAlpha);
}

void TColorManager::PrepareCMYK(const TPreparation& p) {
    if (!PrepareColourTarget(p, 4, 4)) return;
    rowConverter_ = color::CMYKConverter(p.SourceWords, p.TargetWords, IsBGROrder(targetScheme_));
}

void TColorManager::PrepareLab(const TPreparation& p) {
    if (!PrepareColourTarget(p, 3, 3)) return;
    BuildLabTables();
    rowConverter_ = color::LabConverter(p.SourceWords, p.TargetWords, IsBGROrder(targetScheme_));
}

void TColorManager::PrepareYCC(const TPreparation& p) {
    if (!PrepareColourTarget(p, 3, 3)) return;
    BuildChromaTables();
    auto& t = tables_;
    // Colour8 brings each raw sample down to 8 bits for the chroma tables: 16-bit 65535 maps to
    // 255 and 32768 to 127. No byte swap is applied here.
    t.Colour8.resize(p.SourceWords ? 65536 : 256);
    for (std::size_t raw = 0; raw < t.Colour8.size(); ++raw)
        t.Colour8[raw] = static_cast<std::uint8_t>(p.SourceWords ? raw * 255 / 65535 : raw);
    rowConverter_ = color::YCCConverter(p.SourceWords, p.TargetWords, IsBGROrder(targetScheme_));
}

// Colour (and alpha) value tables of the RGB family and of ConvertGray: byte swap, scaling between
// 8 and 16 bits and, for colour samples, the gamma table.
void TColorManager::BuildSampleTables(bool withGamma) {
    auto& t = tables_;
    const bool sw = sourceSampleBits_ == 16, tw = targetSampleBits_ == 16;
    const bool swap = (inputOptions_ & optSwapBytes) != 0;
    const std::size_t domain = sw ? 65536 : 256;
    // Example without swap or gamma: 16-bit 0x8000 to 8 bits gives 32768x255/65535 = 127. 8-bit 1
    // to 16 bits gives 257 and 255 gives 65535. Gamma applies at the 8-bit stage on both paths.
    auto value = [&](unsigned raw, bool gamma) -> unsigned {
        if (sw) {
            const unsigned v = swap ? SwapWord(raw) : raw;
            if (tw) return v;
            const unsigned v8 = v * 255u / 65535u;
            return gamma ? gammaTable_[v8] : v8;
        }
        const unsigned v8 = gamma ? gammaTable_[raw] : raw;
        if (!tw) return v8;
        const unsigned w = v8 * 65535u / 255u;
        return swap ? SwapWord(w) : w;
    };
    // Alpha tables get the same scaling and swapping as colour, but never gamma.
    if (tw) {
        t.Colour16.resize(domain);
        t.Alpha16.resize(domain);
        for (unsigned raw = 0; raw < domain; ++raw) {
            t.Colour16[raw] = static_cast<std::uint16_t>(value(raw, withGamma));
            t.Alpha16[raw] = static_cast<std::uint16_t>(value(raw, false));
        }
    } else {
        t.Colour8.resize(domain);
        t.Alpha8.resize(domain);
        for (unsigned raw = 0; raw < domain; ++raw) {
            t.Colour8[raw] = static_cast<std::uint8_t>(value(raw, withGamma));
            t.Alpha8[raw] = static_cast<std::uint8_t>(value(raw, false));
        }
    }
}

// L* and a*/b* by raw sample. 16-bit samples are taken in machine order: L* as the value itself,
// a* and b* as the value minus 128 or as the signed first byte.
void TColorManager::BuildLabTables() {
    auto& t = tables_;
    const bool sw = sourceSampleBits_ == 16;
    const bool scaledL = (inputOptions_ & optLabScaledL) != 0;
    const bool offsetAB = (inputOptions_ & optLabOffsetAB) != 0;
    const std::size_t domain = sw ? 65536 : 256;
    t.LabL.resize(domain);
    t.LabAB.resize(domain);
    for (std::size_t raw = 0; raw < domain; ++raw) {
        const double v = static_cast<double>(raw);
        // With scaled L*, raw 255 becomes 100.
        t.LabL[raw] = scaledL ? v / 2.55 : v;
        std::uint8_t firstByte = static_cast<std::uint8_t>(raw);
        if (sw) {
            const auto w = static_cast<std::uint16_t>(raw);
            std::memcpy(&firstByte, &w, 1);
        }
        t.LabAB[raw] = offsetAB ? v - 128.0 : static_cast<double>(static_cast<std::int8_t>(firstByte));
    }
}

void TColorManager::BuildChromaTables() {
    auto& t = tables_;
    const float kr = lumaWeights_[0], kg = lumaWeights_[1], kb = lumaWeights_[2];
    // The factors are single-precision values, as the weights are.
    const float cr = 2.0f - 2.0f * kr;
    const float cb = 2.0f - 2.0f * kb;
    // The green factors divide by the green weight. A zero weight gives an infinite or NaN
    // product, which RoundTableValue clamps or turns into 0.
    const float crg = kr * cr / kg;
    const float cbg = kb * cb / kg;
    const bool photo = sourceScheme_ == schPhotoYCC;
    for (int i = 0; i < 256; ++i) {
        // PhotoYCC centres its chroma on different neutral values than YCbCr. For YCbCr, index 128
        // gives offsets of 0.
        const double dr = i - (photo ? 137 : 128);
        const double db = i - (photo ? 156 : 128);
        // Example with weights 0.299, 0.587 and 0.114: cr = 1.402, so CrToRed[255] = round(1.402 x
        // 127) = 178.
        t.CrToRed[i] = RoundTableValue(static_cast<double>(cr) * dr);
        t.CbToBlue[i] = RoundTableValue(static_cast<double>(cb) * db);
        t.CrToGreen[i] = -RoundTableValue(static_cast<double>(crg) * dr);
        t.CbToGreen[i] = -RoundTableValue(static_cast<double>(cbg) * db);
    }
}

void TColorManager::ConvertRow(std::span<const std::uint8_t* const> sources, std::uint8_t* target,
                               std::uint32_t count, std::uint8_t mask) {
    Prepare();
    // A single pointer is treated as interleaved. Several pointers must number at least
    // PlaneCount, so two planes for RGB throw.
    if (!rowConverter_ || sources.empty() || (sources.size() > 1 && sources.size() < tables_.PlaneCount))
        throw EColorConversionError(SConversionFailed);
    // Validation comes first, so a bad configuration throws even for an empty row.
    if (count == 0) return;
    rowConverter_(tables_, sources, target, count, mask);
}

void TColorManager::ConvertRow(std::span<const std::uint8_t> source, std::span<std::uint8_t> target,
                               std::uint32_t count, std::uint8_t mask) {
    // Source pixels are consumed only where the mask has a bit set.
    const unsigned tail = count % 8;
    // Example: count 20 with mask 0xAA reads 2x4 pixels for the whole groups, plus
    // popcount(0xAA>>4) = 2 for the 4-pixel tail, giving 10. With no tail the shift by 8 yields 0.
    const std::uint32_t readCount = count / 8 * static_cast<std::uint32_t>(std::popcount(mask)) +
                                    static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(mask >> (8 - tail))));
    // Sizes are checked against the prepared step, which is why the row-size helpers call Prepare
    // themselves.
    if (source.size() < SourceRowBytes(readCount) || target.size() < TargetRowBytes(count))
        throw EColorConversionError("Color conversion failed. Row buffers are too small.");
    const std::uint8_t* sources[1] = {source.data()};
    ConvertRow(sources, target.data(), count, mask);
}

std::size_t TColorManager::SourceRowBytes(std::uint32_t count) {
    Prepare();
    // Packed samples round up to whole bytes: 10 pixels of 4 bits need 5 bytes. Otherwise the size
    // is pixels x SourceStep x sample bytes, so 10 RGBA pixels of 16 bits need 80.
    if (sourceSampleBits_ < 8) return (static_cast<std::size_t>(count) * sourceSampleBits_ + 7) / 8;
    return static_cast<std::size_t>(count) * tables_.SourceStep * (sourceSampleBits_ == 16 ? 2 : 1);
}

std::size_t TColorManager::TargetRowBytes(std::uint32_t count) {
    Prepare();
    if (targetSampleBits_ < 8) {
        // Target fields never straddle bytes: with 3 bits, 2 fit per byte, so 10 pixels need 5
        // bytes.
        const std::size_t perByte = 8 / targetSampleBits_;
        return (count + perByte - 1) / perByte;
    }
    return static_cast<std::size_t>(count) * tables_.TargetStep * (targetSampleBits_ == 16 ? 2 : 1);
}

std::uint8_t TColorManager::ToPaletteValue(std::uint8_t v) const {
    return (outputOptions_ & optGamma) ? gammaTable_[v] : v;
}

std::uint8_t TColorManager::ToPaletteValue16(std::uint16_t v) const {
    // The swap option is applied before scaling to 8 bits, then gamma as for bytes: 0xFFFF becomes
    // 255 before gamma.
    if (inputOptions_ & optSwapBytes) v = SwapWord(v);
    return ToPaletteValue(static_cast<std::uint8_t>(v * 255u / 65535u));
}

TPalette TColorManager::CreateColourPalette(std::span<const std::uint8_t> data, TPaletteLayout layout,
                                            std::uint32_t count, bool blueFirst) {
    std::size_t entryBytes;
    bool words = false;
    switch (layout) {
    case plInterleaved8: entryBytes = 3; break;
    case plInterleaved8Quad: entryBytes = 4; break;
    case plInterleaved16: entryBytes = 6; words = true; break;
    case plInterleaved16Quad: entryBytes = 8; words = true; break;
    default: throw EColorConversionError(SConversionFailed);
    }
    // Entries are limited by count, by 256 and by whole entries present in data. The fourth sample
    // of quad layouts is never read.
    const std::size_t n = std::min<std::size_t>({count, 256, data.size() / entryBytes});
    TPalette entries(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = data.data() + i * entryBytes;
        std::uint8_t first, second, third;
        if (words) {
            first = ToPaletteValue16(LoadNative<std::uint16_t>(p));
            second = ToPaletteValue16(LoadNative<std::uint16_t>(p + 2));
            third = ToPaletteValue16(LoadNative<std::uint16_t>(p + 4));
        } else {
            first = ToPaletteValue(p[0]);
            second = ToPaletteValue(p[1]);
            third = ToPaletteValue(p[2]);
        }
        // blueFirst stores the first sample as blue and the third as red.
        entries[i] = blueFirst ? TPaletteEntry{third, second, first, 0} : TPaletteEntry{first, second, third, 0};
    }
    return ResamplePalette(std::move(entries));
}

TPalette TColorManager::CreateColourPalette(std::span<const std::uint8_t> red, std::span<const std::uint8_t> green,
                                            std::span<const std::uint8_t> blue, TPaletteLayout layout,
                                            std::uint32_t count) {
    bool words;
    switch (layout) {
    case plPlanes8:
    case plPlanes8Quad: words = false; break;
    case plPlanes16:
    case plPlanes16Quad: words = true; break;
    default: throw EColorConversionError(SConversionFailed);
    }
    const std::size_t sampleBytes = words ? 2 : 1;
    // The shortest plane bounds the count, so a short plane drops trailing entries rather than
    // reading past its end.
    const std::size_t n = std::min<std::size_t>(
        {count, 256, red.size() / sampleBytes, green.size() / sampleBytes, blue.size() / sampleBytes});
    TPalette entries(n);
    auto value = [&](std::span<const std::uint8_t> plane, std::size_t i) {
        return words ? ToPaletteValue16(LoadNative<std::uint16_t>(plane.data() + 2 * i)) : ToPaletteValue(plane[i]);
    };
    for (std::size_t i = 0; i < n; ++i) entries[i] = {value(red, i), value(green, i), value(blue, i), 0};
    return ResamplePalette(std::move(entries));
}

// Spreads or gathers the palette to 2^target bits entries when the sample widths differ; entry
// j takes entry j x (2^source bits - 1) div (2^target bits - 1). Entries the file did not
// provide are black. Sources wider than 8 bits keep their palette as read.
TPalette TColorManager::ResamplePalette(TPalette entries) const {
    const unsigned sb = sourceSampleBits_, tb = targetSampleBits_;
    if (tb > 8 || sb > 8 || sb == tb) return entries;
    const unsigned sourceMax = (1u << sb) - 1u, targetMax = (1u << tb) - 1u;
    TPalette result(targetMax + 1u);
    for (unsigned j = 0; j <= targetMax; ++j) {
        // Example: a 4-bit source spread to 8 bits gives entry 17 from 17x15/255 = 1 and entry 255
        // from 15. An 8-bit source gathered to 1 bit gives entries 0 and 255.
        const unsigned k = j * sourceMax / targetMax;
        result[j] = k < entries.size() ? entries[k] : TPaletteEntry{};
    }
    return result;
}

TPalette TColorManager::CreateGrayPalette(bool whiteIsZero) {
    // Bits are the target bits times the sample count, capped at 8.
    const unsigned bits = std::min(8u, static_cast<unsigned>(targetSampleBits_) * targetSampleCount_);
    const unsigned k = 1u << bits;
    // Example: 1 bit gives levels 0 and 255, and 4 bits give steps of 17. 3 bits give steps of 36,
    // so the top entry is 252.
    const unsigned step = 255u / (k - 1u);
    TPalette entries(k);
    for (unsigned i = 0; i < k; ++i) {
        const auto level = static_cast<std::uint8_t>(i * step);
        const std::uint8_t v = (outputOptions_ & optGamma) ? gammaTable_[level] : level;
        // whiteIsZero fills from the top, so index 0 gets the brightest level.
        entries[whiteIsZero ? k - 1 - i : i] = {v, v, v, 0};
    }
    return entries;
}

} // namespace quorvix
