#include "ExifBlock.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <set>

#include "ByteOrder.h"
#include "Classes.h"

namespace quorvix {

namespace {

constexpr std::uint16_t kTagOrientation = 0x0112;
constexpr std::uint16_t kTagXResolution = 0x011A;
constexpr std::uint16_t kTagYResolution = 0x011B;
constexpr std::uint16_t kTagResolutionUnit = 0x0128;
constexpr std::uint16_t kTagExifIfd = 0x8769;
constexpr std::uint16_t kTagGpsIfd = 0x8825;
constexpr std::uint16_t kTagInteropIfd = 0xA005;
constexpr std::uint16_t kTagPixelXDimension = 0xA002;
constexpr std::uint16_t kTagPixelYDimension = 0xA003;
constexpr std::uint16_t kTagImageDescription = 0x010E;
constexpr std::uint16_t kTagMake = 0x010F;
constexpr std::uint16_t kTagModel = 0x0110;
constexpr std::uint16_t kTagSoftware = 0x0131;
constexpr std::uint16_t kTagDateTime = 0x0132;
constexpr std::uint16_t kTagArtist = 0x013B;
constexpr std::uint16_t kTagCopyright = 0x8298;

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeIfd = 13;

// IFD0, the Exif IFD and its Interop IFD nest three deep; anything deeper is not EXIF.
constexpr int kMaxDepth = 3;
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kEntryBytes = 12;
// Values taken from a TIFF file's EXIF: far more than any camera writes (a JPEG holds at most
// 64 KB), yet a forged count cannot make the reader load the file.
constexpr std::uint64_t kMaxTiffExifValueBytes = std::uint64_t{4} << 20;

// Bytes of one value of a TIFF field type; 0 for types this walker does not know.
std::size_t TypeSize(std::uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;             // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                             // SHORT, SSHORT
    case 4: case 9: case 11: case kTypeIfd: return 4;     // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;                   // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
    }
}

bool IsSubIfdTag(std::uint16_t tag) { return tag == kTagExifIfd || tag == kTagGpsIfd || tag == kTagInteropIfd; }

// Tags whose values are offsets to data elsewhere in the block (strips, tiles, the thumbnail):
// once the values are laid out anew they would point at the wrong bytes, so outputs drop them.
bool PointsIntoBlock(std::uint16_t tag) {
    switch (tag) {
    case 0x0111: case 0x0117:  // StripOffsets, StripByteCounts
    case 0x0144: case 0x0145:  // TileOffsets, TileByteCounts
    case 0x014A:               // SubIFDs
    case 0x0201: case 0x0202:  // JPEGInterchangeFormat and its length
        return true;
    default:
        return false;
    }
}

// The bytes a walker reads: a block in memory, or a TIFF file in a stream with its offsets
// counted from start. Callers check every range against Size() before they read it.
class TBytes {
public:
    explicit TBytes(std::span<const std::uint8_t> block) : block_(block), size_(block.size()) {}
    TBytes(TStream& stream, std::int64_t start)
        : stream_(&stream), start_(start), size_(static_cast<std::uint64_t>(std::max<std::int64_t>(stream.Size() - start, 0))) {}

    std::uint64_t Size() const { return size_; }
    void Read(std::uint64_t at, std::span<std::uint8_t> out) const {
        if (out.empty()) return;
        if (!stream_) {
            std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
            return;
        }
        stream_->SetPosition(start_ + static_cast<std::int64_t>(at));
        stream_->ReadBuffer(out.data(), out.size());
    }

private:
    std::span<const std::uint8_t> block_;
    TStream* stream_ = nullptr;
    std::int64_t start_ = 0;
    std::uint64_t size_ = 0;
};

// Reads the IFD tree of a block. Every offset and count is checked against the bytes; an IFD
// reached twice (a loop) or nested too deep, a pointer that is not one LONG, or values that
// together claim more bytes than the bytes hold (overlapping values) or than valueLimit make the
// block unreadable. The IFD after IFD0 (the thumbnail's) is not read: outputs drop it and
// summaries need nothing of it. Fields of IFD0 that keep() refuses are passed over unread.
class TWalker {
public:
    using TKeep = bool (*)(std::uint16_t tag);

    explicit TWalker(TBytes bytes, std::uint64_t valueLimit = ~std::uint64_t{0}, TKeep keep = nullptr)
        : bytes_(bytes), valueLimit_(std::min(valueLimit, bytes.Size())), keep_(keep) {}

    // A block that starts with its own header.
    std::optional<TExifTree> Read() {
        if (bytes_.Size() < kHeaderBytes) return std::nullopt;
        std::array<std::uint8_t, kHeaderBytes> h{};
        bytes_.Read(0, h);
        bool big;
        if (h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0)
            big = false;
        else if (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42)
            big = true;
        else
            return std::nullopt;
        return ReadFrom(big, big ? GetU32BE(h, 4) : GetU32LE(h, 4));
    }

