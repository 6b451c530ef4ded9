/*
 * Turns colour values into plain RGB, looking system colours up in a fixed table by their low
 * byte.
 */
#include "SystemColors.h"

namespace quorvix {

namespace {
// RGB of each system colour number (0..30) in the Windows 10 default scheme, as red, green, blue.
constexpr std::uint32_t kSystemRgb[31] = {
    0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x0078D7, 0xF0F0F0,
};
} // namespace

TColor ColorToRGB(TColor color) {
    const auto bits = static_cast<std::uint32_t>(color);
    // The table holds red in its high byte, while TColor keeps red in its low byte, so RGB swaps
    // the bytes; numbers 31 to 255 give black.
    if ((bits & 0xFF000000u) == 0xFF000000u) {
        const unsigned number = bits & 0xFF;
        if (number >= 31) return clBlack;
        const std::uint32_t rgb = kSystemRgb[number];
        return RGB(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                   static_cast<std::uint8_t>(rgb));
    }
    // Checked after the system test; otherwise these two would keep their low 24 bits.
    if (color == clNone || color == clDefault) return clBlack;
    return static_cast<TColor>(bits & 0x00FFFFFFu);
}

} // namespace quorvix
