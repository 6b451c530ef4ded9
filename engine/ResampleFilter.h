// The resampling filter of scaling, stretching and rotation by angles that are not a multiple of 90.
#pragma once

#include <optional>
#include <string_view>

namespace quorvix {

enum class ResampleFilter {
    Nearest,   // the nearest source pixel, whole (the default)
    Box,       // area average
    Bilinear,  // triangle
    Bicubic,   // Catmull-Rom
    Lanczos,   // Lanczos-3
};

// The option value of a filter: "nearest", "box", "bilinear", "bicubic", "lanczos".
constexpr std::string_view FilterName(ResampleFilter filter) {
    switch (filter) {
    case ResampleFilter::Box: return "box";
    case ResampleFilter::Bilinear: return "bilinear";
    case ResampleFilter::Bicubic: return "bicubic";
    case ResampleFilter::Lanczos: return "lanczos";
    case ResampleFilter::Nearest: break;
    }
    return "nearest";
}

// The filter an option value names (exact, lower case), or nothing.
constexpr std::optional<ResampleFilter> FilterByName(std::string_view name) {
    for (auto f : {ResampleFilter::Nearest, ResampleFilter::Box, ResampleFilter::Bilinear, ResampleFilter::Bicubic,
                   ResampleFilter::Lanczos})
        if (FilterName(f) == name) return f;
    return std::nullopt;
}

} // namespace quorvix