    // The tree whose first IFD lies at ifd0.
    std::optional<TExifTree> ReadFrom(bool bigEndian, std::uint32_t ifd0) {
        TExifTree tree;
        tree.BigEndian = big_ = bigEndian;
        if (!ReadIfd(ifd0, 1, tree.Ifd0)) return std::nullopt;
        return tree;
    }

private:
    std::uint16_t U16(std::span<const std::uint8_t> d, std::size_t at) const { return big_ ? GetU16BE(d, at) : GetU16LE(d, at); }
    std::uint32_t U32(std::span<const std::uint8_t> d, std::size_t at) const { return big_ ? GetU32BE(d, at) : GetU32LE(d, at); }

    bool ReadIfd(std::uint32_t offset, int depth, TExifIfd& ifd) {
        if (depth > kMaxDepth || !visited_.insert(offset).second) return false;
        const std::uint64_t size = bytes_.Size();
        if (offset < kHeaderBytes || offset > size || size - offset < 2) return false;
        std::array<std::uint8_t, 2> countBytes{};
        bytes_.Read(offset, countBytes);
        const std::size_t count = U16(countBytes, 0);
        const std::uint64_t tableAt = offset + std::uint64_t{2};
        if ((size - tableAt) / kEntryBytes < count) return false;
        // IFD tables that overlap would let a small block describe a huge tree.
        entries_ += count;
        if (entries_ > size / kEntryBytes) return false;
        std::vector<std::uint8_t> table(count * kEntryBytes);
        bytes_.Read(tableAt, table);
        const bool filtered = keep_ && depth == 1;
        ifd.Entries.reserve(filtered ? 0 : count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = i * kEntryBytes;
            TExifEntry entry;
            entry.Tag = U16(table, at);
            if (filtered && !keep_(entry.Tag)) continue;
            entry.Type = U16(table, at + 2);
            entry.Count = U32(table, at + 4);
            if (IsSubIfdTag(entry.Tag)) {
                if ((entry.Type != kTypeLong && entry.Type != kTypeIfd) || entry.Count != 1) return false;
                entry.Type = kTypeLong;
                entry.Child = std::make_unique<TExifIfd>();
                if (!ReadIfd(U32(table, at + 8), depth + 1, *entry.Child)) return false;
            } else {
                const std::size_t typeSize = TypeSize(entry.Type);
                if (typeSize == 0) continue;  // a type of a later TIFF version: its size is unknown, so it cannot be kept
                const std::uint64_t bytes = std::uint64_t{typeSize} * entry.Count;
                if (bytes <= 4) {
                    entry.Value.assign(table.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                       table.begin() + static_cast<std::ptrdiff_t>(at + 8 + bytes));
                } else {
                    const std::uint64_t from = U32(table, at + 8);
                    if (from > size || bytes > size - from) return false;
                    valueBytes_ += bytes;
                    if (valueBytes_ > valueLimit_) return false;
                    entry.Value.resize(static_cast<std::size_t>(bytes));
                    bytes_.Read(from, entry.Value);
                }
            }
            ifd.Entries.push_back(std::move(entry));
        }
        return true;
    }

    TBytes bytes_;
    std::uint64_t valueLimit_;
    TKeep keep_;
    bool big_ = false;
    std::set<std::uint32_t> visited_;
    std::uint64_t valueBytes_ = 0;
    std::size_t entries_ = 0;
};

// The first value of an unsigned SHORT or LONG; 0 for any other type.
std::uint32_t UnsignedValue(const TExifTree& tree, const TExifEntry& e) {
    return e.Type == kTypeShort || e.Type == kTypeLong ? static_cast<std::uint32_t>(tree.Number(e, 0)) : 0;
}

// The first value of an unsigned RATIONAL; 0 when it is of another type or its denominator is 0.
double RationalValue(const TExifTree& tree, const TExifEntry& e) { return e.Type == 5 ? tree.Number(e, 0) : 0; }

// Lays out an IFD tree anew: each IFD's table, then its values (each at an even offset), then
// the IFDs it points to.
class TExifWriter {
public:
    explicit TExifWriter(bool bigEndian) : big_(bigEndian) {}

