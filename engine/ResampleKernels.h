// The kernels of the resampling filters: how much a source pixel at a distance counts.
#pragma once

#include <cmath>
#include <numbers>

#include "ResampleFilter.h"

namespace quorvix {

// Radius in source pixels beyond which a filter's kernel is 0, at a scale of 1 (enlarging). A
// reduction by a factor s widens it to s times this, the kernel read at distance / s.
constexpr double FilterSupport(ResampleFilter filter) {
    switch (filter) {
    case ResampleFilter::Bilinear: return 1.0;
    case ResampleFilter::Bicubic: return 2.0;
    case ResampleFilter::Lanczos: return 3.0;
    case ResampleFilter::Box:
    case ResampleFilter::Nearest: break;
    }
    return 0.5;
}

// sin(pi x) / (pi x), 1 at 0.
inline double Sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// The unnormalised kernel at distance t (in pixels of the kernel's own scale):
//  - Box and Nearest: 1 on (-0.5, 0.5], so a centre falling exactly between two pixels takes
//    the right-hand one, as ImageMagick does;
//  - Bilinear: the triangle 1 - |t| on (-1, 1);
//  - Bicubic: the Catmull-Rom cubic (Mitchell-Netravali with B = 0, C = 0.5) on (-2, 2);
//  - Lanczos: Lanczos-3, sinc(t) sinc(t / 3) on (-3, 3).
inline double FilterWeight(ResampleFilter filter, double t) {
    const double a = std::fabs(t);
    switch (filter) {
    case ResampleFilter::Bilinear: return a < 1.0 ? 1.0 - a : 0.0;
    case ResampleFilter::Bicubic:
        if (a < 1.0) return (1.5 * a - 2.5) * a * a + 1.0;
        if (a < 2.0) return ((-0.5 * a + 2.5) * a - 4.0) * a + 2.0;
        return 0.0;
    case ResampleFilter::Lanczos: return a < 3.0 ? Sinc(t) * Sinc(t / 3.0) : 0.0;
    case ResampleFilter::Box:
    case ResampleFilter::Nearest: break;
    }
    return t > -0.5 && t <= 0.5 ? 1.0 : 0.0;
}

} // namespace quorvix
