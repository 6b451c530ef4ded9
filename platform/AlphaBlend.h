// Compositing straight alpha over a solid colour: the one formula every flattening uses, so that a
// picture flattened by the converter equals the same picture drawn over that colour by the PNG
// binding, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvix {

// One 8-bit channel of a pixel with straight alpha a (0 transparent, 255 opaque) over background:
// (a x colour + (255 - a) x background) div 255, truncated. a = 255 gives colour and a = 0 gives
// background exactly. 16-bit samples and alpha are each rounded to 8 bits, (v x 255 + 32767) div
// 65535, before they come here.
constexpr std::uint8_t BlendChannel(unsigned alpha, unsigned colour, unsigned background) {
    return static_cast<std::uint8_t>((alpha * colour + (255u - alpha) * background) / 255u);
}

// Flattens count pixels of a 32-bit row (blue, green, red, straight alpha) over the colour
// (blue, green, red) into a 24-bit row (blue, green, red). bgr may be the same memory as bgra:
// each pixel is read before it is written and the output never runs ahead of the input.
inline void BlendOverColour(const std::uint8_t* bgra, std::uint8_t* bgr, std::size_t count, std::uint8_t blue,
                            std::uint8_t green, std::uint8_t red) {
    for (std::size_t i = 0; i < count; ++i, bgra += 4, bgr += 3) {
        const unsigned a = bgra[3];
        const std::uint8_t b = BlendChannel(a, bgra[0], blue);
        const std::uint8_t g = BlendChannel(a, bgra[1], green);
        const std::uint8_t r = BlendChannel(a, bgra[2], red);
        bgr[0] = b;
        bgr[1] = g;
        bgr[2] = r;
    }
}

} // namespace quorvix
