/*
 * Opens ICC profile bytes with Little CMS, whose error log is silenced, sorts them by colour space
 * and builds perceptual transforms to a freshly created sRGB profile. ConvertSurfaceToSrgb applies
 * such a transform in place, row by row, on 24- or 32-bit bitmaps, and TCmykToSrgb keeps one CMYK
 * transform and runs it over caller buffers. The handle types close profiles and delete transforms
 * when they leave scope.
 */
#include "ColorProfile.h"

#include <lcms2.h>

#include <algorithm>

#include "Bitmap.h"

namespace quorvix {

namespace {

// Little CMS reports refused profiles through a log handler; the callers report them their way.
void SilentErrorHandler(cmsContext, cmsUInt32Number, const char*) {}

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(static_cast<cmsHPROFILE>(profile)); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform)); }
};
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

ProfileHandle OpenProfile(std::span<const std::uint8_t> icc) {
    // The static initialiser runs once, on the first profile opened, and installs the handler for
    // the whole process.
    static const bool silenced = [] {
        cmsSetLogErrorHandler(SilentErrorHandler);
        return true;
    }();
    (void)silenced;
    // Anything shorter than the 128-byte ICC header plus its 4-byte tag count is refused before
    // Little CMS sees it; the upper bound keeps the size within cmsUInt32Number.
    if (icc.size() < 132 || icc.size() > 0xFFFFFFFFu) return nullptr;
    return ProfileHandle(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

TProfileSpace SpaceOf(cmsHPROFILE profile) {
    switch (cmsGetColorSpace(profile)) {
    case cmsSigRgbData: return TProfileSpace::Rgb;
    case cmsSigGrayData: return TProfileSpace::Gray;
    case cmsSigCmykData: return TProfileSpace::Cmyk;
    default: return TProfileSpace::Other;
    }
}

TransformHandle MakeTransform(cmsHPROFILE input, cmsUInt32Number inputFormat, cmsUInt32Number outputFormat,
                              cmsUInt32Number flags) {
    // The sRGB profile is closed when this function returns; only the transform is kept.
    ProfileHandle srgb(cmsCreate_sRGBProfile());
    if (!srgb) return nullptr;
    return TransformHandle(cmsCreateTransform(input, inputFormat, static_cast<cmsHPROFILE>(srgb.get()), outputFormat,
                                              INTENT_PERCEPTUAL, flags));
}

} // namespace

TProfileSpace ProfileSpace(std::span<const std::uint8_t> icc) {
    const ProfileHandle profile = OpenProfile(icc);
    return profile ? SpaceOf(static_cast<cmsHPROFILE>(profile.get())) : TProfileSpace::Unusable;
}

bool ConvertSurfaceToSrgb(TBitmap& surface, std::span<const std::uint8_t> icc) {
    const TPixelFormat format = surface.PixelFormat();
    if (format != pf24bit && format != pf32bit) return false;
    const ProfileHandle profile = OpenProfile(icc);
    if (!profile) return false;
    const auto handle = static_cast<cmsHPROFILE>(profile.get());
    const bool wide = format == pf32bit;
    TransformHandle transform;
    switch (SpaceOf(handle)) {
    case TProfileSpace::Rgb:
        // Input and output formats match, so one row buffer serves both; with 32-bit pixels the
        // alpha flag carries the fourth byte across.
        transform = MakeTransform(handle, wide ? TYPE_BGRA_8 : TYPE_BGR_8, wide ? TYPE_BGRA_8 : TYPE_BGR_8,
                                  wide ? cmsFLAGS_COPY_ALPHA : 0);
        break;
    // The grey input format declares one channel plus two or three extra bytes, so each pixel
    // spans 3 or 4 bytes, the same stride as the BGR or BGRA output.
    case TProfileSpace::Gray:
        // A grey picture's three equal samples: the grey level is taken from the green sample.
        transform = MakeTransform(handle, wide ? (COLORSPACE_SH(PT_GRAY) | EXTRA_SH(3) | CHANNELS_SH(1) | BYTES_SH(1))
                                               : (COLORSPACE_SH(PT_GRAY) | EXTRA_SH(2) | CHANNELS_SH(1) | BYTES_SH(1)),
                                  wide ? TYPE_BGRA_8 : TYPE_BGR_8, wide ? cmsFLAGS_COPY_ALPHA : 0);
        break;
    default: return false;
    }
    if (!transform) return false;
    const auto width = static_cast<cmsUInt32Number>(surface.Width());
    // Each scan line is transformed separately, width pixels at a time, with input and output in
    // the same memory.
    for (int y = 0; y < surface.Height(); ++y) {
        std::uint8_t* row = surface.ScanLine(y);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform.get()), row, row, width);
    }
    return true;
}

std::unique_ptr<TCmykToSrgb> TCmykToSrgb::Create(std::span<const std::uint8_t> icc) {
    const ProfileHandle profile = OpenProfile(icc);
    if (!profile || SpaceOf(static_cast<cmsHPROFILE>(profile.get())) != TProfileSpace::Cmyk) return nullptr;
    TransformHandle transform = MakeTransform(static_cast<cmsHPROFILE>(profile.get()), TYPE_CMYK_8, TYPE_BGR_8, 0);
    if (!transform) return nullptr;
    // Ownership of the transform passes to the object, whose destructor deletes it.
    return std::unique_ptr<TCmykToSrgb>(new TCmykToSrgb(transform.release()));
}

TCmykToSrgb::~TCmykToSrgb() { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_)); }

void TCmykToSrgb::Convert(const std::uint8_t* cmyk, std::uint8_t* bgr, std::size_t count) const {
    while (count > 0) {
        // Chunks of at most 1,048,576 pixels keep each count within cmsUInt32Number; 3,000,000
        // pixels go as 1,048,576, 1,048,576 and 902,848, advancing cmyk by 4 and bgr by 3 bytes a
        // pixel.
        const auto chunk = static_cast<cmsUInt32Number>(std::min<std::size_t>(count, 1u << 20));
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), cmyk, bgr, chunk);
        cmyk += std::size_t{chunk} * 4;
        bgr += std::size_t{chunk} * 3;
        count -= chunk;
    }
}

} // namespace quorvix
