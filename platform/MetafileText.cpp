// The player's text: 8-bit strings decoded, glyphs laid out with the font's metrics or the
// record's advances, and drawn with cairo's text API.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "MetafileCairo.h"
#include "MetafilePlayer.h"

namespace quorvix {

using namespace metafile;

namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes, chosen by its range. For example, U+00E9 is below
// 0x800 and gives C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Surrogate code points have no UTF-8 form, so they are written as U+FFFD.
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Values past U+10FFFF recurse once with U+FFFD, which takes the three-byte branch.
        AppendUtf8(out, 0xFFFD);
    }
}

// Text brings up cairo's font caches and fontconfig's configuration; both are released when the
// program ends, so that leak checkers see only what the program itself keeps.
void ReleaseFontCachesAtExit() {
    struct Release {
        ~Release() {
            cairo_debug_reset_static_data();
            FcFini();
        }
    };
    // Constructed on the first call only, so later calls do nothing and the destructor runs once,
    // during static destruction at exit.
    static Release release;
}

} // namespace

// Each byte gives exactly one character, so the output is as long as the input. Bytes 0x80-0x9F
// are looked up in k80 at b - 0x80, and every other byte keeps its value; for example 0x41 gives
// U+0041.
std::u32string DecodeAnsi(std::span<const std::uint8_t> bytes) {
    static constexpr char16_t k80[32] = {0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x2C6, 0x2030, 0x160, 0x2039, 0x152, 0x8D, 0x17D, 0x8F,
                                        0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x2DC, 0x2122, 0x161, 0x203A, 0x153, 0x9D, 0x17E, 0x178};
    std::u32string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) out += b >= 0x80 && b < 0xA0 ? static_cast<char32_t>(k80[b - 0x80]) : char32_t{b};
    return out;
}

