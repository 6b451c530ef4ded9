// The TIFF header, the directory chain and its tags, and the properties read from them.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

#include "formats/tiff/TIFFCompression.h"
#include "formats/tiff/TIFFGraphic.h"
#include "formats/tiff/TIFFTags.h"
#include "platform/ByteOrder.h"

namespace quorvix {
namespace {

using namespace tiff;

// A classic header has a byte-order mark, a version and a 4-byte first offset, 8 bytes in all.
// BigTIFF adds an offset size, a reserved field and an 8-byte offset, 16 bytes in all.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kBigHeaderSize = 16;
constexpr std::uint32_t kVersion = 42;
constexpr std::uint32_t kBigVersion = 43;

// The sizes that set classic TIFF and BigTIFF apart.
struct TLayout {
    std::uint32_t CountBytes;  // entry count of a directory
    std::uint32_t EntryBytes;
    std::uint32_t OffsetBytes; // next-directory offset, value field of an entry
};
// A classic entry holds a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value field.
// BigTIFF widens the count and the field to 8 bytes each, so 2 + 2 + 8 + 8 = 20.
constexpr TLayout kClassic{2, 12, 4};
constexpr TLayout kBig{8, 20, 8};

// The header: byte order, version and first directory offset; nothing for a header that is
// neither classic TIFF nor BigTIFF with 8-byte offsets.
struct THeader {
    bool Marked = false;  // "II" or "MM"
    // This is set only by the "MM" mark; anything else is read little-endian.
    bool BigEndian = false;
    std::uint32_t Version = 0;
    std::uint64_t FirstDirectory = 0;
};

bool IsByteType(std::uint16_t type) {
    return type == ftByte || type == ftASCII || type == ftSByte || type == ftUndefined;
}
bool IsShortType(std::uint16_t type) { return type == ftShort || type == ftSShort; }
bool IsLongType(std::uint16_t type) { return type == ftLong || type == ftSLong; }
bool IsRationalType(std::uint16_t type) { return type == ftRational || type == ftSRational; }

bool IsLong8Type(std::uint16_t type) { return type == ftLong8 || type == ftSLong8 || type == ftIFD8; }

// A number of size bytes (1, 2, 4 or 8) in the given byte order.
std::uint64_t GetNumber(const std::uint8_t* p, std::uint32_t size, bool bigEndian) {
    const std::span<const std::uint8_t> bytes(p, size);
    switch (size) {
    case 1: return p[0];
    case 2: return bigEndian ? GetU16BE(bytes, 0) : GetU16LE(bytes, 0);
    case 4: return bigEndian ? GetU32BE(bytes, 0) : GetU32LE(bytes, 0);
    // Any size other than 1, 2 or 4 reads 8 bytes as two 32-bit halves. In big-endian order the
    // first half is the high one. For example, bytes 00 00 00 01 00 00 00 02 give 0x100000002.
    default: {
        const std::uint64_t first = bigEndian ? GetU32BE(bytes, 0) : GetU32LE(bytes, 0);
        const std::uint64_t second = bigEndian ? GetU32BE(bytes, 4) : GetU32LE(bytes, 4);
        return bigEndian ? first << 32 | second : second << 32 | first;
    }
    }
}

// 32-bit results of numbers that may be 64 bits wide: too large values saturate.
std::uint32_t Narrow(std::uint64_t v) {
    // For example, a count of 5,000,000,000 becomes 4,294,967,295 rather than wrapping to
    // 705,032,704.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// Reads the header at the stream's position without moving it. Marks other than "MM" read as
// little-endian; the content test asks for "II" itself.
std::optional<THeader> PeekTIFFHeader(TStream& stream) {
    std::array<std::uint8_t, kBigHeaderSize> h{};
    // The position is restored whatever was read, so the content test and ReadProperties can both
    // peek from the same place.
    const std::int64_t start = stream.Position();
    const std::size_t got = stream.Read(h.data(), h.size());
    stream.SetPosition(start);
    // Eight to fifteen bytes can still hold a classic header; only the BigTIFF branch needs all
    // 16.
    if (got < kHeaderSize) return std::nullopt;
    THeader header;
    // Marked is checked only by CanLoadStream. ReadProperties takes the version even from an
    // unmarked header.
    header.Marked = (h[0] == 'M' && h[1] == 'M') || (h[0] == 'I' && h[1] == 'I');
    header.BigEndian = h[0] == 'M' && h[1] == 'M';
    header.Version = static_cast<std::uint32_t>(GetNumber(h.data() + 2, 2, header.BigEndian));
    if (header.Version == kVersion) {
        header.FirstDirectory = GetNumber(h.data() + 4, 4, header.BigEndian);
        return header;
    }
    // BigTIFF: offset size 8, a reserved 0, then the 8-byte first offset.
    if (header.Version != kBigVersion || got < kBigHeaderSize || GetNumber(h.data() + 4, 2, header.BigEndian) != 8 ||
        GetNumber(h.data() + 6, 2, header.BigEndian) != 0)
        return std::nullopt;
    // The 8-byte offset starts at byte 8, after the offset-size and reserved fields checked above.
    header.FirstDirectory = GetNumber(h.data() + 8, 8, header.BigEndian);
    return header;
}

} // namespace

std::uint32_t TIFFFieldSize(std::uint16_t fieldType) {
    // Types past the table's end give 0, which callers treat as an unknown type.
    static constexpr std::uint8_t kSizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0, 0, 0, 8, 8, 8};
    return fieldType < 19 ? kSizes[fieldType] : 0;
}

// ---- content test -----------------------------------------------------------------------------

bool TTIFFGraphic::CanLoadStream(TStream& stream) {
    const auto header = PeekTIFFHeader(stream);
    const std::uint64_t left = BytesLeft(stream);
    // The test needs more than 8 bytes after the position, a recognised mark, and a first
    // directory offset below the bytes left. The directory itself is not read here.
    return left > kHeaderSize && header && header->Marked && header->FirstDirectory < left;
}

// ---- directory routines -----------------------------------------------------------------------

std::int64_t TTIFFGraphic::PositionOf(std::uint64_t offset) const {
    // room is how far past StartPosition an int64 position can still reach. A larger offset would
    // overflow the addition, so -1 is answered instead.
    const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - StartPosition);
    return offset > room ? -1 : StartPosition + static_cast<std::int64_t>(offset);
}

