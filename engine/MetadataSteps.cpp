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
#include "platform/ParallelRows.h"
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

// A transposing turn copies in blocks of so many target rows by so many target columns: each
// block reads long runs of a few stored rows, which the processor fetches ahead, and what it
// reads and writes stays in the first-level cache. 1- and 4-bit indices are unpacked for
// kIndexRows target rows at a time.
constexpr int kBlockRows = 512;
constexpr int kBlockColumns = 16;
constexpr int kIndexRows = 64;

// The stored rows in the order in which the upright picture takes them.
std::vector<const std::uint8_t*> SourceRows(const TBitmap& source, bool mirror) {
    const int height = source.Height();
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = source.ScanLine(mirror ? height - 1 - y : y);
    return rows;
}

// Four three-byte pixels from a 12-byte run, each in the low bytes of a word.
inline std::array<std::uint32_t, 4> LoadFourPixels(const std::uint8_t* p) {
    const auto low = LoadNative<std::uint64_t>(p);
    const auto high = LoadNative<std::uint32_t>(p + 8);
    return {static_cast<std::uint32_t>(low) & 0xFFFFFFu, static_cast<std::uint32_t>(low >> 24) & 0xFFFFFFu,
            static_cast<std::uint32_t>(low >> 48) | (high & 0xFFu) << 16, high >> 8};
}

// The reverse: four three-byte pixels (low bytes of a, b, c, d) written as one 12-byte run.
inline void StoreFourPixels(std::uint8_t* p, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    StoreNative(p, a | static_cast<std::uint64_t>(b) << 24 | static_cast<std::uint64_t>(c) << 48);
    StoreNative(p + 8, c >> 16 | d << 8);
}

// Target rows [first, last) when rows stay rows: each is a stored row, its pixels of Size bytes in
// stored or mirrored order.
template <std::size_t Size>
void CopyRows(const std::vector<const std::uint8_t*>& rows, int width, bool mirror, TBitmap& target, int first,
              int last) {
    for (int y = first; y < last; ++y) {
        const std::uint8_t* from = rows[static_cast<std::size_t>(y)];
        std::uint8_t* to = target.ScanLine(y);
        if (!mirror) {
            std::memcpy(to, from, static_cast<std::size_t>(width) * Size);
            continue;
        }
        const std::uint8_t* last = from + static_cast<std::size_t>(width - 1) * Size;
        for (int x = 0; x < width; ++x, to += Size) std::memcpy(to, last - static_cast<std::size_t>(x) * Size, Size);
    }
}

// Target rows [first, last) of a transposing turn: target row y is stored column y (width - 1 - y
// when mirrored) read down the stored rows. Blocks are copied four target rows at a time, each
// stored row giving four neighbouring pixels; three-byte pixels go four by four, twelve bytes
// read from each of four stored rows and written to each of four target rows.
template <std::size_t Size>
void CopyColumns(const std::vector<const std::uint8_t*>& rows, int width, bool mirror, TBitmap& target, int first,
                 int last) {
    const int height = static_cast<int>(rows.size());
    const std::uint8_t* const* from = rows.data();
    for (int y0 = first; y0 < last; y0 += kBlockRows) {
        const int y1 = std::min(last, y0 + kBlockRows);
        for (int x0 = 0; x0 < height; x0 += kBlockColumns) {
            const int x1 = std::min(height, x0 + kBlockColumns);
            const std::size_t start = static_cast<std::size_t>(x0) * Size;
            int y = y0;
            for (; y + 4 <= y1; y += 4) {
                // Stored columns low .. low + 3 go to to[0] .. to[3].
                const int low = mirror ? width - 4 - y : y;
                const std::size_t offset = static_cast<std::size_t>(low) * Size;
                std::array<std::uint8_t*, 4> to{};
                for (int k = 0; k < 4; ++k) to[static_cast<std::size_t>(k)] = target.ScanLine(mirror ? y + 3 - k : y + k) + start;
                int x = x0;
                if constexpr (Size == 3 && std::endian::native == std::endian::little) {
                    for (; x + 4 <= x1; x += 4) {
                        const auto a = LoadFourPixels(from[x] + offset), b = LoadFourPixels(from[x + 1] + offset),
                                   c = LoadFourPixels(from[x + 2] + offset), d = LoadFourPixels(from[x + 3] + offset);
                        for (std::size_t k = 0; k < 4; ++k) {
                            StoreFourPixels(to[k], a[k], b[k], c[k], d[k]);
                            to[k] += 12;
                        }
                    }
                }
                for (; x < x1; ++x) {
                    const std::uint8_t* pixels = from[x] + offset;
                    for (std::size_t k = 0; k < 4; ++k) {
                        std::memcpy(to[k], pixels + k * Size, Size);
                        to[k] += Size;
                    }
                }
            }
            for (; y < y1; ++y) {
                const std::size_t offset = static_cast<std::size_t>(mirror ? width - 1 - y : y) * Size;
                std::uint8_t* to = target.ScanLine(y) + start;
                for (int x = x0; x < x1; ++x, to += Size) std::memcpy(to, from[x] + offset, Size);
            }
        }
    }
}

