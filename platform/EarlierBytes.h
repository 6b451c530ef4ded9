// Copies of bytes that stand earlier in the same output buffer, as dictionary decoders (LZW)
// write their strings forwards: every string is a copy of one written before, possibly
// overlapping its own start (a string followed by its own first byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvix {

// Copies length bytes from out + from to out + at in chunks of Chunk bytes, which may reach past
// the string: the Chunk bytes after it are kept and put back. Needs distance >= Chunk (or the
// string no longer than the distance) and room for the overhang.
template <std::size_t Chunk>
inline void CopyEarlierChunks(std::uint8_t* out, std::size_t at, std::size_t from, std::size_t length) {
    std::uint8_t* const end = out + at + length;
    std::uint8_t kept[Chunk], chunk[Chunk];
    std::memcpy(kept, end, Chunk);
    std::size_t i = 0;
    do {
        std::memcpy(chunk, out + from + i, Chunk);
        std::memcpy(out + at + i, chunk, Chunk);
        i += Chunk;
    } while (i < length);
    std::memcpy(end, kept, Chunk);
}

// Writes length bytes at out + at, each the byte distance = at - from places before it, as a
// byte-by-byte forward copy would (so a copy that overlaps itself repeats its pattern). Needs
// from < at and at + length <= size; bytes from at + length on are left as they were. Copies 32
// or 8 bytes at a time where the distance allows it and the buffer has room for the overhang:
// each chunk reads only bytes written before it (or, beyond the string, bytes whose copies are
// thrown away).
inline void CopyEarlierBytes(std::uint8_t* out, std::size_t at, std::size_t from, std::size_t length,
                             std::size_t size) {
    const std::size_t distance = at - from;
    if (length == 0) return;
    if (distance >= 32 && at + length + 32 <= size) return CopyEarlierChunks<32>(out, at, from, length);
    if (distance >= (length < 8 ? length : 8) && at + length + 8 <= size) return CopyEarlierChunks<8>(out, at, from, length);
    for (std::size_t i = 0; i < length; ++i) out[at + i] = out[from + i];
}

// As CopyEarlierBytes, for decoders that write their output in one run and treat the bytes
// after it as not yet written: up to 31 bytes after the string may be overwritten (never beyond
// size), so that long strings go 32 bytes at a time without putting those bytes back.
inline void CopyEarlierBytesWithSlack(std::uint8_t* out, std::size_t at, std::size_t from, std::size_t length,
                                      std::size_t size) {
    if (length == 0 || at - from < 32 || at + length + 32 > size) return CopyEarlierBytes(out, at, from, length, size);
    std::size_t i = 0;
    do {
        std::uint8_t chunk[32];
        std::memcpy(chunk, out + from + i, 32);
        std::memcpy(out + at + i, chunk, 32);
        i += 32;
    } while (i < length);
}

} // namespace quorvix