std::uint64_t TTIFFGraphic::ReadNumber(TStream& stream, std::uint32_t size) const {
    // size is at most 8, which every caller here keeps, passing 2, 4 or 8.
    std::array<std::uint8_t, 8> b{};
    stream.ReadBuffer(b.data(), size);
    return GetNumber(b.data(), size, BigEndian());
}

void TTIFFGraphic::ReadDirectory(TStream& stream, std::uint64_t offset) {
    // The layout follows BigTIFF_, so ReadProperties must have set that flag from the header
    // first.
    const TLayout& layout = BigTIFF_ ? kBig : kClassic;
    const std::int64_t at = PositionOf(offset);
    if (BytesFrom(stream, at) < layout.CountBytes) throw EReadError();
    stream.SetPosition(at);
    const bool big = BigEndian();
    const std::uint64_t count = ReadNumber(stream, layout.CountBytes);
    // The entries must lie in the file before they size anything.
    if (count > BytesFrom(stream, at + layout.CountBytes) / layout.EntryBytes) throw EReadError();
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(count) * layout.EntryBytes);
    stream.ReadBuffer(raw.data(), raw.size());
    Directory_.assign(static_cast<std::size_t>(count), {});
    // fieldAt is where the value field starts: 12 - 4 = 8 in classic entries and 20 - 8 = 12 in
    // BigTIFF. The count between byte 4 and fieldAt is therefore 4 or 8 bytes wide.
    const std::uint32_t field = layout.OffsetBytes, fieldAt = layout.EntryBytes - field;
    for (std::size_t i = 0; i < Directory_.size(); ++i) {
        const std::uint8_t* e = raw.data() + i * layout.EntryBytes;
        TTIFFDirEntry& entry = Directory_[i];
        entry.Tag = static_cast<std::uint16_t>(GetNumber(e, 2, big));
        entry.FieldType = static_cast<std::uint16_t>(GetNumber(e + 2, 2, big));
        entry.ValueCount = GetNumber(e + 4, fieldAt - 4, big);
        entry.FieldBytes = static_cast<std::uint8_t>(field);
        const std::uint8_t* v = e + fieldAt;
        std::memcpy(entry.Value, v, field);
        const std::uint32_t size = TIFFFieldSize(entry.FieldType);
        // When the values lie elsewhere, the field becomes an offset. Inline, a single 4- or
        // 8-byte value becomes one number. SHORTs are read two at a time with the first in the low
        // half; other inline bytes are read little-endian, so the first byte lands lowest. For
        // example, big-endian SHORTs 00 03 00 05 give 0x00050003.
        if (!entry.Inline())
            entry.ValueOrOffset = GetNumber(v, field, big);
        else if (entry.ValueCount == 1 && (size == 4 || size == 8))
            entry.ValueOrOffset = GetNumber(v, size, big);
        else if (size == 2)
            entry.ValueOrOffset = GetNumber(v, 2, big) | GetNumber(v + 2, 2, big) << 16;
        else
            entry.ValueOrOffset = GetNumber(v, 4, false);
    }
    // FindTag's binary search depends on this order. std::sort is not stable, so entries with a
    // repeated tag may end up in any order.
    std::sort(Directory_.begin(), Directory_.end(),
              [](const TTIFFDirEntry& a, const TTIFFDirEntry& b) { return a.Tag < b.Tag; });
}

