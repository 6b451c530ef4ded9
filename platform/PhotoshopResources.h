// Photoshop image resources ("8BIM" blocks): found in Photoshop files and in JPEG's APP13, they
// carry the IPTC records (resource 1028), the ICC profile (1039), XMP (1060) and the resolution (1005).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvix {

inline constexpr std::uint16_t kResourceResolution = 1005;
inline constexpr std::uint16_t kResourceIptc = 1028;
inline constexpr std::uint16_t kResourceIccProfile = 1039;
inline constexpr std::uint16_t kResourceXmp = 1060;

struct TPhotoshopResource {
    std::uint16_t Id = 0;
    std::span<const std::uint8_t> Data;  // inside the block that was walked
};

// The resources of block, in order. Walking stops at the first resource that does not start
// with a known signature or does not fit; damaged is then set (when given).
std::vector<TPhotoshopResource> ReadPhotoshopResources(std::span<const std::uint8_t> block, bool* damaged = nullptr);

// One "8BIM" resource with an empty name holding data, padded to an even length.
void AppendPhotoshopResource(std::vector<std::uint8_t>& out, std::uint16_t id, std::span<const std::uint8_t> data);

} // namespace quorvix
