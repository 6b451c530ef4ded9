// Numbers and packed indices in byte buffers: the one place readers and writers take them from.
//
//   GetU16LE / GetU16BE / GetU24LE / GetU32LE / GetU32BE / GetI32LE   read a number at an offset
//   GetU64LE / GetU64BE
//   SetU16LE / SetU32LE / SetU16BE / SetU32BE               overwrite a number at an offset
//   PutU16LE / PutU32LE / PutU16BE / PutU32BE               append a number to a byte vector
//   SwapWord / SwapLong                                     reverse the bytes of one value
//   LoadNative / StoreNative                                a value in the machine's own order
//   UnpackIndices                                           spread 1/2/4/8-bit indices to one byte each
//   PackIndices                                             pack one-byte indices into 1/2/4/8 bits
//
// Numbers are read and written one byte at a time, so neither the machine's byte order nor the
// buffer's alignment matters. Offsets are not checked: the caller makes sure the bytes are there.
// Numbers read from a stream (with the reader's own error at the end of the data) are
// TStream::ReadWordLE and its siblings in Classes.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace quorvix {

inline std::uint16_t GetU16LE(std::span<const std::uint8_t> d, std::size_t off) {
    return static_cast<std::uint16_t>(d[off] | (d[off + 1] << 8));
}

inline std::uint16_t GetU16BE(std::span<const std::uint8_t> d, std::size_t off) {
    return static_cast<std::uint16_t>((d[off] << 8) | d[off + 1]);
}

// Three bytes: bit buffers of LZW codes, and blue-green-red pixels as one key.
inline std::uint32_t GetU24LE(std::span<const std::uint8_t> d, std::size_t off) {
    return static_cast<std::uint32_t>(d[off]) | (static_cast<std::uint32_t>(d[off + 1]) << 8) |
           (static_cast<std::uint32_t>(d[off + 2]) << 16);
}

inline std::uint32_t GetU32LE(std::span<const std::uint8_t> d, std::size_t off) {
    return static_cast<std::uint32_t>(d[off]) | (static_cast<std::uint32_t>(d[off + 1]) << 8) |
           (static_cast<std::uint32_t>(d[off + 2]) << 16) | (static_cast<std::uint32_t>(d[off + 3]) << 24);
}

inline std::int32_t GetI32LE(std::span<const std::uint8_t> d, std::size_t off) {
    return static_cast<std::int32_t>(GetU32LE(d, off));
}

inline std::uint32_t GetU32BE(std::span<const std::uint8_t> d, std::size_t off) {
    return (static_cast<std::uint32_t>(d[off]) << 24) | (static_cast<std::uint32_t>(d[off + 1]) << 16) |
           (static_cast<std::uint32_t>(d[off + 2]) << 8) | static_cast<std::uint32_t>(d[off + 3]);
}

// Eight bytes as one number (bit buffers of decoders that take whole words).
inline std::uint64_t GetU64BE(std::span<const std::uint8_t> d, std::size_t off) {
    return std::uint64_t{GetU32BE(d, off)} << 32 | GetU32BE(d, off + 4);
}

inline std::uint64_t GetU64LE(std::span<const std::uint8_t> d, std::size_t off) {
    return std::uint64_t{GetU32LE(d, off + 4)} << 32 | GetU32LE(d, off);
}

// Overwrite the bytes at off; the low 16 (32) bits of v are stored.
inline void SetU16LE(std::span<std::uint8_t> d, std::size_t off, std::uint32_t v) {
    d[off] = static_cast<std::uint8_t>(v);
    d[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void SetU32LE(std::span<std::uint8_t> d, std::size_t off, std::uint32_t v) {
    SetU16LE(d, off, v & 0xFFFF);
    SetU16LE(d, off + 2, v >> 16);
}

// Append to out; the low 16 (32) bits of v are stored.
inline void PutU16LE(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void PutU32LE(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutU16LE(out, v & 0xFFFF);
    PutU16LE(out, v >> 16);
}

inline void SetU16BE(std::span<std::uint8_t> d, std::size_t off, std::uint32_t v) {
    d[off] = static_cast<std::uint8_t>(v >> 8);
    d[off + 1] = static_cast<std::uint8_t>(v);
}

inline void SetU32BE(std::span<std::uint8_t> d, std::size_t off, std::uint32_t v) {
    SetU16BE(d, off, v >> 16);
    SetU16BE(d, off + 2, v & 0xFFFF);
}

inline void PutU16BE(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline void PutU32BE(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutU16BE(out, v >> 16);
    PutU16BE(out, v & 0xFFFF);
}

constexpr std::uint16_t SwapWord(std::uint32_t v) {
    return static_cast<std::uint16_t>(((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu));
}

constexpr std::uint32_t SwapLong(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// A value in the machine's own byte order at p, which need not be aligned (16-bit samples that
// the colour manager swaps itself when the file's order differs).
template <class T>
inline T LoadNative(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void StoreNative(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Spreads count indices of bitsPerIndex bits (1, 2, 4 or 8), packed most significant first,
// to one byte each, starting with index first of the packed row.
inline void UnpackIndices(const std::uint8_t* packed, unsigned bitsPerIndex, std::size_t first, std::size_t count,
                          std::uint8_t* out) {
    if (bitsPerIndex == 8) {
        for (std::size_t i = 0; i < count; ++i) out[i] = packed[first + i];
        return;
    }
    const unsigned perByte = 8 / bitsPerIndex;
    const unsigned mask = (1u << bitsPerIndex) - 1u;
    for (std::size_t i = 0, at = first; i < count; ++i, ++at) {
        const unsigned shift = 8 - bitsPerIndex * (static_cast<unsigned>(at % perByte) + 1);
        out[i] = static_cast<std::uint8_t>((packed[at / perByte] >> shift) & mask);
    }
}

// The reverse of UnpackIndices from index 0: packs count one-byte indices into bitsPerIndex bits
// each (1, 2, 4 or 8), most significant first; bits of the last byte past count are zero.
inline void PackIndices(const std::uint8_t* indices, unsigned bitsPerIndex, std::size_t count, std::uint8_t* packed) {
    if (bitsPerIndex == 8) {
        for (std::size_t i = 0; i < count; ++i) packed[i] = indices[i];
        return;
    }
    const unsigned perByte = 8 / bitsPerIndex;
    const unsigned mask = (1u << bitsPerIndex) - 1u;
    for (std::size_t i = 0; i < count; i += perByte) {
        unsigned byte = 0;
        for (unsigned k = 0; k < perByte; ++k)
            byte = byte << bitsPerIndex | (i + k < count ? indices[i + k] & mask : 0u);
        packed[i / perByte] = static_cast<std::uint8_t>(byte);
    }
}

} // namespace quorvix
