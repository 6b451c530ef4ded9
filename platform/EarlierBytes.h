// Copies of bytes that stand earlier in the same output buffer, as dictionary decoders (LZW)
// write their strings forwards: every string is a copy of one written before, possibly
// overlapping its own start (a string followed by its own first byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvix {

// Writes length bytes at out + at, each the byte distance = at - from places before it, as a
// byte-by-byte forward copy would (so a copy that overlaps itself repeats its pattern). Needs
// from < at and at + length <= size; bytes from at + length on are left as they were. Copies
// eight bytes at a time where the buffer has room for the overhang.
inline void CopyEarlierBytes(std::uint8_t* out, std::size_t at, std::size_t from, std::size_t length,
                             std::size_t size) {
    const std::size_t distance = at - from;
    if (at + length + 8 <= size && distance >= (length < 8 ? length : 8)) {
        // Each chunk reads only bytes written before it (or, beyond the string, bytes whose
        // copies are thrown away): the eight bytes after the string are kept and put back.
        std::uint8_t* const end = out + at + length;
        std::uint64_t kept, chunk;
        std::memcpy(&kept, end, 8);
        for (std::size_t i = 0; i < length; i += 8) {
            std::memcpy(&chunk, out + from + i, 8);
            std::memcpy(out + at + i, &chunk, 8);
        }
        std::memcpy(end, &kept, 8);
        return;
    }
    for (std::size_t i = 0; i < length; ++i) out[at + i] = out[from + i];
}

} // namespace quorvix
