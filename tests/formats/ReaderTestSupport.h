// Small helpers of the reader tests: loading bytes into a reader, the message a load ends with,
// and a surface's pixels as red, green, blue bytes for comparing with an independent decoder.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "formats/RoridedUvGraphic.h"
#include "platform/Classes.h"
#include "tests/support/TestSupport.h"

namespace quorvix::test {

inline void LoadBytes(TGraphic& graphic, const Bytes& file) {
    TMemoryStream stream(file);
    graphic.LoadFromStream(stream);
}

// The message the load of file by a new Reader fails with; empty when it succeeds.
template <class Reader>
std::string LoadErrorOf(const Bytes& file) {
    Reader reader;
    try {
        LoadBytes(reader, file);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Red, green and blue bytes of every pixel of the surface, top row first.
inline Bytes SurfaceRGB(const TBitmap& bmp) {
    const auto width = static_cast<std::size_t>(bmp.Width());
    Bytes rgb(width * static_cast<std::size_t>(bmp.Height()) * 3);
    std::vector<std::uint8_t> bgr(width * 3);
    for (int y = 0; y < bmp.Height(); ++y) {
        bmp.ReadRowBGR(y, 0, bmp.Width(), bgr.data());
        std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < 3; ++c) out[3 * x + c] = bgr[3 * x + 2 - c];
    }
    return rgb;
}

// The largest difference between samples at the same place of two rows.
inline int MaxDifference(const Bytes& a, const Bytes& b) {
    int most = a.size() == b.size() ? 0 : 256;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

} // namespace quorvix::test
