#include "MetadataSteps.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/ColorProfile.h"
#include "platform/ExifBlock.h"
#include "platform/Orientation.h"
#include "platform/ParallelRows.h"
#include "platform/SysUtils.h"
#include "platform/Warnings.h"

namespace quorvix {

namespace {

// The stored rows in the order in which the upright picture takes them.
std::vector<const std::uint8_t*> SourceRows(const TBitmap& source, const TTurnPlan& plan) {
    const int height = source.Height();
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(TurnLineOf(plan, y, height))] = source.ScanLine(y);
    return rows;
}

// ---- colour profile --------------------------------------------------------------------------

// Why the profile cannot be used for the picture, or empty when it can. Its header begins with
// its own length (big-endian), which must be the length it arrived with.
std::string ProfileFault(std::span<const std::uint8_t> icc, TProfileSpace& space) {
    const std::uint32_t declared = icc.size() >= 4 ? GetU32BE(icc, 0) : 0;
    if (declared != icc.size())
        return "its header gives " + std::to_string(declared) + " bytes, it holds " + std::to_string(icc.size());
    space = ProfileSpace(icc);
    if (space == TProfileSpace::Unusable) return "it cannot be read";
    if (space == TProfileSpace::Other) return "it describes neither RGB nor grey colours";
    return {};
}

// Three curves (blue, green, red) that take a grey level of the profile to sRGB.
std::array<std::array<std::uint8_t, 256>, 3> GreyCurves(std::span<const std::uint8_t> icc) {
    TBitmap ramp;
    ramp.SetPixelFormat(pf24bit);
    ramp.SetSize(256, 1);
    std::uint8_t* row = ramp.ScanLine(0);
    for (int i = 0; i < 256; ++i) std::memset(row + 3 * i, i, 3);
    std::array<std::array<std::uint8_t, 256>, 3> curves{};
    const bool converted = ConvertSurfaceToSrgb(ramp, icc);
    for (std::size_t i = 0; i < 256; ++i)
        for (std::size_t c = 0; c < 3; ++c) curves[c][i] = converted ? row[3 * i + c] : static_cast<std::uint8_t>(i);
    return curves;
}

// Converts a 24- or 32-bit surface. A grey profile's curve is applied to each channel, so
// colours that the steps added to a grey picture (a sepia tone) stay.
void ConvertDirectColours(TBitmap& surface, std::span<const std::uint8_t> icc, TProfileSpace space) {
    if (space == TProfileSpace::Rgb) {
        ConvertSurfaceToSrgb(surface, icc);
        return;
    }
    const auto curves = GreyCurves(icc);
    const std::size_t step = surface.PixelFormat() == pf32bit ? 4 : 3;
    const std::size_t bytes = static_cast<std::size_t>(surface.Width()) * step;
    for (int y = 0; y < surface.Height(); ++y) {
        std::uint8_t* row = surface.ScanLine(y);
        for (std::size_t i = 0; i < bytes; i += step) {
            row[i] = curves[0][row[i]];
            row[i + 1] = curves[1][row[i + 1]];
            row[i + 2] = curves[2][row[i + 2]];
        }
    }
}

// Converts the colours of any surface from the profile's colour space to sRGB: the palette of
// an indexed surface, the pixels of any other (15- and 16-bit ones by way of 24 bits).
void ConvertToSrgb(TBitmap& surface, std::span<const std::uint8_t> icc, TProfileSpace space) {
    const TPixelFormat format = surface.PixelFormat();
    if (IsIndexed(format)) {
        TPalette palette = surface.Palette();
        if (palette.empty()) return;
        TBitmap strip;
        strip.SetPixelFormat(pf24bit);
        strip.SetSize(static_cast<int>(palette.size()), 1);
        std::uint8_t* row = strip.ScanLine(0);
        for (std::size_t i = 0; i < palette.size(); ++i) {
            row[3 * i] = palette[i].peBlue;
            row[3 * i + 1] = palette[i].peGreen;
            row[3 * i + 2] = palette[i].peRed;
        }
        ConvertDirectColours(strip, icc, space);
        for (std::size_t i = 0; i < palette.size(); ++i) {
            palette[i].peBlue = row[3 * i];
            palette[i].peGreen = row[3 * i + 1];
            palette[i].peRed = row[3 * i + 2];
        }
        surface.SetPalette(std::move(palette));
    } else if (format == pf15bit || format == pf16bit) {
        surface.SetPixelFormat(pf24bit);
        ConvertDirectColours(surface, icc, space);
        surface.SetPixelFormat(format);
    } else {
        ConvertDirectColours(surface, icc, space);
    }
}

// Keeps the profile when it describes the pixels and the output embeds it; otherwise converts
// the pixels to sRGB through it (output without profiles, or stripping) and drops it. A profile
// that cannot be used is dropped with a warning and the pixels stay as they are.
void PrepareProfile(WorkingPicture& work, bool convert, ConsoleReporter& reporter) {
    std::vector<std::uint8_t>& icc = work.Metadata.IccProfile;
    if (icc.empty()) return;
    TProfileSpace space = TProfileSpace::Unusable;
    if (const std::string fault = ProfileFault(icc, space); !fault.empty()) {
        ReportWarning("Colour profile dropped: " + fault + ".");
        icc.clear();
        return;
    }
    // Surfaces never hold CMYK: the reader has already turned the inks into RGB through it.
    if (space == TProfileSpace::Cmyk) {
        icc.clear();
        return;
    }
    if (!convert) return;
    reporter.Line("Process: Converting colours to sRGB through the colour profile.");
    ConvertToSrgb(*work.OverWhite, icc, space);
    if (work.OverBlack) ConvertToSrgb(*work.OverBlack, icc, space);
    icc.clear();
}

} // namespace

