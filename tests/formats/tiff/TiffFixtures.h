// Hand-built TIFF files for the tests: a directory of entries in either byte order, values that
// do not fit into an entry placed after the directory, and strip data at the end; coded data
// written bit by bit for LZW and fax blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace quorvix::test {

struct TiffEntry {
    std::uint16_t Tag;
    std::uint16_t Type;                 // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, ...
    std::vector<std::uint32_t> Values;  // RATIONAL: numerator, denominator pairs
    std::uint32_t Count = 0;            // 0: taken from Values
};

// Offsets of strips given as StripOffsets values count from the start of Strips.
struct TiffFile {
    bool BigEndian = false;
    std::vector<TiffEntry> Entries;     // written in this order
    Bytes Strips{};
    std::vector<std::uint32_t> StripOffsets{};  // relative to Strips; tag OffsetsTag is added when not empty
    std::uint16_t OffsetsTag = 273;             // 324 for TileOffsets
};

inline std::uint32_t TiffTypeSize(std::uint16_t type) {
    static constexpr std::uint8_t kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < 13 ? kSizes[type] : 0;
}

inline Bytes BuildTiff(TiffFile file) {
    const bool big = file.BigEndian;
    std::vector<TiffEntry> entries = file.Entries;
    const std::size_t stripEntry = entries.size();
    if (!file.StripOffsets.empty()) entries.push_back({file.OffsetsTag, 4, file.StripOffsets});
    const std::uint32_t ifdSize = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    // Out-of-line values follow the directory, the strips follow them.
    std::uint32_t extraAt = 8 + ifdSize;
    std::vector<std::uint32_t> extraOffset(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TiffEntry& e = entries[i];
        const std::uint32_t size = TiffTypeSize(e.Type);
        const std::uint32_t count = e.Count ? e.Count : static_cast<std::uint32_t>(e.Type == 5 ? e.Values.size() / 2 : e.Values.size());
        if (size * count > 4) {
            extraOffset[i] = extraAt;
            extraAt += size * count;
        }
    }
    const std::uint32_t stripsAt = extraAt;
    if (!file.StripOffsets.empty())
        for (std::uint32_t& v : entries[stripEntry].Values) v += stripsAt;

    ByteWriter w;
    auto u16 = [&](unsigned v) { big ? w.U16BE(v) : w.U16LE(v); };
    auto u32 = [&](std::uint32_t v) { big ? w.U32BE(v) : w.U32LE(v); };
    auto value = [&](std::uint16_t type, std::uint32_t v) {
        switch (TiffTypeSize(type)) {
        case 1: w.U8(v); break;
        case 2: u16(v); break;
        default: u32(v); break;
        }
    };
    w.Text(big ? "MM" : "II");
    u16(42);
    u32(8);
    u16(static_cast<unsigned>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TiffEntry& e = entries[i];
        const std::uint32_t size = TiffTypeSize(e.Type);
        const std::uint32_t count = e.Count ? e.Count : static_cast<std::uint32_t>(e.Type == 5 ? e.Values.size() / 2 : e.Values.size());
        u16(e.Tag);
        u16(e.Type);
        u32(count);
        if (size * count > 4) {
            u32(extraOffset[i]);
        } else {
            const std::size_t start = w.Size();
            for (std::uint32_t v : e.Values) value(e.Type, v);
            w.Fill(4 - (w.Size() - start));
        }
    }
    u32(0);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (extraOffset[i])
            for (std::uint32_t v : entries[i].Values) value(entries[i].Type == 5 ? 4 : entries[i].Type, v);
    w.Append(file.Strips);
    return std::move(w).Data();
}

// The entries of a simple one-strip image.
inline std::vector<TiffEntry> BasicEntries(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                           std::uint32_t samples, std::uint32_t photometric, std::uint32_t compression,
                                           std::uint32_t stripBytes) {
    std::vector<std::uint32_t> bitsList(samples, bits);
    return {{256, 4, {width}},      {257, 4, {height}},       {258, 3, bitsList},     {259, 3, {compression}},
            {262, 3, {photometric}}, {277, 3, {samples}},      {278, 4, {height}},     {279, 4, {stripBytes}}};
}

// Bytes of a bit string ("0" and "1", spaces ignored), most significant bit first, the last
// byte padded with zeros.
inline Bytes BitBytes(const std::string& bits) {
    Bytes out;
    int n = 0;
    for (char c : bits) {
        if (c == ' ') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

// Codes of the given widths packed into bytes: most significant bit first, or least significant
// bit first (LZW of early writers); the last byte padded with zeros.
struct LzwCode {
    std::uint32_t Code;
    int Bits;
};
inline Bytes PackCodes(const std::vector<LzwCode>& codes, bool lsbFirst = false) {
    Bytes out;
    std::uint64_t n = 0;
    for (const LzwCode& c : codes)
        for (int i = 0; i < c.Bits; ++i, ++n) {
            if (n % 8 == 0) out.push_back(0);
            const bool bit = (c.Code >> (lsbFirst ? i : c.Bits - 1 - i)) & 1;
            if (bit) out.back() |= static_cast<std::uint8_t>(lsbFirst ? 1u << (n % 8) : 0x80u >> (n % 8));
        }
    return out;
}

} // namespace quorvix::test
