// Multi-byte numbers in byte buffers, read and written one byte at a time so that neither the
// machine's byte order nor the buffer's alignment matters. Offsets are not checked: the caller
// makes sure the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvix {

inline std::uint16_t GetU16LE(std::span<const std::uint8_t> d, std::size_t off) {
    return static_cast<std::uint16_t>(d[off] | (d[off + 1] << 8));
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

} // namespace quorvix