std::unique_ptr<TBitmap> TurnedByOrientation(const TBitmap& bitmap, int orientation) {
    const TTurnPlan plan = TurnPlanOf(orientation);
    const int width = bitmap.Width(), height = bitmap.Height();
    auto target = std::make_unique<TBitmap>();
    // Every pixel of the new surface is written below, in bands of its rows over the cores.
    target->ReshapeForOverwrite(plan.Transposed ? height : width, plan.Transposed ? width : height,
                                bitmap.PixelFormat(), bitmap.Palette());
    target->SetTransparent(bitmap.Transparent());
    const auto rows = SourceRows(bitmap, plan);
    ParallelRows(target->Height(), [&](int first, int last) {
        WriteTurnedLines(rows, width, plan, *target, 0, height, first, last);
    });
    return target;
}

void ApplyOrientation(WorkingPicture& work, const ConversionSettings& s, ConsoleReporter& reporter) {
    int& orientation = work.Metadata.Orientation;
    if (orientation < 1 || orientation > 8) {
        ReportWarning("Orientation " + IntToStr(orientation) + " is not one of 1 to 8; the picture is kept as stored.");
        orientation = 1;
        return;
    }
    // Rows the reader turned while decoding are upright whatever the settings say.
    const bool turned = work.Metadata.RowsTurned;
    work.Metadata.RowsTurned = false;
    if (orientation == 1 || (!s.AutoOrient && !turned)) return;
    reporter.Line("Process: Turning image upright (orientation " + IntToStr(orientation) + ").");
    if (!turned) {
        work.OverWhite = TurnedByOrientation(*work.OverWhite, orientation);
        if (work.OverBlack) work.OverBlack = TurnedByOrientation(*work.OverBlack, orientation);
    }
    // A turn by a quarter swaps what the horizontal and the vertical resolution apply to.
    if (TurnPlanOf(orientation).Transposed) {
        std::swap(work.Metadata.Resolution.X, work.Metadata.Resolution.Y);
        std::swap(work.StoredSize.Width, work.StoredSize.Height);
    }
    orientation = 1;
}

void PrepareMetadataForOutput(WorkingPicture& work, const WriterCapabilities& holds, const ConversionSettings& s,
                              ConsoleReporter& reporter) {
    TPictureMetadata& m = work.Metadata;
    PrepareProfile(work, s.StripMetadata || !holds.IccProfile, reporter);
    if (s.StripMetadata) m.StripDescriptive();

    // The EXIF block says what the output is: its size, no thumbnail of the stored picture, and
    // orientation 1 once turned (the stored value under -noautorotate, in a block of its own
    // when the picture had none).
    if (!holds.Exif) {
        m.Exif.clear();
    } else if (!m.Exif.empty() || m.Orientation != 1) {
        const TPixelSize size = work.OutputSize();
        auto exif = ExifForOutput(m.Exif, m.Orientation, size.Width, size.Height);
        if (exif) {
            m.Exif = std::move(*exif);
        } else {
            ReportWarning("EXIF block dropped: its structure cannot be read.");
            m.Exif.clear();
        }
    }
    if (!holds.Xmp) m.Xmp.clear();
    if (!holds.Iptc) m.Iptc.clear();
}

} // namespace quorvix