void TMetafilePlayer::TextOut(MfPoint ref, const std::u32string& text, std::span<const double> dx,
                              std::uint32_t options, const MfRect* rect) {
    // Nothing is drawn while a path is being recorded.
    if (inPath_) return;
    // Alignment bit 1 starts the text at the current position, and that position is moved past the
    // text at the end.
    const bool updateCp = dc_.TextAlign & 1;
    if (updateCp) ref = dc_.Current;
    // sx and sy are the lengths of the transform's columns, used to turn logical heights and
    // advances into device units.
    const double sx = std::hypot(full_.xx, full_.yx);
    const double sy = std::hypot(full_.xy, full_.yy);
    // The save and restore keep the clip, translation, rotation and colours set here from reaching
    // later records.
    cairo_save(cr_);
    cairo_new_path(cr_);
    if (rect) {
        AddRectangle(cr_, ToDevice(rect->Left, rect->Top), ToDevice(rect->Right, rect->Bottom));
        // Option bit 2 paints the rectangle in the background colour and bit 4 clips to it. The
        // path is cleared afterwards so the rectangle is not drawn again.
        if (options & 2) {
            Charge(ClippedArea());
            SetColor(cr_, dc_.BkColor);
            cairo_fill_preserve(cr_);
        }
        if (options & 4) cairo_clip(cr_);
        cairo_new_path(cr_);
    }
    // Empty text still gets the rectangle painted above.
    if (text.empty() || !std::isfinite(sx) || !std::isfinite(sy)) {
        cairo_restore(cr_);
        return;
    }

    ReleaseFontCachesAtExit();
    const MfFont& font = dc_.Font;
    const bool symbol = font.Charset == 2;
    cairo_select_font_face(cr_, symbol ? "Symbol" : font.Face.empty() ? "Arial" : font.Face.c_str(),
                           font.Italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           font.Weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    // Zero height means 16 device pixels. The size is capped relative to the surface size, and the
    // negated test below also rejects NaN.
    double em = std::fabs(font.Height) * sy;
    if (font.Height == 0) em = 16;
    em = std::min(em, 4.0 * (width_ + height_) + 16);
    if (!(em >= 0.5)) {
        cairo_restore(cr_);
        return;
    }
    cairo_set_font_size(cr_, em);
    cairo_font_extents_t fe;
    cairo_font_extents(cr_, &fe);
    // For example, height 20 at sy 1 gives em 20; if ascent plus descent is 23, em becomes 400 /
    // 23 ≈ 17.4, so the cell is 20 high.
    if (font.Height > 0 && fe.ascent + fe.descent > 0) {
        // A positive height is the cell height: ascent plus descent.
        em = em * em / (fe.ascent + fe.descent);
        cairo_set_font_size(cr_, em);
        cairo_font_extents(cr_, &fe);
    }
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);

    // Advances of each character in device units.
    std::vector<std::string> glyphs(text.size());
    std::vector<double> advance(text.size());
    double total = 0;
    // A NUL character is shown as a space. Advances come from dx, scaled by sx, where it is given,
    // otherwise from cairo's advance plus CharExtra. Non-finite advances become 0 and the rest are
    // clamped, so total stays finite.
    for (std::size_t i = 0; i < text.size(); ++i) {
        AppendUtf8(glyphs[i], text[i] == 0 ? U' ' : text[i]);
        if (i < dx.size()) {
            advance[i] = dx[i] * sx;
        } else {
            cairo_text_extents_t te;
            cairo_text_extents(cr_, glyphs[i].c_str(), &te);
            advance[i] = te.x_advance + dc_.CharExtra * sx;
        }
        if (!std::isfinite(advance[i])) advance[i] = 0;
        advance[i] = std::clamp(advance[i], -kCoordinateLimit, kCoordinateLimit);
        total += advance[i];
    }

    const MfPoint origin = ToDevice(ref.X, ref.Y);
    // Tenths of a degree are turned into radians and negated, because cairo's y axis points down;
    // for example 900 gives -π/2.
    const double angle = -font.Escapement / 10.0 * std::numbers::pi / 180;
    cairo_translate(cr_, origin.X, origin.Y);
    if (std::isfinite(angle)) cairo_rotate(cr_, angle);
    double x0 = 0;
    // Alignment value 2 ends the text at the reference point, and 6 centres it on that point.
    switch (dc_.TextAlign & 6) {
    case 2: x0 = -total; break;
    case 6: x0 = -total / 2; break;
    default: break;
    }
    // Top alignment puts the ascent below the reference point; 8 aligns the bottom of the descent
    // to it, and 24 puts the baseline on it.
    double baseline = fe.ascent;  // top alignment
    switch (dc_.TextAlign & 24) {
    case 8: baseline = -fe.descent; break;
    case 24: baseline = 0; break;
    default: break;
    }
    // The cost is the area of the text box plus 64 per character.
    Charge(std::fabs(total) * (fe.ascent + fe.descent) + static_cast<double>(text.size()) * 64);
    // Background mode 2 paints the text box. The min and fabs cover negative totals. The fill is
    // drawn without antialiasing, then antialiasing is restored for the glyphs.
    if (dc_.BkMode == 2) {
        cairo_rectangle(cr_, std::min(x0, x0 + total), baseline - fe.ascent, std::fabs(total), fe.ascent + fe.descent);
        SetColor(cr_, dc_.BkColor);
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
        cairo_fill(cr_);
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
    }
    SetColor(cr_, dc_.TextColor);
    double x = x0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Glyphs past the coordinate limit are skipped but still advance the pen.
        if (std::fabs(x) < kCoordinateLimit) {
            cairo_move_to(cr_, x, baseline);
            cairo_show_text(cr_, glyphs[i].c_str());
        }
        x += advance[i];
    }
    // The line is em / 14 thick, at least one pixel; for example em 28 gives 2.
    const double lineWidth = std::max(1.0, em / 14);
    if (font.Underline) {
        cairo_rectangle(cr_, x0, baseline + lineWidth, total, lineWidth);
        cairo_fill(cr_);
    }
    if (font.StrikeOut) {
        cairo_rectangle(cr_, x0, baseline - fe.ascent / 3, total, lineWidth);
        cairo_fill(cr_);
    }
    cairo_restore(cr_);
    // The current position moves by total converted back to logical units, with the sign flipped
    // when the x axis is mirrored; sx > 0 prevents division by zero.
    if (updateCp && sx > 0) dc_.Current.X = ref.X + total / sx * (full_.xx < 0 ? -1 : 1);
}

} // namespace quorvix