    std::vector<std::uint8_t> Write(const TExifIfd& ifd0) {
        out_ = {big_ ? std::uint8_t{'M'} : std::uint8_t{'I'}, big_ ? std::uint8_t{'M'} : std::uint8_t{'I'}};
        U16(42);
        U32(kHeaderBytes);
        WriteIfd(ifd0);
        return std::move(out_);
    }

private:
    void U16(std::uint32_t v) { big_ ? PutU16BE(out_, v) : PutU16LE(out_, v); }
    void U32(std::uint32_t v) { big_ ? PutU32BE(out_, v) : PutU32LE(out_, v); }
    void Set16(std::size_t at, std::uint32_t v) { big_ ? SetU16BE(out_, at, v) : SetU16LE(out_, at, v); }
    void Set32(std::size_t at, std::uint32_t v) { big_ ? SetU32BE(out_, at, v) : SetU32LE(out_, at, v); }
    void Align() {
        if (out_.size() & 1) out_.push_back(0);
    }

    std::uint32_t WriteIfd(const TExifIfd& ifd) {
        Align();
        const auto start = static_cast<std::uint32_t>(out_.size());
        U16(static_cast<std::uint32_t>(ifd.Entries.size()));
        const std::size_t table = out_.size();
        out_.resize(table + ifd.Entries.size() * kEntryBytes + 4, 0);  // the next-IFD offset stays 0
        for (std::size_t i = 0; i < ifd.Entries.size(); ++i) {
            const TExifEntry& e = ifd.Entries[i];
            const std::size_t at = table + i * kEntryBytes;
            Set16(at, e.Tag);
            Set16(at + 2, e.Type);
            Set32(at + 4, e.Count);
            if (e.Child) continue;
            if (e.Value.size() <= 4) {
                std::copy(e.Value.begin(), e.Value.end(), out_.begin() + static_cast<std::ptrdiff_t>(at + 8));
            } else {
                Align();
                Set32(at + 8, static_cast<std::uint32_t>(out_.size()));
                out_.insert(out_.end(), e.Value.begin(), e.Value.end());
            }
        }
        for (std::size_t i = 0; i < ifd.Entries.size(); ++i)
            if (const TExifEntry& e = ifd.Entries[i]; e.Child) Set32(table + i * kEntryBytes + 8, WriteIfd(*e.Child));
        return start;
    }

    bool big_;
    std::vector<std::uint8_t> out_;
};

// Makes entry one unsigned number: SHORT when it fits (and short is allowed), LONG otherwise.
void SetUnsigned(TExifEntry& entry, std::uint32_t value, bool bigEndian, bool allowShort) {
    entry.Count = 1;
    entry.Value.clear();
    if (allowShort && value <= 0xFFFF) {
        entry.Type = kTypeShort;
        bigEndian ? PutU16BE(entry.Value, value) : PutU16LE(entry.Value, value);
    } else {
        entry.Type = kTypeLong;
        bigEndian ? PutU32BE(entry.Value, value) : PutU32LE(entry.Value, value);
    }
}

// The fields of a TIFF picture's own IFD that EXIF readers look for in IFD0, and the pointers
// to its EXIF and GPS IFDs.
bool BelongsToTiffExif(std::uint16_t tag) {
    switch (tag) {
    case kTagImageDescription: case kTagMake: case kTagModel: case kTagOrientation: case kTagSoftware:
    case kTagDateTime: case kTagArtist: case kTagCopyright: case kTagExifIfd: case kTagGpsIfd:
        return true;
    default:
        return false;
    }
}

void SortAndDropOffsets(TExifIfd& ifd) {
    std::erase_if(ifd.Entries, [](const TExifEntry& e) { return PointsIntoBlock(e.Tag); });
    std::stable_sort(ifd.Entries.begin(), ifd.Entries.end(),
                     [](const TExifEntry& a, const TExifEntry& b) { return a.Tag < b.Tag; });
    for (TExifEntry& e : ifd.Entries)
        if (e.Child) SortAndDropOffsets(*e.Child);
}

} // namespace

const TExifEntry* TExifIfd::Find(std::uint16_t tag) const {
    for (const TExifEntry& e : Entries)
        if (e.Tag == tag) return &e;
    return nullptr;
}

TExifEntry* TExifIfd::Find(std::uint16_t tag) {
    return const_cast<TExifEntry*>(static_cast<const TExifIfd*>(this)->Find(tag));
}

