#include "formats/tiff/TIFFGraphic.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <set>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "formats/RunLengthDecoders.h"
#include "formats/tiff/CCITTDecoders.h"
#include "formats/tiff/LZ77Decoder.h"
#include "formats/tiff/LZWDecoder.h"
#include "formats/tiff/ThunderDecoder.h"
#include "formats/tiff/TIFFJPEGDecoder.h"
#include "platform/ByteOrder.h"
#include "platform/PictureSize.h"

namespace quorvix {
namespace {

constexpr const char* kLabel = "TIF/TIFF";
constexpr const char* kDamagedLabel = "TIFF";
constexpr const char* kEPSLabel = "EPS";

// Tags.
constexpr std::uint16_t tgImageWidth = 256;
constexpr std::uint16_t tgImageLength = 257;
constexpr std::uint16_t tgBitsPerSample = 258;
constexpr std::uint16_t tgCompression = 259;
constexpr std::uint16_t tgPhotometric = 262;
constexpr std::uint16_t tgFillOrder = 266;
constexpr std::uint16_t tgStripOffsets = 273;
constexpr std::uint16_t tgSamplesPerPixel = 277;
constexpr std::uint16_t tgRowsPerStrip = 278;
constexpr std::uint16_t tgStripByteCounts = 279;
constexpr std::uint16_t tgXResolution = 282;
constexpr std::uint16_t tgYResolution = 283;
constexpr std::uint16_t tgPlanarConfiguration = 284;
constexpr std::uint16_t tgT4Options = 292;
constexpr std::uint16_t tgResolutionUnit = 296;
constexpr std::uint16_t tgPredictor = 317;
constexpr std::uint16_t tgColorMap = 320;
constexpr std::uint16_t tgTileWidth = 322;
constexpr std::uint16_t tgTileLength = 323;
constexpr std::uint16_t tgTileOffsets = 324;
constexpr std::uint16_t tgTileByteCounts = 325;
constexpr std::uint16_t tgExtraSamples = 338;
constexpr std::uint16_t tgJPEGTables = 347;
constexpr std::uint16_t tgYCbCrCoefficients = 529;
constexpr std::uint16_t tgYCbCrSubSampling = 530;

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kEntrySize = 12;
constexpr std::uint32_t kT4TwoDimensional = 1;  // T4Options bit 0
constexpr std::size_t kColourMapWords = 768;
constexpr std::uint32_t kEPSSignature = 0xC6D3D0C5;
constexpr std::size_t kEPSHeaderSize = 30;

TCompressionKind CompressionKindOf(std::uint32_t compression) {
    switch (compression) {
    case 1: return cmpNone;
    case 2: return cmpCCITTHuffman;
    case 3: return cmpCCITTFax3;
    case 4: return cmpCCITTFax4;
    case 5: return cmpLZW;
    case 6: return cmpOldJPEG;
    case 7: return cmpJPEG;
    case 8:
    case 32946: return cmpDeflate;
    case 32766: return cmpNeXT;
    case 32771: return cmpCCITTWordRLE;
    case 32773: return cmpPackBits;
    case 32809: return cmpThunderScan;
    case 32895: return cmpIT8CTPad;
    case 32896: return cmpIT8LW;
    case 32897: return cmpIT8MP;
    case 32898: return cmpIT8BL;
    case 32908: return cmpPixarFilm;
    case 32909: return cmpPixarLog;
    case 32947: return cmpKodakDCS;
    case 34661: return cmpJBIG;
    default: return cmpUnknown;
    }
}

bool IsByteType(std::uint16_t type) {
    return type == ftByte || type == ftASCII || type == ftSByte || type == ftUndefined;
}
bool IsShortType(std::uint16_t type) { return type == ftShort || type == ftSShort; }
bool IsLongType(std::uint16_t type) { return type == ftLong || type == ftSLong; }
bool IsRationalType(std::uint16_t type) { return type == ftRational || type == ftSRational; }

[[noreturn]] void InvalidImage(const char* label = kLabel) { LoadFailedFmt(SInvalidImage, {label}); }
[[noreturn]] void UnsupportedCompression() { LoadFailedFmt(SUnsupportedFeature, {SCompressionScheme, kLabel}); }

std::uint64_t BytesFrom(TStream& stream, std::int64_t position) {
    const std::int64_t size = stream.Size();
    return position < 0 || position >= size ? 0 : static_cast<std::uint64_t>(size - position);
}

// A number of size bytes (1, 2 or 4) in the given byte order.
std::uint32_t GetNumber(const std::uint8_t* p, std::uint32_t size, bool bigEndian) {
    const std::span<const std::uint8_t> bytes(p, size);
    switch (size) {
    case 1: return p[0];
    case 2: return bigEndian ? GetU16BE(bytes, 0) : GetU16LE(bytes, 0);
    default: return bigEndian ? GetU32BE(bytes, 0) : GetU32LE(bytes, 0);
    }
}

} // namespace

std::uint32_t TIFFFieldSize(std::uint16_t fieldType) {
    static constexpr std::uint8_t kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return fieldType < 13 ? kSizes[fieldType] : 0;
}

// ---- class registration and content test -----------------------------------------------------

const TGraphicClass& TTIFFGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TTIFFGraphic", &CreateGraphic<TTIFFGraphic>,
                                            &TRoridedUvGraphic::StaticClass(), &TTIFFGraphic::CanLoadStream};
    return graphicClass;
}