std::optional<std::size_t> TTIFFGraphic::FindTag(std::uint16_t tag) const {
    // Signed bounds let high reach -1 on an empty directory or on a miss below the first entry.
    std::ptrdiff_t low = 0, high = static_cast<std::ptrdiff_t>(Directory_.size()) - 1;
    while (high >= low) {
        const std::ptrdiff_t mid = (low + high) / 2;
        const std::uint16_t t = Directory_[static_cast<std::size_t>(mid)].Tag;
        if (t < tag) {
            low = mid + 1;
        } else {
            high = mid - 1;
            // The search returns at the first match it meets, so with repeated tags the entry
            // found depends on where the search lands.
            if (t == tag) return static_cast<std::size_t>(mid);
        }
    }
    return std::nullopt;
}

std::uint32_t TTIFFGraphic::TagValueAndCount(std::uint16_t tag, std::uint32_t& count, std::uint32_t defaultValue) const {
    // count stays 0 for a missing tag, which tells a default apart from a stored value.
    count = 0;
    const auto index = FindTag(tag);
    if (!index) return defaultValue;
    const TTIFFDirEntry& e = Directory_[*index];
    count = Narrow(e.ValueCount);
    // With several values, or none, the decoded field comes back as is. That is an offset, or
    // inline data such as two SHORTs packed low half first.
    if (e.ValueCount != 1) return Narrow(e.ValueOrOffset);
    // For one value, a BYTE comes from the raw field and a SHORT is decoded from the raw field in
    // file order. The 4- and 8-byte integers use the number already decoded, saturated.
    switch (e.FieldType) {
    case ftByte: return e.Value[0];
    case ftShort:
    case ftSShort: return static_cast<std::uint32_t>(GetNumber(e.Value, 2, BigEndian()));
    case ftLong:
    case ftSLong:
    case ftLong8:
    case ftSLong8:
    case ftIFD8: return Narrow(e.ValueOrOffset);
    // Other types, such as ASCII or RATIONAL, answer the default although count has been set.
    default: return defaultValue;
    }
}

std::uint32_t TTIFFGraphic::TagValue(std::uint16_t tag, std::uint32_t defaultValue) const {
    std::uint32_t count;
    return TagValueAndCount(tag, count, defaultValue);
}

