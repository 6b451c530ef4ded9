// a x b / c without overflow in between, in the two roundings the code base uses. Pick by the
// rounding the result must keep: they differ on halves of negative results and on c == 0.
#pragma once

#include <cmath>
#include <cstdint>

namespace quorvix {

// a x b / c rounded half up for non-negative values (c / 2 is added before the division, which
// truncates towards zero); 0 when c is 0. Used where percentages and 0-255 scales are computed.
constexpr std::int64_t MulDivHalfUp(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (c == 0) return 0;
    return (a * b + c / 2) / c;
}

// a x b / c rounded to the nearest integer, halves away from zero; -1 when c is 0 (the value the
// Windows MulDiv gives). Used to scale places and delays of GIF frames.
inline std::int64_t MulDivNearest(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (c == 0) return -1;
    return std::llround(static_cast<long double>(a) * b / c);
}

} // namespace quorvix
