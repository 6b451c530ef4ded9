// Windows metafiles (WMF): the header, with or without the placeable header in front, and the
// records played onto a metafile player.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "MetafilePlayer.h"

namespace quorvix {

struct WmfHeader {
    bool Placeable = false;
    // Logical bounds of the picture: the placeable header's, else the window the records set.
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    unsigned UnitsPerInch = 96;
    std::size_t RecordsStart = 0;
    unsigned Objects = 0;
};

// Reads the header; nothing when data does not start like a metafile.
std::optional<WmfHeader> ParseWmfHeader(std::span<const std::uint8_t> data);

// Plays the records. Returns false when the records end early or damaged.
bool PlayWmf(std::span<const std::uint8_t> data, const WmfHeader& header, TMetafilePlayer& player);

} // namespace quorvix