bool TTIFFGraphic::CanLoadStream(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> h{};
    if (!PeekHeader(stream, h, h.size())) return false;
    const bool little = h[0] == 'I' && h[1] == 'I', big = h[0] == 'M' && h[1] == 'M';
    if (!little && !big) return false;
    const std::uint32_t version = big ? GetU16BE(h, 2) : GetU16LE(h, 2);
    const std::uint32_t first = big ? GetU32BE(h, 4) : GetU32LE(h, 4);
    return version == 42 && first < BytesLeft(stream);
}

// ---- directory routines -----------------------------------------------------------------------

void TTIFFGraphic::ReadDirectory(TStream& stream, std::uint32_t offset) {
    const std::int64_t at = StartPosition + offset;
    stream.SetPosition(at);
    const bool big = BigEndian();
    const std::uint32_t count = big ? stream.ReadWordBE() : stream.ReadWordLE();
    const std::size_t bytes = std::size_t{count} * kEntrySize;
    if (BytesFrom(stream, at + 2) < bytes) throw EReadError();
    std::vector<std::uint8_t> raw(bytes);
    stream.ReadBuffer(raw.data(), raw.size());
    Directory_.assign(count, {});
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = raw.data() + std::size_t{i} * kEntrySize;
        TTIFFDirEntry& entry = Directory_[i];
        entry.Tag = static_cast<std::uint16_t>(GetNumber(e, 2, big));
        entry.FieldType = static_cast<std::uint16_t>(GetNumber(e + 2, 2, big));
        entry.ValueCount = GetNumber(e + 4, 4, big);
        std::memcpy(entry.Value, e + 8, 4);
        const std::uint32_t size = TIFFFieldSize(entry.FieldType);
        if (!entry.Inline() || (entry.ValueCount == 1 && size == 4))
            entry.ValueOrOffset = GetNumber(e + 8, 4, big);
        else if (size == 2)
            entry.ValueOrOffset = GetNumber(e + 8, 2, big) | GetNumber(e + 10, 2, big) << 16;
        else
            entry.ValueOrOffset = GetNumber(e + 8, 4, false);
    }
    std::sort(Directory_.begin(), Directory_.end(),
              [](const TTIFFDirEntry& a, const TTIFFDirEntry& b) { return a.Tag < b.Tag; });
}

std::optional<std::size_t> TTIFFGraphic::FindTag(std::uint16_t tag) const {
    std::ptrdiff_t low = 0, high = static_cast<std::ptrdiff_t>(Directory_.size()) - 1;
    while (high >= low) {
        const std::ptrdiff_t mid = (low + high) / 2;
        const std::uint16_t t = Directory_[static_cast<std::size_t>(mid)].Tag;
        if (t < tag) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (t == tag) return static_cast<std::size_t>(mid);
        }
    }
    return std::nullopt;
}

std::uint32_t TTIFFGraphic::TagValueAndCount(std::uint16_t tag, std::uint32_t& count, std::uint32_t defaultValue) const {
    count = 0;
    const auto index = FindTag(tag);
    if (!index) return defaultValue;
    const TTIFFDirEntry& e = Directory_[*index];
    count = e.ValueCount;
    if (e.ValueCount != 1) return e.ValueOrOffset;
    switch (e.FieldType) {
    case ftByte: return e.Value[0];
    case ftShort:
    case ftSShort: return InlineElement(e, 0);
    case ftLong:
    case ftSLong: return e.ValueOrOffset;
    default: return defaultValue;
    }
}