void TTIFFGraphic::SeekToValues(TStream& stream, const TTIFFDirEntry& entry) const {
    const std::int64_t at = PositionOf(entry.ValueOrOffset);
    // ByteSize saturates for huge counts, so such an entry fails this check instead of wrapping to
    // a small size.
    if (BytesFrom(stream, at) < entry.ByteSize()) throw EReadError();
    stream.SetPosition(at);
}

float TTIFFGraphic::TagRational(TStream& stream, std::uint16_t tag, float defaultValue) const {
    const auto index = FindTag(tag);
    if (!index) return defaultValue;
    const TTIFFDirEntry& e = Directory_[*index];
    // Only a single value counts; a list answers the default.
    if (e.ValueCount != 1) return defaultValue;
    // Integer types go through TagValue, so SHORT 300 gives 300.0.
    if (e.FieldType == ftByte || IsShortType(e.FieldType) || IsLongType(e.FieldType))
        return static_cast<float>(TagValue(tag, 0));
    if (IsRationalType(e.FieldType)) {
        // Eight bytes lie inside a BigTIFF entry.
        std::uint64_t numerator, denominator;
        // A classic RATIONAL takes the other branch, because its 8 bytes exceed the 4-byte field.
        // Both ways the numerator comes before the denominator.
        if (e.Inline()) {
            numerator = GetNumber(e.Value, 4, BigEndian());
            denominator = GetNumber(e.Value + 4, 4, BigEndian());
        } else {
            SeekToValues(stream, e);
            numerator = ReadNumber(stream, 4);
            denominator = ReadNumber(stream, 4);
        }
        // For example, 300/1 gives 300. A zero denominator answers the default instead of
        // dividing.
        return denominator == 0 ? defaultValue : static_cast<float>(numerator) / static_cast<float>(denominator);
    }
    // A FLOAT reinterprets the bits of its 4 decoded bytes. DOUBLE and the remaining types answer
    // the default.
    if (e.FieldType == ftFloat) return std::bit_cast<float>(static_cast<std::uint32_t>(e.ValueOrOffset));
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
        return std::vector<T>(static_cast<std::size_t>(e.ValueCount));
    }
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* values = e.Value;
    // Out-of-line values are read whole after SeekToValues has checked that they fit. Inline
    // values are converted straight from the entry's raw field.
    if (!e.Inline()) {
        SeekToValues(stream, e);
        bytes.resize(static_cast<std::size_t>(e.ByteSize()));
        stream.ReadBuffer(bytes.data(), bytes.size());
        values = bytes.data();
    }
    std::vector<T> list(static_cast<std::size_t>(e.ValueCount));
    // Values lie size bytes apart; SHORTs, for example, start at 0, 2, 4 and so on.
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = convert(e.FieldType, values + i * size);
    return list;
}

// Wider integers are cut to their low byte, so SHORT 300 becomes 44. Rationals and floats give 0.
TByteArray TTIFFGraphic::TagByteList(TStream& stream, std::uint16_t tag) const {
    const bool big = BigEndian();
    return TagList<std::uint8_t>(stream, tag, [big](std::uint16_t type, const std::uint8_t* v) -> std::uint8_t {
        if (IsByteType(type)) return v[0];
        if (IsShortType(type)) return static_cast<std::uint8_t>(GetNumber(v, 2, big));
        if (IsLongType(type)) return static_cast<std::uint8_t>(GetNumber(v, 4, big));
        if (IsLong8Type(type)) return static_cast<std::uint8_t>(GetNumber(v, 8, big));
        return 0;
    });
}

// LONG8 values saturate through Narrow instead of being cut to their low 32 bits.
TCardinalArray TTIFFGraphic::TagCardinalList(TStream& stream, std::uint16_t tag) const {
    const bool big = BigEndian();
    return TagList<std::uint32_t>(stream, tag, [big](std::uint16_t type, const std::uint8_t* v) -> std::uint32_t {
        if (IsByteType(type)) return v[0];
        if (IsShortType(type)) return static_cast<std::uint32_t>(GetNumber(v, 2, big));
        if (IsLongType(type)) return static_cast<std::uint32_t>(GetNumber(v, 4, big));
        if (IsLong8Type(type)) return Narrow(GetNumber(v, 8, big));
        return 0;
    });
}

