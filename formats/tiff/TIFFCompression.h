// The TIFF Compression tag: its kinds and the decoder that undoes each of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "formats/Decoder.h"
#include "formats/ImageProperties.h"
#include "formats/tiff/OldJPEGDecoder.h"

namespace quorvix::tiff {

inline constexpr std::uint32_t kT4TwoDimensional = 1;  // T4Options bit 0

// The kind of a Compression tag value; cmpUnknown for values no one defined.
TCompressionKind CompressionKindOf(std::uint32_t compression);

// The decoder for a compression, or none for uncompressed data; refuses the rest. p describes
// one block: its ImageWidth is the width of a strip or a tile. Old-style JPEG needs its whole
// stream (none: a layout that cannot be read).
std::unique_ptr<TDecoder> MakeDecoder(const TImageProperties& p, std::uint32_t t4Options,
                                      std::optional<TOldJPEGStream> oldJPEG = std::nullopt);

// Decoders that move the target past what they produced; a block they leave short is damaged.
bool ReportsOutput(TCompressionKind kind, std::uint32_t t4Options);

} // namespace quorvix::tiff