std::uint32_t TTIFFGraphic::TagValue(std::uint16_t tag, std::uint32_t defaultValue) const {
    std::uint32_t count;
    return TagValueAndCount(tag, count, defaultValue);
}

std::uint32_t TTIFFGraphic::InlineElement(const TTIFFDirEntry& entry, std::uint32_t i) const {
    const std::uint32_t size = TIFFFieldSize(entry.FieldType);
    return GetNumber(entry.Value + i * size, size, BigEndian());
}

std::uint32_t TTIFFGraphic::ReadElement(TStream& stream, std::uint32_t size) const {
    std::array<std::uint8_t, 4> b{};
    stream.ReadBuffer(b.data(), size);
    return GetNumber(b.data(), size, BigEndian());
}

void TTIFFGraphic::SeekToValues(TStream& stream, const TTIFFDirEntry& entry) const {
    const std::int64_t at = StartPosition + entry.ValueOrOffset;
    if (BytesFrom(stream, at) < entry.ByteSize()) throw EReadError();
    stream.SetPosition(at);
}

float TTIFFGraphic::TagRational(TStream& stream, std::uint16_t tag, float defaultValue) const {
    const auto index = FindTag(tag);
    if (!index) return defaultValue;
    const TTIFFDirEntry& e = Directory_[*index];
    if (e.ValueCount != 1) return defaultValue;
    if (e.FieldType == ftByte || IsShortType(e.FieldType) || IsLongType(e.FieldType))
        return static_cast<float>(TagValue(tag, 0));
    if (IsRationalType(e.FieldType)) {
        SeekToValues(stream, e);
        const std::uint32_t numerator = ReadElement(stream, 4), denominator = ReadElement(stream, 4);
        return denominator == 0 ? defaultValue : static_cast<float>(numerator) / static_cast<float>(denominator);
    }
    if (e.FieldType == ftFloat) return std::bit_cast<float>(e.ValueOrOffset);
    return defaultValue;
}

// All values of an entry as elements of T; convert(type, bytes of one value) gives an element.
template <typename T, typename Convert>
std::vector<T> TTIFFGraphic::TagList(TStream& stream, std::uint16_t tag, Convert convert) const {
    const auto index = FindTag(tag);
    if (!index) return {};
    const TTIFFDirEntry& e = Directory_[*index];
    const std::uint32_t size = TIFFFieldSize(e.FieldType);
    if (size == 0) {
        // Unknown types give zeros; a count the file could not hold gives nothing.
        if (e.ValueCount > BytesFrom(stream, 0)) return {};
        return std::vector<T>(e.ValueCount);
    }
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* values = e.Value;
    if (!e.Inline()) {
        SeekToValues(stream, e);
        bytes.resize(static_cast<std::size_t>(e.ByteSize()));
        stream.ReadBuffer(bytes.data(), bytes.size());
        values = bytes.data();
    }
    std::vector<T> list(e.ValueCount);
    for (std::uint32_t i = 0; i < e.ValueCount; ++i) list[i] = convert(e.FieldType, values + std::size_t{i} * size);
    return list;
}

TByteArray TTIFFGraphic::TagByteList(TStream& stream, std::uint16_t tag) const {
    const bool big = BigEndian();
    return TagList<std::uint8_t>(stream, tag, [big](std::uint16_t type, const std::uint8_t* v) -> std::uint8_t {
        if (IsByteType(type)) return v[0];
        if (IsShortType(type)) return static_cast<std::uint8_t>(GetNumber(v, 2, big));
        if (IsLongType(type)) return static_cast<std::uint8_t>(GetNumber(v, 4, big));
        return 0;
    });
}

TCardinalArray TTIFFGraphic::TagCardinalList(TStream& stream, std::uint16_t tag) const {
    const bool big = BigEndian();
    return TagList<std::uint32_t>(stream, tag, [big](std::uint16_t type, const std::uint8_t* v) -> std::uint32_t {
        if (IsByteType(type)) return v[0];
        if (IsShortType(type)) return GetNumber(v, 2, big);
        if (IsLongType(type)) return GetNumber(v, 4, big);
        return 0;
    });
}