// All 64 bits are kept, so BigTIFF block offsets past 4 GiB survive.
std::vector<std::uint64_t> TTIFFGraphic::TagOffsetList(TStream& stream, std::uint16_t tag) const {
    const bool big = BigEndian();
    return TagList<std::uint64_t>(stream, tag, [big](std::uint16_t type, const std::uint8_t* v) -> std::uint64_t {
        if (IsByteType(type)) return v[0];
        if (IsShortType(type)) return GetNumber(v, 2, big);
        if (IsLongType(type)) return GetNumber(v, 4, big);
        if (IsLong8Type(type)) return GetNumber(v, 8, big);
        return 0;
    });
}

TFloatArray TTIFFGraphic::TagFloatList(TStream& stream, std::uint16_t tag) const {
    const bool big = BigEndian();
    // Unlike the other lists, only unsigned BYTE counts among the byte types. ASCII, SBYTE,
    // UNDEFINED, DOUBLE and LONG8 give 0.
    return TagList<float>(stream, tag, [big](std::uint16_t type, const std::uint8_t* v) -> float {
        if (type == ftByte) return v[0];
        if (IsShortType(type)) return static_cast<float>(GetNumber(v, 2, big));
        if (IsLongType(type)) return static_cast<float>(GetNumber(v, 4, big));
        if (IsRationalType(type)) {
            const auto d = static_cast<std::uint32_t>(GetNumber(v + 4, 4, big));
            // A RATIONAL holds the numerator and then the denominator. A zero denominator gives 0
            // rather than a division.
            return d == 0 ? 0.0f : static_cast<float>(GetNumber(v, 4, big)) / static_cast<float>(d);
        }
        if (type == ftFloat) return std::bit_cast<float>(static_cast<std::uint32_t>(GetNumber(v, 4, big)));
        return 0.0f;
    });
}

// ---- properties -------------------------------------------------------------------------------

