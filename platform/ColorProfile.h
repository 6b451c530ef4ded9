// Colour conversion through embedded ICC profiles (Little CMS), for outputs that readers treat
// as sRGB and for CMYK pictures that carry the profile of their inks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quorvix {

class TBitmap;

// The colour space an ICC profile describes, as far as conversions here care.
enum class TProfileSpace : std::uint8_t { Unusable, Rgb, Gray, Cmyk, Other };

// Opens the profile with Little CMS (which prints nothing) and tells its colour space;
// Unusable when the bytes are not a profile Little CMS accepts.
TProfileSpace ProfileSpace(std::span<const std::uint8_t> icc);

// Converts the colours of a 24- or 32-bit surface from the RGB or grey profile to sRGB in place;
// the fourth byte of a 32-bit surface is left as it is. Returns false, with the surface
// untouched, when the profile is unusable, of another colour space or the surface of another format.
bool ConvertSurfaceToSrgb(TBitmap& surface, std::span<const std::uint8_t> icc);

// CMYK samples (0 = no ink, 255 = full ink) to blue, green, red through a CMYK profile.
class TCmykToSrgb {
public:
    // nullptr when the profile is unusable or not a CMYK profile.
    static std::unique_ptr<TCmykToSrgb> Create(std::span<const std::uint8_t> icc);
    ~TCmykToSrgb();
    TCmykToSrgb(const TCmykToSrgb&) = delete;
    TCmykToSrgb& operator=(const TCmykToSrgb&) = delete;

    // count pixels: cmyk holds 4 bytes a pixel, bgr receives 3.
    void Convert(const std::uint8_t* cmyk, std::uint8_t* bgr, std::size_t count) const;

private:
    explicit TCmykToSrgb(void* transform) : transform_(transform) {}
    void* transform_;
};

} // namespace quorvix