TFloatArray TTIFFGraphic::TagFloatList(TStream& stream, std::uint16_t tag) const {
    const bool big = BigEndian();
    return TagList<float>(stream, tag, [big](std::uint16_t type, const std::uint8_t* v) -> float {
        if (type == ftByte) return v[0];
        if (IsShortType(type)) return static_cast<float>(GetNumber(v, 2, big));
        if (IsLongType(type)) return static_cast<float>(GetNumber(v, 4, big));
        if (IsRationalType(type)) {
            const std::uint32_t d = GetNumber(v + 4, 4, big);
            return d == 0 ? 0.0f : static_cast<float>(GetNumber(v, 4, big)) / static_cast<float>(d);
        }
        if (type == ftFloat) return std::bit_cast<float>(GetNumber(v, 4, big));
        return 0.0f;
    });
}

// ---- properties -------------------------------------------------------------------------------

bool TTIFFGraphic::ReadProperties(TStream& stream, int imageIndex) {
    TRoridedUvGraphic::ReadProperties(stream, imageIndex);
    StartPosition = stream.Position();
    auto& p = Properties;
    std::array<std::uint8_t, kHeaderSize> h{};
    stream.ReadBuffer(h.data(), h.size());
    const bool big = h[0] == 'M' && h[1] == 'M';
    if (big) p.ImageFlags |= ifMotorolaOrder;
    p.FormatVersion = big ? GetU16BE(h, 2) : GetU16LE(h, 2);
    p.FirstDirectory = big ? GetU32BE(h, 4) : GetU32LE(h, 4);
    if (p.FormatVersion != 42) return false;

    // Walk the chain to the wanted directory; a chain that comes back to a directory ends.
    std::uint32_t offset = p.FirstDirectory;
    std::set<std::uint32_t> visited{offset};
    for (int n = imageIndex; n > 0; --n) {
        stream.SetPosition(StartPosition + offset);
        const std::uint32_t count = big ? stream.ReadWordBE() : stream.ReadWordLE();
        stream.Seek(static_cast<std::int64_t>(count) * kEntrySize, soCurrent);
        offset = big ? stream.ReadDWordBE() : stream.ReadDWordLE();
        if (offset == 0 || !visited.insert(offset).second) return false;
    }
    ReadDirectory(stream, offset);

    const std::uint32_t width = TagValue(tgImageWidth, 0), height = TagValue(tgImageLength, 0);
    constexpr std::uint32_t kMaxSide = std::numeric_limits<std::int32_t>::max();
    if (width > kMaxSide || height > kMaxSide) return false;
    p.ImageWidth = static_cast<std::int32_t>(width);
    p.ImageHeight = static_cast<std::int32_t>(height);
    if (width == 0 || height == 0) return false;

    p.StripRows = TagCardinalList(stream, tgRowsPerStrip);
    if (p.StripRows.empty() || p.StripRows[0] == 0xFFFFFFFFu) p.StripRows = {height};
    p.SampleCount = static_cast<std::uint8_t>(TagValue(tgSamplesPerPixel, 1));
    const TCardinalArray bits = TagCardinalList(stream, tgBitsPerSample);
    p.SampleBits = bits.empty() ? 1 : static_cast<std::uint8_t>(bits[0]);
    p.TileSizeX = TagValue(tgTileWidth, 0);
    p.TileSizeY = TagValue(tgTileLength, 0);
    if (p.TileSizeX > 0 && p.TileSizeY > 0) p.ImageFlags |= ifTiled;

    const std::uint32_t photometric = TagValue(tgPhotometric, 0);
    switch (photometric) {
    case 0:
        p.PixelScheme = schGray;
        p.ImageFlags |= ifWhiteIsZero;
        break;
    case 1: p.PixelScheme = schGray; break;
    case 2: p.PixelScheme = p.SampleCount < 4 ? schRGB : schRGBA; break;
    case 3: p.PixelScheme = schIndexed; break;
    case 5: p.PixelScheme = schCMYK; break;
    case 6: p.PixelScheme = schYCbCr; break;
    case 8: p.PixelScheme = schCIELab; break;
    default: p.PixelScheme = schUnknown; break;
    }
    const TCardinalArray extra = TagCardinalList(stream, tgExtraSamples);
    p.AlphaPresent = !extra.empty() && std::all_of(extra.begin(), extra.end(), [](std::uint32_t v) { return v <= 2; });
    p.PixelBits = static_cast<std::uint8_t>(p.SampleBits * p.SampleCount);
    // Both tags may be left out: no compression, samples of a pixel together.
    p.CompressionKind = CompressionKindOf(TagValue(tgCompression, 1));
    if (photometric == 6) {
        p.ChromaSampling = TagByteList(stream, tgYCbCrSubSampling);
        // Factors the list lacks keep their default of 2.
        p.ChromaSampling.resize(2, 2);
        YCbCrWeights_ = TagFloatList(stream, tgYCbCrCoefficients);
        if (YCbCrWeights_.empty()) YCbCrWeights_ = {0.299f, 0.587f, 0.114f};
    }
    p.JPEGColourOutput = 0;
    p.JPEGTablesUse = 3;
    p.PlaneLayout = TagValue(tgPlanarConfiguration, 1);
    p.HorzResolution = TagRational(stream, tgXResolution, 0);
    p.VertResolution = TagRational(stream, tgYResolution, 0);
    if (TagValue(tgResolutionUnit, 2) == 3) {
        p.HorzResolution *= 2.54f;
        p.VertResolution *= 2.54f;
    }
    p.PredictorKind = static_cast<std::int32_t>(TagValue(tgPredictor, 0));
    if (TagValue(tgFillOrder, 1) == 2) p.ImageFlags |= ifBitsReversed;
    return true;
}