bool TTIFFGraphic::ReadProperties(TStream& stream, int imageIndex) {
    // The base class reads its part first. File offsets are then taken from the stream's current
    // position, which the EPS loader places at its TIFF section.
    TRoridedUvGraphic::ReadProperties(stream, imageIndex);
    StartPosition = stream.Position();
    auto& p = Properties;
    // The header is peeked and then read again into h. This sets the byte-order flag and
    // FormatVersion even when the peek refused the header.
    if (BytesFrom(stream, StartPosition) < kHeaderSize) throw EReadError();
    const auto header = PeekTIFFHeader(stream);
    std::array<std::uint8_t, kHeaderSize> h{};
    stream.ReadBuffer(h.data(), h.size());
    const bool big = h[0] == 'M' && h[1] == 'M';
    if (big) p.ImageFlags |= ifMotorolaOrder;
    p.FormatVersion = static_cast<std::uint32_t>(GetNumber(h.data() + 2, 2, big));
    BigTIFF_ = false;
    // Only after the byte order and version are recorded does a refused header end the read.
    if (!header) return false;
    BigTIFF_ = header->Version == kBigVersion;
    // FirstDirectory is saturated to 32 bits for the properties, while the walk below keeps the
    // full offset.
    p.FirstDirectory = Narrow(header->FirstDirectory);

    // Walk the chain to the wanted directory; a chain that comes back to a directory ends.
    const TLayout& layout = BigTIFF_ ? kBig : kClassic;
    std::uint64_t offset = header->FirstDirectory;
    std::set<std::uint64_t> visited{offset};
    // Each step reads the entry count, skips the entries and reads the next offset. For example,
    // imageIndex 2 takes two steps from the first directory, and 0 takes none.
    for (int n = imageIndex; n > 0; --n) {
        const std::int64_t at = PositionOf(offset);
        if (BytesFrom(stream, at) < layout.CountBytes) throw EReadError();
        stream.SetPosition(at);
        const std::uint64_t count = ReadNumber(stream, layout.CountBytes);
        if (count > BytesFrom(stream, stream.Position()) / layout.EntryBytes) throw EReadError();
        stream.Seek(static_cast<std::int64_t>(count * layout.EntryBytes), soCurrent);
        offset = ReadNumber(stream, layout.OffsetBytes);
        // An offset of 0 ends the chain before the wanted image, and an offset already in visited
        // would loop. Both answer false.
        if (offset == 0 || !visited.insert(offset).second) return false;
    }
    // The offset is kept so that LoadFromStream can read the same directory again.
    DirectoryOffset_ = offset;
    ReadDirectory(stream, offset);

    const std::uint32_t width = TagValue(tgImageWidth, 0), height = TagValue(tgImageLength, 0);
    // The sides are stored as int32, so values above its maximum are refused before the cast.
    constexpr std::uint32_t kMaxSide = std::numeric_limits<std::int32_t>::max();
    if (width > kMaxSide || height > kMaxSide) return false;
    p.ImageWidth = static_cast<std::int32_t>(width);
    p.ImageHeight = static_cast<std::int32_t>(height);
    if (width == 0 || height == 0) return false;

    p.StripRows = TagCardinalList(stream, tgRowsPerStrip);
    // A missing list, or a first value of 0xFFFFFFFF, puts the whole image in one strip of height
    // rows.
    if (p.StripRows.empty() || p.StripRows[0] == 0xFFFFFFFFu) p.StripRows = {height};
    // SamplesPerPixel is cut to 8 bits, and a missing tag means 1.
    p.SampleCount = static_cast<std::uint8_t>(TagValue(tgSamplesPerPixel, 1));
    const TCardinalArray bits = TagCardinalList(stream, tgBitsPerSample);
    // Only the first BitsPerSample value is used, and a missing tag means 1 bit.
    p.SampleBits = bits.empty() ? 1 : static_cast<std::uint8_t>(bits[0]);
    p.TileSizeX = TagValue(tgTileWidth, 0);
    p.TileSizeY = TagValue(tgTileLength, 0);
    // Tiles count only when both sides are nonzero.
    if (p.TileSizeX > 0 && p.TileSizeY > 0) p.ImageFlags |= ifTiled;

    const std::uint32_t photometric = TagValue(tgPhotometric, 0);
    // Photometric 0, which is also the value for a missing tag, is grey flagged ifWhiteIsZero. RGB
    // with four or more samples becomes RGBA, and unlisted values give schUnknown.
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
    // Alpha is present only when the list is non-empty and every ExtraSamples value is 0, 1 or 2.
    p.AlphaPresent = !extra.empty() && std::all_of(extra.begin(), extra.end(), [](std::uint32_t v) { return v <= 2; });
    // For example, 8 bits times 3 samples give 24.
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
    // A missing PlanarConfiguration means 1; MakeDecoder refuses WebP data with layout 2.
    p.PlaneLayout = TagValue(tgPlanarConfiguration, 1);
    p.HorzResolution = TagRational(stream, tgXResolution, 0);
    p.VertResolution = TagRational(stream, tgYResolution, 0);
    // ResolutionUnit 3 multiplies both resolutions by 2.54, so 118 per centimetre becomes about
    // 300 per inch. A missing unit means 2 and leaves them as read.
    if (TagValue(tgResolutionUnit, 2) == 3) {
        p.HorzResolution *= 2.54f;
        p.VertResolution *= 2.54f;
    }
    p.PredictorKind = static_cast<std::int32_t>(TagValue(tgPredictor, 0));
    // FillOrder 2 marks the bits reversed, which only the CCITT decoders use. A missing tag means
    // 1.
    if (TagValue(tgFillOrder, 1) == 2) p.ImageFlags |= ifBitsReversed;
    return true;
}

} // namespace quorvix
