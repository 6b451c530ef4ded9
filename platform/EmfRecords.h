// Enhanced metafiles (EMF): the header and the records played onto a metafile player.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "MetafilePlayer.h"

namespace quorvix {

struct EmfHeader {
    // Frame of the picture in hundredths of a millimetre (inclusive rectangle).
    int FrameLeft = 0;
    int FrameTop = 0;
    int FrameRight = 0;
    int FrameBottom = 0;
    // Reference device: its size in pixels and in micrometres.
    double DeviceWidth = 0;
    double DeviceHeight = 0;
    double DeviceWidthMicrons = 0;
    double DeviceHeightMicrons = 0;
    unsigned Handles = 0;
    std::size_t RecordsStart = 0;
};

// Reads the header record; nothing when data does not start like an enhanced metafile.
std::optional<EmfHeader> ParseEmfHeader(std::span<const std::uint8_t> data);

// Plays the records. Returns false when the records end early or damaged.
bool PlayEmf(std::span<const std::uint8_t> data, const EmfHeader& header, TMetafilePlayer& player);

} // namespace quorvix