// ---- loading ----------------------------------------------------------------------------------

namespace {

// The decoder for a compression, or none for uncompressed data; refuses the rest. p describes
// one block: its ImageWidth is the width of a strip or a tile.
std::unique_ptr<TDecoder> MakeDecoder(const TImageProperties& p, std::uint32_t t4Options) {
    const bool reversed = (p.ImageFlags & ifBitsReversed) != 0;
    const auto width = static_cast<std::uint32_t>(p.ImageWidth);
    switch (p.CompressionKind) {
    case cmpNone: return nullptr;
    case cmpPackBits: return std::make_unique<TPackbitsRLEDecoder>();
    case cmpLZW: return std::make_unique<TLZWDecoder>();
    case cmpCCITTFax4: return std::make_unique<TCCITTFax4Decoder>(t4Options, reversed, width);
    case cmpCCITTFax3:
        if (t4Options & kT4TwoDimensional) return std::make_unique<TCCITTFax3TwoDDecoder>(t4Options, reversed, width);
        return std::make_unique<TCCITTFax3Decoder>(t4Options, reversed, width);
    case cmpCCITTHuffman: return std::make_unique<TCCITTMHDecoder>(t4Options, reversed, false, width);
    case cmpCCITTWordRLE: return std::make_unique<TCCITTMHDecoder>(t4Options, reversed, true, width);
    case cmpDeflate: return std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, true);
    case cmpJPEG: return std::make_unique<TTIFFJPEGDecoder>(p);
    case cmpThunderScan: return std::make_unique<TThunderDecoder>(width);
    default: UnsupportedCompression();
    }
}

// Decoders that move the target past what they produced; a block they leave short is damaged.
bool ReportsOutput(TCompressionKind kind, std::uint32_t t4Options) {
    return kind == cmpLZW || kind == cmpCCITTFax4 || (kind == cmpCCITTFax3 && (t4Options & kT4TwoDimensional));
}

