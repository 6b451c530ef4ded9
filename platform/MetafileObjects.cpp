// The player's objects: the object table, the stock objects, and pens and brushes made into
// cairo sources.
#include <algorithm>
#include <cmath>
#include <vector>

#include "MetafileCairo.h"
#include "MetafilePlayer.h"

namespace quorvix {

using namespace metafile;

namespace {

// Eight-by-eight hatch patterns, one byte a row, bit 7 the left pixel.
constexpr std::uint8_t kHatches[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal
    {0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

} // namespace

void TMetafilePlayer::SetTableSize(std::size_t size) {
    // Resizing empties every slot, including those already in use.
    table_.assign(size, Object{});
    used_.assign(size, false);
}

bool TMetafilePlayer::PutObject(long index, Object obj) {
    std::size_t i = 0;
    // A negative index takes the lowest free slot, and a full table refuses the object. An
    // explicit index may overwrite a slot that is in use; one beyond the table is refused.
    if (index < 0) {
        while (i < used_.size() && used_[i]) ++i;
        if (i == used_.size()) return false;
    } else {
        i = static_cast<std::size_t>(index);
        if (i >= table_.size()) return false;
    }
    table_[i] = std::move(obj);
    used_[i] = true;
    return true;
}

const TMetafilePlayer::Object* TMetafilePlayer::GetObject(std::size_t index) const {
    // Null for an index outside the table or for an empty slot.
    return index < table_.size() && used_[index] ? &table_[index] : nullptr;
}

void TMetafilePlayer::SelectObject(std::size_t index) {
    const Object* o = GetObject(index);
    if (!o) return;
    switch (o->Type) {
    case Object::Kind::Pen: dc_.Pen = o->Pen; break;
    case Object::Kind::Brush: dc_.Brush = o->Brush; break;
    case Object::Kind::Font: dc_.Font = o->Font; break;
    // A region is not kept in dc_; selecting it replaces the clipping through SelectClipRegion. An
    // empty or unknown index is ignored.
    case Object::Kind::Region: SelectClipRegion(&o->Region, 5, false); break;
    default: break;
    }
}

void TMetafilePlayer::SelectStock(std::uint32_t stock) {
    static constexpr std::uint32_t kGreys[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    // Stocks 0 to 4 are solid brushes going from white to black. Stock 5 has style 1, which
    // SetBrushSource treats as hollow. Stocks 6 and 7 are white and black solid pens, and 8 is a
    // style-5 pen, which SetPenSource does not draw. Stocks 10 to 17, except 15, reset the font.
    // Any other number changes nothing.
    if (stock <= 4) {
        dc_.Brush = MfBrush{0, kGreys[stock], 0, nullptr, false};
    } else if (stock == 5) {
        dc_.Brush = MfBrush{1, 0, 0, nullptr, false};
    } else if (stock == 6 || stock == 7) {
        dc_.Pen = MfPen{0, 0, stock == 6 ? 0xFFFFFFu : 0u, {}};
    } else if (stock == 8) {
        dc_.Pen = MfPen{5, 0, 0, {}};
    } else if (stock >= 10 && stock <= 17 && stock != 15) {
        dc_.Font = MfFont{};
        dc_.Font.Face = stock == 10 || stock == 11 || stock == 16 ? "Courier New" : "Arial";
    }
}

void TMetafilePlayer::DeleteObject(std::size_t index) {
    // Out-of-range indexes are ignored; a freed slot becomes available again to PutObject(-1).
    if (index < table_.size()) {
        table_[index] = Object{};
        used_[index] = false;
    }
}

// ---- pens and brushes ----

bool TMetafilePlayer::SetBrushSource(const MfBrush& brush) {
    switch (brush.Style) {
    case 0:
        SetColor(cr_, brush.Color);
        return true;
    case 2: {
        // A hatch number beyond the six patterns paints the plain colour.
        if (brush.Hatch > 5) {
            SetColor(cr_, brush.Color);
            return true;
        }
        // PatternOf does not copy the pixels, so the tile is static and stays valid after return
        // while cr_ still holds the pattern. The next hatched brush on the same thread rewrites
        // it.
        static thread_local std::uint32_t tile[64];
        // Background mode 2 fills the gaps with the background colour; otherwise the gaps get 0,
        // which is fully transparent.
        const std::uint32_t bg = dc_.BkMode == 2 ? Argb(dc_.BkColor) : 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) tile[y * 8 + x] = (kHatches[brush.Hatch][y] & (0x80 >> x)) ? Argb(brush.Color) : bg;
        PatternGuard p{PatternOf(tile, 8, 8)};
        cairo_pattern_set_extend(p.p, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(p.p, CAIRO_FILTER_NEAREST);
        cairo_set_source(cr_, p.p);
        return true;
    }
    case 3: case 5: case 6: {
        if (!brush.Pattern || brush.Pattern->Pixels.empty()) {
            SetColor(cr_, brush.Color);
            return true;
        }
        const MfDib& d = *brush.Pattern;
        // A colour pattern uses the DIB's pixels directly; the brush's shared pointer keeps them
        // alive while the source is in use.
        if (!brush.Monochrome) {
            PatternGuard p{PatternOf(d.Pixels.data(), d.Width, d.Height)};
            cairo_pattern_set_extend(p.p, CAIRO_EXTEND_REPEAT);
            cairo_pattern_set_filter(p.p, CAIRO_FILTER_NEAREST);
            cairo_set_source(cr_, p.p);
            return true;
        }
        // A two-colour pattern paints its black with the text colour and its white with the background colour.
        cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, d.Width, d.Height);
        if (cairo_surface_status(tile) == CAIRO_STATUS_SUCCESS) {
            // Flushing before writing and marking the surface dirty afterwards is the order cairo
            // requires for direct pixel access.
            cairo_surface_flush(tile);
            unsigned char* data = cairo_image_surface_get_data(tile);
            const int stride = cairo_image_surface_get_stride(tile);
            for (int y = 0; y < d.Height; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
                for (int x = 0; x < d.Width; ++x) {
                    const std::uint32_t v = d.Pixels[static_cast<std::size_t>(y) * d.Width + x];
                    row[x] = (v & 0xFFFFFF) == 0 ? Argb(dc_.TextColor) : Argb(dc_.BkColor);
                }
            }
            cairo_surface_mark_dirty(tile);
        }
        cairo_pattern_t* q = cairo_pattern_create_for_surface(tile);
        // The pattern keeps its own reference to the surface, so the surface can be released here.
        cairo_surface_destroy(tile);
        cairo_pattern_set_extend(q, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(q, CAIRO_FILTER_NEAREST);
        cairo_set_source(cr_, q);
        cairo_pattern_destroy(q);
        return true;
    }
    default:
        // Any other style, including 1, sets no source; callers use false to skip painting.
        return false;  // hollow
    }
}

bool TMetafilePlayer::SetPenSource() {
    const MfPen& pen = dc_.Pen;
    // The low four bits of the style hold the pen type, and 5 draws nothing.
    const unsigned type = pen.Style & 0xF;
    if (type == 5) return false;
    SetColor(cr_, pen.Color);
    const double scale = DeviceScale();
    double width = pen.Width * scale;
    // A pen under 1.5 device pixels wide is cosmetic: it is drawn at least 1 pixel wide, with flat
    // caps and mitred joins whatever its style says. The upper bound comes from the player's
    // width_ and height_.
    const bool cosmetic = width < 1.5;
    width = std::clamp(width, 1.0, 2.0 * (width_ + height_) + 2);
    cairo_set_line_width(cr_, width);
    const unsigned cap = pen.Style & 0xF00;
    const unsigned join = pen.Style & 0xF000;
    cairo_set_line_cap(cr_, cap == 0x100 ? CAIRO_LINE_CAP_SQUARE : cap == 0x200 ? CAIRO_LINE_CAP_BUTT : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr_, join == 0x1000 ? CAIRO_LINE_JOIN_BEVEL : join == 0x2000 ? CAIRO_LINE_JOIN_MITER : CAIRO_LINE_JOIN_ROUND);
    if (cosmetic) {
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    }
    cairo_set_miter_limit(cr_, std::clamp(dc_.MiterLimit, 1.0, 100.0));
    std::vector<double> dashes;
    // Dashes are measured in pen widths for a geometric pen and in device pixels for a cosmetic
    // one. Type 1 at width 3 gives {54, 18}. User dashes (type 7) are converted to device units
    // and then to this unit, with at least one unit each.
    const double unit = cosmetic ? 1 : width;
    switch (type) {
    case 1: dashes = {18, 6}; break;
    case 2: dashes = {3, 3}; break;
    case 3: dashes = {9, 6, 3, 6}; break;
    case 4: dashes = {9, 3, 3, 3, 3, 3}; break;
    case 7:
        for (double d : pen.Dashes) dashes.push_back(std::max(d * scale / unit, 1.0));
        break;
    case 8: dashes = {1, 1}; break;
    default: break;
    }
    if (dashes.size() > 16) dashes.resize(16);
    double period = 0;
    for (double& d : dashes) {
        d *= unit;
        period += d;
    }
    // Very fine dashes along long lines would take unbounded work: such pens draw solid.
    if (!dashes.empty() && period >= 2) cairo_set_dash(cr_, dashes.data(), static_cast<int>(dashes.size()), 0);
    else cairo_set_dash(cr_, nullptr, 0, 0);
    return true;
}

} // namespace quorvix
