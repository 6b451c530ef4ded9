#include "ExifBlock.h"

namespace quorvix {

std::optional<TExifSummary> ReadExifSummary(std::span<const std::uint8_t>) { return TExifSummary{}; }

std::optional<std::vector<std::uint8_t>> ExifForOutput(std::span<const std::uint8_t> exif, int, int, int) {
    return std::vector<std::uint8_t>(exif.begin(), exif.end());
}

} // namespace quorvix