// Undoes horizontal differencing (predictor 2) of one row of pixels samples each: every sample
// adds the one step samples before it. 16-bit samples add as numbers in the file's byte order;
// 8-bit samples as bytes, as do samples of other sizes, byte by byte over the steps of
// AddPrevious1/3/4.
void UndoDifferencing(std::span<std::uint8_t> row, std::size_t pixels, std::size_t step, std::uint32_t sampleBits,
                      bool bigEndian) {
    if (pixels < 2) return;
    if (sampleBits == 16) {
        const std::size_t count = std::min(pixels * step, row.size() / 2);
        for (std::size_t i = step; i < count; ++i) {
            std::uint8_t* v = row.data() + 2 * i;
            const std::uint8_t* u = v - 2 * step;
            const unsigned sum = bigEndian ? ((v[0] << 8 | v[1]) + (u[0] << 8 | u[1])) : ((v[1] << 8 | v[0]) + (u[1] << 8 | u[0]));
            v[bigEndian ? 0 : 1] = static_cast<std::uint8_t>(sum >> 8);
            v[bigEndian ? 1 : 0] = static_cast<std::uint8_t>(sum);
        }
    } else if (sampleBits == 8) {
        const std::size_t count = std::min(pixels * step, row.size());
        for (std::size_t i = step; i < count; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
    } else if (step == 3) {
        AddPrevious3(row, pixels - 1);
    } else if (step == 4) {
        AddPrevious4(row, pixels - 1);
    } else {
        AddPrevious1(row, pixels - 1);
    }
}

// Puts count units of unitBits bits, packed in source, into target from bit targetBit on, one
// unit every strideBits bits. Whole bytes are copied as bytes; anything else bit by bit.
void PlaceUnits(const std::uint8_t* source, std::span<std::uint8_t> target, std::uint64_t targetBit,
                std::uint32_t strideBits, std::uint32_t unitBits, std::size_t count) {
    if (targetBit % 8 == 0 && unitBits == strideBits) {
        const std::uint64_t at = targetBit / 8;
        const std::size_t bytes = static_cast<std::size_t>(
            std::min<std::uint64_t>((std::uint64_t{count} * unitBits + 7) / 8, target.size() - std::min<std::uint64_t>(at, target.size())));
        if (bytes > 0) std::memcpy(target.data() + at, source, bytes);
        return;
    }
    if (targetBit % 8 == 0 && unitBits % 8 == 0 && strideBits % 8 == 0) {
        const std::size_t unit = unitBits / 8, stride = strideBits / 8;
        const std::size_t at = static_cast<std::size_t>(targetBit / 8);
        for (std::size_t i = 0; i < count && at + i * stride + unit <= target.size(); ++i)
            std::memcpy(target.data() + at + i * stride, source + i * unit, unit);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        for (std::uint32_t b = 0; b < unitBits; ++b) {
            const std::uint64_t from = std::uint64_t{i} * unitBits + b;
            const std::uint64_t to = targetBit + std::uint64_t{i} * strideBits + b;
            if (to / 8 >= target.size()) return;
            const bool bit = (source[from / 8] >> (7 - from % 8)) & 1;
            const auto mask = static_cast<std::uint8_t>(0x80u >> (to % 8));
            target[to / 8] = static_cast<std::uint8_t>(bit ? target[to / 8] | mask : target[to / 8] & ~mask);
        }
}

} // namespace

void TTIFFGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    std::unique_ptr<TDecoder> decoder;
    auto finish = [&] {
        EndStage();
        if (decoder) decoder->EndDecode();
    };
    try {
        if (!ReadProperties(stream, 0)) InvalidImage();
        auto& p = Properties;
        ProgressArea = Rect(0, 0, 0, 1);
        StartStage(SPreparing);

        ReadDirectory(stream, p.FirstDirectory);
        const bool tiled = (p.ImageFlags & ifTiled) != 0;
        const TCardinalArray offsets = TagCardinalList(stream, tiled ? tgTileOffsets : tgStripOffsets);
        const TCardinalArray byteCounts = TagCardinalList(stream, tiled ? tgTileByteCounts : tgStripByteCounts);

        TColorManager& cm = *SampleConverter;
        cm.SetInputOptions((p.ImageFlags & ifMotorolaOrder) ? optSwapBytes : 0);
        cm.SetSourceSampleBits(p.SampleBits);
        cm.SetTargetSampleBits(p.SampleBits == 16 ? 8 : p.SampleBits);
        // Chunky JPEG blocks arrive as blue, green, red; separate JPEG planes as the plane's own
        // samples, which are then put together like those of any other coding.
        const bool separatePlanes = p.PlaneLayout == 2 && p.SampleCount > 1;
        TPixelScheme source =
            ((p.CompressionKind == cmpJPEG && !separatePlanes) || p.CompressionKind == cmpOldJPEG) ? schBGR : p.PixelScheme;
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
                    const std::int64_t at = StartPosition + e.ValueOrOffset;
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

        // Separate planes: every sample of the picture is a picture of its own, stored block by
        // block after the blocks of the sample before it.
        const std::uint32_t planes = separatePlanes ? p.SampleCount : 1;
        // Subsampled chroma planes are smaller than the picture; they stay refused.
        if (planes > 1 && source == schYCbCr && (p.ChromaSampling[0] != 1 || p.ChromaSampling[1] != 1))
            UnsupportedCompression();
        if (tiled && !PictureSizeAllowed(p.TileSizeX, p.TileSizeY, fileBytes)) InvalidImage();
        const std::uint32_t blockWidth = tiled ? p.TileSizeX : width;
        const std::uint32_t blockPixelBits = planes > 1 ? p.SampleBits : p.PixelBits;
        const std::uint64_t blockLineBytes = (std::uint64_t{blockPixelBits} * blockWidth + 7) / 8;
        if (blockLineBytes == 0 || blockLineBytes > std::numeric_limits<std::uint32_t>::max()) InvalidImage();

        // The properties of one block as the decoders see them: a tile is a picture of its own.
        if (p.CompressionKind == cmpJPEG) p.JPEGTableData = TagByteList(stream, tgJPEGTables);
        TImageProperties block = p;
        if (tiled) {
            block.ImageWidth = static_cast<std::int32_t>(p.TileSizeX);
            block.ImageHeight = static_cast<std::int32_t>(p.TileSizeY);
            block.StripRows = {p.TileSizeY};
            block.RowIndex = 0;
        }
        block.LineBytes = static_cast<std::uint32_t>(blockLineBytes);
        const bool undoDifferencing = p.CompressionKind != cmpNone && p.PredictorKind == 2;
        const std::uint32_t t4Options = TagValue(tgT4Options, 0);
        const bool reportsOutput = ReportsOutput(p.CompressionKind, t4Options);
        decoder = MakeDecoder(block, t4Options);
        if (decoder) decoder->BeginDecode();

        EndStage();
        StartStage(STransfering);
        p.RowIndex = 0;

        const std::int32_t height = p.ImageHeight;
        // Blocks of one plane: tiles across and down, or strips.
        const std::uint32_t across = tiled ? static_cast<std::uint32_t>((std::uint64_t{width} + p.TileSizeX - 1) / p.TileSizeX) : 1;
        std::uint64_t bands;
        if (tiled) {
            bands = (std::uint64_t(height) + p.TileSizeY - 1) / p.TileSizeY;
        } else if (planes > 1) {
            const std::uint64_t rowsPerStrip = p.StripRows[0] == 0 ? std::uint64_t(height) : p.StripRows[0];
            bands = (std::uint64_t(height) + rowsPerStrip - 1) / rowsPerStrip;
        } else {
            bands = offsets.size();
        }
        p.StripIndex = 0;
        p.StripTotal = static_cast<std::int32_t>(std::min<std::uint64_t>(bands, std::numeric_limits<std::int32_t>::max()));
        const std::uint64_t blocksPerPlane = bands * across;

        bool damaged = false;
        // Coded bytes left to take: blocks of honest files do not overlap, so together they
        // cannot hold more than the file.
        std::uint64_t codedBudget = fileBytes;
        std::vector<std::uint8_t> coded, blockData, band;
        // A band of a single block (strips of samples kept together) needs no assembling: its
        // rows are converted where they were decoded.
        const bool blockIsBand = planes == 1 && across == 1;

        // Reads block index into blockData (rows rows of blockLineBytes, zeros where the file
        // holds nothing) and answers the number of rows that received data: none for a block
        // the file does not hold, those read for uncompressed data, all for coded data.
        auto readBlock = [&](std::uint64_t index, std::size_t rows) -> std::size_t {
            const std::size_t wanted = rows * block.LineBytes;
            blockData.assign(wanted, 0);
            if (index >= offsets.size()) {
                damaged = true;
                return 0;
            }
            const std::int64_t at = StartPosition + offsets[static_cast<std::size_t>(index)];
            const std::uint64_t available = BytesFrom(stream, at);
            if (available == 0) {
                damaged = true;
                return 0;
            }
            stream.SetPosition(at);
            if (!decoder) {
                // Uncompressed rows are taken as far as the file holds them.
                const std::size_t got = stream.Read(blockData.data(), wanted);
                if (got < wanted) damaged = true;
                return (got + block.LineBytes - 1) / block.LineBytes;
            }
            std::uint64_t count = available;
            if (index < byteCounts.size())
                count = byteCounts[static_cast<std::size_t>(index)];
            else
                damaged = true;
            if (count > available || count > codedBudget) {
                damaged = true;
                count = std::min(available, codedBudget);
            }
            codedBudget -= count;
            coded.resize(static_cast<std::size_t>(count));
            stream.ReadBuffer(coded.data(), coded.size());
            std::span<const std::uint8_t> in(coded);
            std::span<std::uint8_t> out(blockData);
            decoder->Decode(in, out, coded.size(), blockData.size());
            if (reportsOutput && !out.empty()) damaged = true;
            return rows;
        };

        for (std::int32_t y0 = 0; p.StripIndex < p.StripTotal && y0 < height; ++p.StripIndex) {
            const auto bi = static_cast<std::size_t>(p.StripIndex);
            const std::uint32_t bandHeight = tiled ? p.TileSizeY : bi < p.StripRows.size() ? p.StripRows[bi] : p.StripRows.back();
            // Rows beyond the picture are neither decoded nor kept.
            const std::size_t rows = std::min<std::size_t>(bandHeight, static_cast<std::size_t>(height - y0));
            if (rows == 0) continue;
            // Past the last offset the file holds no block of this band or of any later one:
            // the rest of the picture stays as the fresh surface was.
            if (bi * across >= offsets.size()) break;
            p.RowIndex = y0;
            block.RowIndex = tiled ? 0 : y0;
            if (!blockIsBand) band.assign(rows * p.LineBytes, 0);
            std::size_t filled = 0;
            for (std::uint32_t plane = 0; plane < planes; ++plane)
                for (std::uint32_t column = 0; column < across; ++column) {
                    const std::uint64_t index = plane * blocksPerPlane + bi * across + column;
                    const std::size_t got = readBlock(index, rows);
                    filled = std::max(filled, got);
                    const std::uint64_t x0 = std::uint64_t{column} * blockWidth;
                    const auto pixels = static_cast<std::size_t>(std::min<std::uint64_t>(blockWidth, width - x0));
                    const std::uint64_t firstBit = x0 * p.PixelBits + std::uint64_t{plane} * p.SampleBits;
                    for (std::size_t r = 0; r < got; ++r) {
                        const std::span<std::uint8_t> row(blockData.data() + r * block.LineBytes, block.LineBytes);
                        if (undoDifferencing)
                            UndoDifferencing(row, blockWidth, planes > 1 ? 1 : p.SampleCount, p.SampleBits,
                                             (p.ImageFlags & ifMotorolaOrder) != 0);
                        if (!blockIsBand)
                            PlaceUnits(row.data(), {band.data() + r * p.LineBytes, p.LineBytes}, firstBit, p.PixelBits,
                                       blockPixelBits, pixels);
                    }
                }
            const std::uint8_t* const bandRows = blockIsBand ? blockData.data() : band.data();
            const std::size_t bandStride = blockIsBand ? block.LineBytes : p.LineBytes;
            // Rows no block gave data for stay as the fresh surface was.
            for (std::size_t r = 0; r < filled; ++r) {
                const std::uint8_t* const sources[1] = {bandRows + r * bandStride};
                cm.ConvertRow(sources, ScanLine(y0 + static_cast<std::int32_t>(r)), width);
                RowDone(y0 + static_cast<std::int32_t>(r) + 1, height);
            }
            if (filled < rows) {
                ProgressArea.Top += static_cast<int>(rows - filled);
                ProgressArea.Bottom += static_cast<int>(rows - filled);
            }
            y0 += static_cast<std::int32_t>(rows);
            p.RowIndex = y0;
        }
        if (p.RowIndex < height) damaged = true;
        finish();
        if (damaged) WarnDamagedData(kDamagedLabel);
    } catch (...) {
        try {
            finish();
        } catch (...) {
        }
        throw;
    }
}

