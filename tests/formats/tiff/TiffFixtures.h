// Hand-built TIFF files for the tests: a directory of entries in either byte order, values that
// do not fit into an entry placed after the directory, and strip data at the end.
#pragma once

#include <cstdint>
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
    std::vector<std::uint32_t> StripOffsets{};  // relative to Strips; tag 273 is added when not empty
};

inline std::uint32_t TiffTypeSize(std::uint16_t type) {
    static constexpr std::uint8_t kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < 13 ? kSizes[type] : 0;
}

inline Bytes BuildTiff(TiffFile file) {
    const bool big = file.BigEndian;
    std::vector<TiffEntry> entries = file.Entries;
    const std::size_t stripEntry = entries.size();
    if (!file.StripOffsets.empty()) entries.push_back({273, 4, file.StripOffsets});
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

} // namespace quorvix::test