double TExifTree::Number(const TExifEntry& e, std::size_t i) const {
    const std::size_t size = TypeSize(e.Type);
    if (size == 0 || i >= e.Count || (i + 1) * size > e.Value.size()) return 0;
    const std::span<const std::uint8_t> v(e.Value);
    const std::size_t at = i * size;
    auto u16 = [&](std::size_t o) { return BigEndian ? GetU16BE(v, o) : GetU16LE(v, o); };
    auto u32 = [&](std::size_t o) { return BigEndian ? GetU32BE(v, o) : GetU32LE(v, o); };
    auto ratio = [](double num, double den) { return den == 0 ? 0.0 : num / den; };
    switch (e.Type) {
    case 1: case 7: return v[at];                              // BYTE, UNDEFINED
    case 6: return static_cast<std::int8_t>(v[at]);            // SBYTE
    case 3: return u16(at);                                    // SHORT
    case 8: return static_cast<std::int16_t>(u16(at));         // SSHORT
    case 4: case kTypeIfd: return u32(at);                     // LONG, IFD
    case 9: return static_cast<std::int32_t>(u32(at));         // SLONG
    case 5: return ratio(u32(at), u32(at + 4));                // RATIONAL
    case 10: return ratio(static_cast<std::int32_t>(u32(at)), static_cast<std::int32_t>(u32(at + 4)));
    case 11: return std::bit_cast<float>(u32(at));             // FLOAT
    case 12: return std::bit_cast<double>(BigEndian ? GetU64BE(v, at) : GetU64LE(v, at));
    default: return 0;                                         // ASCII
    }
}

std::optional<TExifTree> ReadExifTree(std::span<const std::uint8_t> exif) { return TWalker(TBytes(exif)).Read(); }

std::optional<TExifSummary> ReadExifSummary(std::span<const std::uint8_t> exif) {
    const auto tree = ReadExifTree(exif);
    if (!tree) return std::nullopt;
    TExifSummary summary;
    const TExifIfd& ifd0 = tree->Ifd0;
    if (const TExifEntry* e = ifd0.Find(kTagOrientation)) {
        const std::uint32_t v = UnsignedValue(*tree, *e);
        summary.Orientation = v >= 1 && v <= 8 ? static_cast<int>(v) : 0;
    }
    const TExifEntry* x = ifd0.Find(kTagXResolution);
    const TExifEntry* y = ifd0.Find(kTagYResolution);
    if (x && y) {
        const TExifEntry* unit = ifd0.Find(kTagResolutionUnit);
        const std::uint32_t u = unit ? UnsignedValue(*tree, *unit) : 2;  // TIFF's default unit is the inch
        const TResolution r{RationalValue(*tree, *x), RationalValue(*tree, *y),
                            u == 3 ? TResolutionUnit::Centimetre : u == 2 ? TResolutionUnit::Inch : TResolutionUnit::None};
        if (r.Known() && u >= 1 && u <= 3) summary.Resolution = r;
    }
    return summary;
}

std::optional<std::vector<std::uint8_t>> ExifForOutput(std::span<const std::uint8_t> exif, int orientation,
                                                       int width, int height) {
    const bool setOrientation = orientation >= 1 && orientation <= 8;
    TExifTree tree;
    if (exif.empty()) {
        if (!setOrientation || orientation == 1) return std::vector<std::uint8_t>{};
        tree.BigEndian = true;
    } else {
        auto read = ReadExifTree(exif);
        if (!read) return std::nullopt;
        tree = std::move(*read);
    }
    TExifIfd& ifd0 = tree.Ifd0;
    if (setOrientation) {
        TExifEntry* entry = ifd0.Find(kTagOrientation);
        if (!entry && orientation != 1) {
            entry = &ifd0.Entries.emplace_back();
            entry->Tag = kTagOrientation;
        }
        if (entry) SetUnsigned(*entry, static_cast<std::uint32_t>(orientation), tree.BigEndian, true);
    }
    if (TExifEntry* exifIfd = ifd0.Find(kTagExifIfd)) {
        const std::pair<std::uint16_t, int> dimensions[] = {{kTagPixelXDimension, width},
                                                            {kTagPixelYDimension, height}};
        for (const auto& [tag, size] : dimensions)
            if (TExifEntry* e = exifIfd->Child->Find(tag); e && size > 0)
                SetUnsigned(*e, static_cast<std::uint32_t>(size), tree.BigEndian, e->Type == kTypeShort);
    }
    SortAndDropOffsets(ifd0);
    return TExifWriter(tree.BigEndian).Write(ifd0);
}

std::optional<std::vector<std::uint8_t>> ExifFromTiff(TStream& stream, std::int64_t start, bool bigEndian,
                                                      std::uint32_t ifdOffset) {
    const std::int64_t position = stream.Position();
    std::optional<TExifTree> tree;
    try {
        tree = TWalker(TBytes(stream, start), kMaxTiffExifValueBytes, BelongsToTiffExif).ReadFrom(bigEndian, ifdOffset);
    } catch (const EReadError&) {
    }
    stream.SetPosition(position);
    if (!tree) return std::nullopt;
    // The orientation alone is no EXIF: the picture's own orientation carries it.
    if (std::ranges::all_of(tree->Ifd0.Entries, [](const TExifEntry& e) { return e.Tag == kTagOrientation; }))
        return std::vector<std::uint8_t>{};
    SortAndDropOffsets(tree->Ifd0);
    return TExifWriter(tree->BigEndian).Write(tree->Ifd0);
}

} // namespace quorvix
