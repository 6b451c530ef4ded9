// Small cairo helpers shared by the metafile player's files.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "MetafileTypes.h"

namespace quorvix::metafile {

// Device coordinates are kept within cairo's fixed-point range.
inline constexpr double kCoordinateLimit = 1 << 21;

inline double Clamp(double v) {
    if (!std::isfinite(v)) return 0;
    return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

// Sets a COLORREF (0x00BBGGRR) as the opaque source.
inline void SetColor(cairo_t* cr, std::uint32_t c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// A COLORREF as an opaque cairo pixel.
inline std::uint32_t Argb(std::uint32_t colorref) {
    return 0xFF000000u | ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

// Adds the rectangle between two corners on the surface, in whichever order they come.
inline void AddRectangle(cairo_t* cr, MfPoint a, MfPoint b) {
    cairo_rectangle(cr, std::min(a.X, b.X), std::min(a.Y, b.Y), std::fabs(b.X - a.X), std::fabs(b.Y - a.Y));
}

// A cairo surface over pixels owned elsewhere, released with the pattern that uses it.
inline cairo_pattern_t* PatternOf(const std::uint32_t* pixels, int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(pixels)), CAIRO_FORMAT_ARGB32, w, h, w * 4);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
    cairo_surface_destroy(s);
    return p;
}

struct PatternGuard {
    cairo_pattern_t* p;
    ~PatternGuard() { cairo_pattern_destroy(p); }
};

} // namespace quorvix::metafile
