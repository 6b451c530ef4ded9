#include "MetadataSteps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/ColorProfile.h"
#include "platform/ExifBlock.h"
#include "platform/SysUtils.h"
#include "platform/Warnings.h"

namespace quorvix {

namespace {

// Where pixel (x, y) of the upright picture comes from. Without Transposed it is stored row y and
// column x; with it (orientations 5-8) stored row x and column y, so the upright picture is as
// wide as the stored one is high. MirrorRows and MirrorColumns count that row or column from the
// other end.
struct TurnPlan {
    bool Transposed = false;
    bool MirrorRows = false;
    bool MirrorColumns = false;
};

constexpr TurnPlan PlanOf(int orientation) {
    switch (orientation) {
    case 2: return {false, false, true};
    case 3: return {false, true, true};
    case 4: return {false, true, false};
    case 5: return {true, false, false};
    case 6: return {true, true, false};
    case 7: return {true, true, true};
    case 8: return {true, false, true};
    default: return {};
    }
}

// Side of the square blocks in which a transposing turn copies, so that the rows read and the
// rows written by one block stay in the cache together.
constexpr int kTile = 64;

// The stored rows in the order in which the upright picture takes them.
std::vector<const std::uint8_t*> SourceRows(const TBitmap& source, bool mirror) {
    const int height = source.Height();
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = source.ScanLine(mirror ? height - 1 - y : y);
    return rows;
}

// Pixels of Size bytes each, copied from rows (width pixels each) into target.
template <std::size_t Size>
void CopyTurned(const std::vector<const std::uint8_t*>& rows, int width, TBitmap& target, const TurnPlan& plan) {
    const int height = static_cast<int>(rows.size());
    if (!plan.Transposed) {
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* from = rows[static_cast<std::size_t>(y)];
            std::uint8_t* to = target.ScanLine(y);
            if (!plan.MirrorColumns) {
                std::memcpy(to, from, static_cast<std::size_t>(width) * Size);
                continue;
            }
            const std::uint8_t* last = from + static_cast<std::size_t>(width - 1) * Size;
            for (int x = 0; x < width; ++x, to += Size) std::memcpy(to, last - static_cast<std::size_t>(x) * Size, Size);
        }
        return;
    }
    // Target row y takes stored column y (or width - 1 - y) from every stored row in turn.
    for (int y0 = 0; y0 < width; y0 += kTile) {
        const int y1 = std::min(width, y0 + kTile);
        for (int x0 = 0; x0 < height; x0 += kTile) {
            const int x1 = std::min(height, x0 + kTile);
            for (int y = y0; y < y1; ++y) {
                const int column = plan.MirrorColumns ? width - 1 - y : y;
                const std::uint8_t* const* from = rows.data();
                const std::size_t offset = static_cast<std::size_t>(column) * Size;
                std::uint8_t* to = target.ScanLine(y) + static_cast<std::size_t>(x0) * Size;
                int x = x0;
                if constexpr (Size == 3 && std::endian::native == std::endian::little) {
                    // Four three-byte pixels, each read as a word whose fourth byte is dropped,
                    // are written as one 12-byte run. The reads stay inside the stored row
                    // except in its last column.
                    if (column < width - 1) {
                        for (; x + 4 <= x1; x += 4, to += 12) {
                            const std::uint64_t p0 = LoadNative<std::uint32_t>(from[x] + offset) & 0xFFFFFFu;
                            const std::uint64_t p1 = LoadNative<std::uint32_t>(from[x + 1] + offset) & 0xFFFFFFu;
                            const std::uint64_t p2 = LoadNative<std::uint32_t>(from[x + 2] + offset) & 0xFFFFFFu;
                            const std::uint32_t p3 = LoadNative<std::uint32_t>(from[x + 3] + offset);
                            StoreNative(to, p0 | p1 << 24 | p2 << 48);
                            StoreNative(to + 8, static_cast<std::uint32_t>(p2 >> 16) | p3 << 8);
                        }
                    }
                }
                for (; x < x1; ++x, to += Size) std::memcpy(to, from[x] + offset, Size);
            }
        }
    }
}

// The same for 1- and 4-bit indices, which are unpacked to one byte each, a row or (when
// transposing) a band of target rows at a time.
void CopyTurnedIndices(const std::vector<const std::uint8_t*>& rows, int width, unsigned bits, TBitmap& target,
                       const TurnPlan& plan) {
    const int height = static_cast<int>(rows.size());
    if (!plan.Transposed) {
        std::vector<std::uint8_t> line(static_cast<std::size_t>(width));
        for (int y = 0; y < height; ++y) {
            UnpackIndices(rows[static_cast<std::size_t>(y)], bits, 0, line.size(), line.data());
            if (plan.MirrorColumns) std::reverse(line.begin(), line.end());
            PackIndices(line.data(), bits, line.size(), target.ScanLine(y));
        }
        return;
    }
    const auto targetWidth = static_cast<std::size_t>(height);
    std::vector<std::uint8_t> run(kTile), band(kTile * targetWidth);
    for (int y0 = 0; y0 < width; y0 += kTile) {
        const int count = std::min(kTile, width - y0);
        // The stored columns of target rows y0 .. y0 + count - 1, lowest first.
        const int first = plan.MirrorColumns ? width - y0 - count : y0;
        for (std::size_t x = 0; x < targetWidth; ++x) {
            UnpackIndices(rows[x], bits, static_cast<std::size_t>(first), static_cast<std::size_t>(count), run.data());
            for (int k = 0; k < count; ++k)
                band[static_cast<std::size_t>(k) * targetWidth + x] = run[static_cast<std::size_t>(plan.MirrorColumns ? count - 1 - k : k)];
        }
        for (int k = 0; k < count; ++k)
            PackIndices(&band[static_cast<std::size_t>(k) * targetWidth], bits, targetWidth, target.ScanLine(y0 + k));
    }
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
    const TurnPlan plan = PlanOf(orientation);
    const int width = bitmap.Width(), height = bitmap.Height();
    const TPixelFormat format = bitmap.PixelFormat();
    auto target = std::make_unique<TBitmap>();
    target->Reshape(plan.Transposed ? height : width, plan.Transposed ? width : height, format, bitmap.Palette());
    target->SetTransparent(bitmap.Transparent());
    const auto rows = SourceRows(bitmap, plan.MirrorRows);
    switch (format) {
    case pf1bit: CopyTurnedIndices(rows, width, 1, *target, plan); break;
    case pf4bit: CopyTurnedIndices(rows, width, 4, *target, plan); break;
    case pf8bit: CopyTurned<1>(rows, width, *target, plan); break;
    case pf15bit:
    case pf16bit: CopyTurned<2>(rows, width, *target, plan); break;
    case pf24bit: CopyTurned<3>(rows, width, *target, plan); break;
    case pf32bit: CopyTurned<4>(rows, width, *target, plan); break;
    case pfCustom: break;
    }
    return target;
}

void ApplyOrientation(WorkingPicture& work, const ConversionSettings& s, ConsoleReporter& reporter) {
    int& orientation = work.Metadata.Orientation;
    if (orientation < 1 || orientation > 8) {
        ReportWarning("Orientation " + IntToStr(orientation) + " is not one of 1 to 8; the picture is kept as stored.");
        orientation = 1;
        return;
    }
    if (orientation == 1 || !s.AutoOrient) return;
    reporter.Line("Process: Turning image upright (orientation " + IntToStr(orientation) + ").");
    work.OverWhite = TurnedByOrientation(*work.OverWhite, orientation);
    if (work.OverBlack) work.OverBlack = TurnedByOrientation(*work.OverBlack, orientation);
    // A turn by a quarter swaps what the horizontal and the vertical resolution apply to.
    if (PlanOf(orientation).Transposed) {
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
        auto exif = ExifForOutput(m.Exif, m.Orientation, work.OverWhite->Width(), work.OverWhite->Height());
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