// Target rows [first, last) for 1- and 4-bit indices, which are unpacked to one byte each, a row
// or (when transposing) a block of target rows at a time.
void CopyIndices(const std::vector<const std::uint8_t*>& rows, int width, unsigned bits, const TurnPlan& plan,
                 TBitmap& target, int first, int last) {
    if (!plan.Transposed) {
        std::vector<std::uint8_t> line(static_cast<std::size_t>(width));
        for (int y = first; y < last; ++y) {
            UnpackIndices(rows[static_cast<std::size_t>(y)], bits, 0, line.size(), line.data());
            if (plan.MirrorColumns) std::reverse(line.begin(), line.end());
            PackIndices(line.data(), bits, line.size(), target.ScanLine(y));
        }
        return;
    }
    const std::size_t targetWidth = rows.size();
    std::vector<std::uint8_t> run(kIndexRows), block(kIndexRows * targetWidth);
    for (int y0 = first; y0 < last; y0 += kIndexRows) {
        const int count = std::min(kIndexRows, last - y0);
        // The stored columns of target rows y0 .. y0 + count - 1, lowest first.
        const int low = plan.MirrorColumns ? width - y0 - count : y0;
        for (std::size_t x = 0; x < targetWidth; ++x) {
            UnpackIndices(rows[x], bits, static_cast<std::size_t>(low), static_cast<std::size_t>(count), run.data());
            for (int k = 0; k < count; ++k)
                block[static_cast<std::size_t>(k) * targetWidth + x] =
                    run[static_cast<std::size_t>(plan.MirrorColumns ? count - 1 - k : k)];
        }
        for (int k = 0; k < count; ++k)
            PackIndices(&block[static_cast<std::size_t>(k) * targetWidth], bits, targetWidth, target.ScanLine(y0 + k));
    }
}

// Target rows [first, last) of pixels of Size bytes.
template <std::size_t Size>
void CopyTurned(const std::vector<const std::uint8_t*>& rows, int width, const TurnPlan& plan, TBitmap& target,
                int first, int last) {
    if (plan.Transposed)
        CopyColumns<Size>(rows, width, plan.MirrorColumns, target, first, last);
    else
        CopyRows<Size>(rows, width, plan.MirrorColumns, target, first, last);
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
    // Every pixel of the new surface is written below, in bands of its rows over the cores.
    target->ReshapeForOverwrite(plan.Transposed ? height : width, plan.Transposed ? width : height, format,
                                bitmap.Palette());
    target->SetTransparent(bitmap.Transparent());
    const auto rows = SourceRows(bitmap, plan.MirrorRows);
    ParallelRows(target->Height(), [&](int first, int last) {
        switch (format) {
        case pf1bit: CopyIndices(rows, width, 1, plan, *target, first, last); break;
        case pf4bit: CopyIndices(rows, width, 4, plan, *target, first, last); break;
        case pf8bit: CopyTurned<1>(rows, width, plan, *target, first, last); break;
        case pf15bit:
        case pf16bit: CopyTurned<2>(rows, width, plan, *target, first, last); break;
        case pf24bit: CopyTurned<3>(rows, width, plan, *target, first, last); break;
        case pf32bit: CopyTurned<4>(rows, width, plan, *target, first, last); break;
        case pfCustom: break;
        }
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
