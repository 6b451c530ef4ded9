// The TIFF header, the directory chain and its tags, and the properties read from them.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <set>

#include "formats/tiff/TIFFCompression.h"
#include "formats/tiff/TIFFGraphic.h"
#include "formats/tiff/TIFFTags.h"
#include "platform/ByteOrder.h"

namespace quorvix {
namespace {

using namespace tiff;

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kEntrySize = 12;

bool IsByteType(std::uint16_t type) {
    return type == ftByte || type == ftASCII || type == ftSByte || type == ftUndefined;
}
bool IsShortType(std::uint16_t type) { return type == ftShort || type == ftSShort; }
bool IsLongType(std::uint16_t type) { return type == ftLong || type == ftSLong; }
bool IsRationalType(std::uint16_t type) { return type == ftRational || type == ftSRational; }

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

// ---- content test -----------------------------------------------------------------------------

bool TTIFFGraphic::CanLoadStream(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> h{};
    if (!PeekHeader(stream, h)) return false;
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

} // namespace quorvix
