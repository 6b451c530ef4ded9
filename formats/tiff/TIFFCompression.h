// The TIFF Compression tag: its kinds and the decoder that undoes each of them.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/Decoder.h"
#include "formats/ImageProperties.h"

namespace quorvix::tiff {

inline constexpr std::uint32_t kT4TwoDimensional = 1;  // T4Options bit 0

// The kind of a Compression tag value; cmpUnknown for values no one defined.
TCompressionKind CompressionKindOf(std::uint32_t compression);

// The decoder for a compression, or none for uncompressed data; refuses the rest. p describes
// one block: its ImageWidth is the width of a strip or a tile.
std::unique_ptr<TDecoder> MakeDecoder(const TImageProperties& p, std::uint32_t t4Options);

// Decoders that move the target past what they produced; a block they leave short is damaged.
bool ReportsOutput(TCompressionKind kind, std::uint32_t t4Options);

} // namespace quorvix::tiff