void TTIFFGraphic::SaveToStream(TStream&) {}

// ---- EPS --------------------------------------------------------------------------------------

const TGraphicClass& TEPSGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TEPSGraphic", &CreateGraphic<TEPSGraphic>, &TTIFFGraphic::StaticClass(),
                                            &TEPSGraphic::CanLoadStream};
    return graphicClass;
}

bool TEPSGraphic::CanLoadStream(TStream& stream) {
    const std::int64_t start = stream.Position();
    if (stream.Size() - start <= static_cast<std::int64_t>(kEPSHeaderSize)) return false;
    std::array<std::uint8_t, kEPSHeaderSize> h{};
    const std::size_t got = stream.Read(h.data(), h.size());
    stream.SetPosition(start);
    if (got != h.size()) return false;
    const std::int64_t tiffOffset = GetU32LE(h, 20);
    return GetU32LE(h, 0) == kEPSSignature && start + static_cast<std::int64_t>(kEPSHeaderSize) < tiffOffset &&
           GetU32LE(h, 24) > 0;
}

void TEPSGraphic::LoadFromStream(TStream& stream) {
    std::array<std::uint8_t, kEPSHeaderSize> h{};
    stream.ReadBuffer(h.data(), h.size());
    if (GetU32LE(h, 0) != kEPSSignature) InvalidImage(kEPSLabel);
    stream.Seek(static_cast<std::int64_t>(GetU32LE(h, 20)) - static_cast<std::int64_t>(kEPSHeaderSize), soCurrent);
    TTIFFGraphic::LoadFromStream(stream);
}

} // namespace quorvix
