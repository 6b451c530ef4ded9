#include "MetafilePlayer.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "Bitmap.h"
#include "BmpCodec.h"
#include "ByteOrder.h"
#include "PictureSize.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

// Device coordinates are kept within cairo's fixed-point range.
constexpr double kCoordinateLimit = 1 << 21;

double Clamp(double v) {
    if (!std::isfinite(v)) return 0;
    return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

void SetColor(cairo_t* cr, std::uint32_t c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

std::uint32_t Argb(std::uint32_t colorref) {
    return 0xFF000000u | ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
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
    static Release release;
}

// Eight-by-eight hatch patterns, one byte a row, bit 7 the left pixel.
constexpr std::uint8_t kHatches[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal
    {0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

// A cairo surface over pixels owned elsewhere, released with the pattern that uses it.
cairo_pattern_t* PatternOf(const std::uint32_t* pixels, int w, int h) {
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

} // namespace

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

std::shared_ptr<MfDib> DecodeMetafileDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits) {
    if (info.size() < 12) return nullptr;
    std::vector<std::uint8_t> packed(info.begin(), info.end());
    packed.insert(packed.end(), bits.begin(), bits.end());
    TBitmap bitmap;
    try {
        ReadDib(packed, bitmap, false);
    } catch (const Exception&) {
        return nullptr;
    }
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (w <= 0 || h <= 0 || !PictureSizeAllowed(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), packed.size()))
        return nullptr;
    auto dib = std::make_shared<MfDib>();
    dib->Width = w;
    dib->Height = h;
    dib->BottomUp = GetU32LE(info, 0) == 12 || info.size() < 12 || GetI32LE(info, 8) >= 0;
    dib->Pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        bitmap.ReadRowBGR(y, 0, w, bgr.data());
        std::uint32_t* row = dib->Pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x)
            row[x] = 0xFF000000u | (std::uint32_t{bgr[3 * x + 2]} << 16) | (std::uint32_t{bgr[3 * x + 1]} << 8) | bgr[3 * x];
    }
    return dib;
}

TMetafilePlayer::TMetafilePlayer(cairo_surface_t* surface, const cairo_matrix_t& device, double devicePerInchX,
                                 double devicePerInchY)
    : surface_(surface), cr_(cairo_create(surface)), device_(device), devicePerInchX_(devicePerInchX),
      devicePerInchY_(devicePerInchY) {
    cairo_matrix_init_identity(&dc_.World);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    width_ = cairo_image_surface_get_width(surface);
    height_ = cairo_image_surface_get_height(surface);
    surfaceArea_ = static_cast<double>(width_) * height_;
    dc_.Brush.Style = 0;
    dc_.Brush.Color = 0xFFFFFF;
    dc_.Font.Face = "Arial";
    UpdateTransform();
}

TMetafilePlayer::~TMetafilePlayer() {
    if (path_) cairo_path_destroy(path_);
    cairo_destroy(cr_);
}

// ---- object table ----

void TMetafilePlayer::SetTableSize(std::size_t size) {
    table_.assign(size, Object{});
    used_.assign(size, false);
}

bool TMetafilePlayer::PutObject(long index, Object obj) {
    std::size_t i = 0;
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
    return index < table_.size() && used_[index] ? &table_[index] : nullptr;
}

void TMetafilePlayer::SelectObject(std::size_t index) {
    const Object* o = GetObject(index);
    if (!o) return;
    switch (o->Type) {
    case Object::Kind::Pen: dc_.Pen = o->Pen; break;
    case Object::Kind::Brush: dc_.Brush = o->Brush; break;
    case Object::Kind::Font: dc_.Font = o->Font; break;
    case Object::Kind::Region: SelectClipRegion(&o->Region, 5, false); break;
    default: break;
    }
}

void TMetafilePlayer::SelectStock(std::uint32_t stock) {
    static constexpr std::uint32_t kGreys[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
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
    if (index < table_.size()) {
        table_[index] = Object{};
        used_[index] = false;
    }
}

// ---- mapping ----

void TMetafilePlayer::UpdateTransform() {
    double sx = 1;
    double sy = 1;
    switch (dc_.MapMode) {
    case 2: case 3: case 4: case 5: case 6: {
        static constexpr double kUnitsPerInch[] = {254, 2540, 100, 1000, 1440};
        const double u = kUnitsPerInch[dc_.MapMode - 2];
        sx = devicePerInchX_ / u;
        sy = -devicePerInchY_ / u;
        break;
    }
    case 7: case 8:
        sx = dc_.VpExtX / dc_.WinExtX;
        sy = dc_.VpExtY / dc_.WinExtY;
        if (dc_.MapMode == 7) {
            const double m = std::min(std::fabs(sx), std::fabs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    default: break;
    }
    if (!std::isfinite(sx) || !std::isfinite(sy)) sx = sy = 1;
    cairo_matrix_t page;
    cairo_matrix_init(&page, sx, 0, 0, sy, dc_.VpOrgX - dc_.WinOrgX * sx, dc_.VpOrgY - dc_.WinOrgY * sy);
    cairo_matrix_t pageDevice;
    cairo_matrix_multiply(&pageDevice, &page, &device_);
    cairo_matrix_multiply(&full_, &dc_.World, &pageDevice);
}

MfPoint TMetafilePlayer::ToDevice(double x, double y) const {
    cairo_matrix_transform_point(&full_, &x, &y);
    return {Clamp(x), Clamp(y)};
}

double TMetafilePlayer::DeviceScale() const {
    const double det = std::fabs(full_.xx * full_.yy - full_.xy * full_.yx);
    return std::isfinite(det) ? std::sqrt(det) : 0;
}

// Shapes given by a bounding box cover its left and top edges but not its right and bottom
// ones: the box is drawn one device pixel narrower and lower, so that a one-pixel outline lies
// on the first and last pixels inside it and a fill without outline stops one pixel short.
MfRect TMetafilePlayer::InnerBox(const MfRect& r) const {
    if (full_.xy != 0 || full_.yx != 0 || full_.xx == 0 || full_.yy == 0) return r;
    MfRect b = r;
    double& right = (r.Right - r.Left) * full_.xx >= 0 ? b.Right : b.Left;
    right -= 1 / full_.xx;
    double& bottom = (r.Bottom - r.Top) * full_.yy >= 0 ? b.Bottom : b.Top;
    bottom -= 1 / full_.yy;
    return b;
}

void TMetafilePlayer::SetMapMode(int mode) {
    if (mode < 1 || mode > 8) return;
    dc_.MapMode = mode;
    UpdateTransform();
}

void TMetafilePlayer::SetWindowOrg(double x, double y) {
    dc_.WinOrgX = x;
    dc_.WinOrgY = y;
    UpdateTransform();
}

void TMetafilePlayer::SetWindowExt(double x, double y) {
    if (x == 0 || y == 0) return;
    dc_.WinExtX = x;
    dc_.WinExtY = y;
    UpdateTransform();
}

void TMetafilePlayer::SetViewportOrg(double x, double y) {
    dc_.VpOrgX = x;
    dc_.VpOrgY = y;
    UpdateTransform();
}

void TMetafilePlayer::SetViewportExt(double x, double y) {
    if (x == 0 || y == 0) return;
    dc_.VpExtX = x;
    dc_.VpExtY = y;
    UpdateTransform();
}

void TMetafilePlayer::OffsetWindowOrg(double dx, double dy) { SetWindowOrg(dc_.WinOrgX + dx, dc_.WinOrgY + dy); }
void TMetafilePlayer::OffsetViewportOrg(double dx, double dy) { SetViewportOrg(dc_.VpOrgX + dx, dc_.VpOrgY + dy); }

void TMetafilePlayer::ScaleWindowExt(double xNum, double xDen, double yNum, double yDen) {
    if (xDen == 0 || yDen == 0) return;
    SetWindowExt(dc_.WinExtX * xNum / xDen, dc_.WinExtY * yNum / yDen);
}

void TMetafilePlayer::ScaleViewportExt(double xNum, double xDen, double yNum, double yDen) {
    if (xDen == 0 || yDen == 0) return;
    SetViewportExt(dc_.VpExtX * xNum / xDen, dc_.VpExtY * yNum / yDen);
}

void TMetafilePlayer::ModifyWorldTransform(const double xf[6], int mode) {
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(xf[i]) || std::fabs(xf[i]) > 1e9) return;
    cairo_matrix_t m;
    cairo_matrix_init(&m, xf[0], xf[1], xf[2], xf[3], xf[4], xf[5]);
    cairo_matrix_t r;
    switch (mode) {
    case 1: cairo_matrix_init_identity(&dc_.World); break;
    case 2: cairo_matrix_multiply(&r, &m, &dc_.World); dc_.World = r; break;
    case 3: cairo_matrix_multiply(&r, &dc_.World, &m); dc_.World = r; break;
    case 4: dc_.World = m; break;
    default: return;
    }
    UpdateTransform();
}

// ---- state stack ----

void TMetafilePlayer::SaveDC() {
    if (saved_.size() >= kMaxSavedStates) return;
    saved_.push_back(dc_);
    cairo_save(cr_);
}

void TMetafilePlayer::RestoreDC(int relative) {
    // Negative: that many states back; positive: the state of that depth.
    std::size_t pops = 0;
    if (relative < 0) pops = static_cast<std::size_t>(-static_cast<long>(relative));
    else if (relative > 0 && static_cast<std::size_t>(relative) <= saved_.size()) pops = saved_.size() - relative + 1;
    if (pops == 0 || pops > saved_.size()) return;
    for (std::size_t i = 0; i < pops; ++i) cairo_restore(cr_);
    dc_ = saved_[saved_.size() - pops];
    saved_.resize(saved_.size() - pops);
    UpdateTransform();
}

// ---- work budget ----

void TMetafilePlayer::Charge(double area) { work_ += 64 + std::min(area, surfaceArea_); }

double TMetafilePlayer::ClippedArea() {
    double x1, y1, x2, y2;
    cairo_path_extents(cr_, &x1, &y1, &x2, &y2);
    // Lines have no area of their own: the margin covers a pen of any width that can show.
    const double margin = 2 + std::min(std::fabs(dc_.Pen.Width) * DeviceScale(), 2.0 * (width_ + height_));
    x1 = std::max(x1 - margin, 0.0);
    y1 = std::max(y1 - margin, 0.0);
    x2 += margin;
    y2 += margin;
    x1 = std::max(x1, 0.0);
    y1 = std::max(y1, 0.0);
    x2 = std::min(x2, static_cast<double>(width_));
    y2 = std::min(y2, static_cast<double>(height_));
    return x2 > x1 && y2 > y1 ? (x2 - x1 + 2) * (y2 - y1 + 2) : 0;
}

// ---- clipping ----

void TMetafilePlayer::ClipRegion(const MfRegion& region, bool deviceUnits, bool exclude) {
    cairo_new_path(cr_);
    if (exclude) {
        cairo_rectangle(cr_, -kCoordinateLimit, -kCoordinateLimit, 2 * kCoordinateLimit, 2 * kCoordinateLimit);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    } else {
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    }
    for (const MfRect& r : region) {
        MfPoint a, b;
        if (deviceUnits) {
            double x1 = r.Left, y1 = r.Top, x2 = r.Right, y2 = r.Bottom;
            cairo_matrix_transform_point(&device_, &x1, &y1);
            cairo_matrix_transform_point(&device_, &x2, &y2);
            a = {Clamp(x1), Clamp(y1)};
            b = {Clamp(x2), Clamp(y2)};
        } else {
            a = ToDevice(r.Left, r.Top);
            b = ToDevice(r.Right, r.Bottom);
        }
        // Rectangles are added with one winding so that overlapping ones do not cancel.
        const double l = std::min(a.X, b.X), t = std::min(a.Y, b.Y), rr = std::max(a.X, b.X), bb = std::max(a.Y, b.Y);
        cairo_rectangle(cr_, l, t, rr - l, bb - t);
    }
    Charge(surfaceArea_ / 4 + static_cast<double>(region.size()) * 16);
    cairo_clip(cr_);
}

void TMetafilePlayer::IntersectClipRect(const MfRect& r) {
    MfRegion one{r};
    ClipRegion(one, false, false);
}

void TMetafilePlayer::ExcludeClipRect(const MfRect& r) {
    MfRegion one{r};
    ClipRegion(one, false, true);
}

void TMetafilePlayer::SelectClipRegion(const MfRegion* region, int mode, bool deviceUnits) {
    if (mode == 5 || mode == 2) {
        cairo_reset_clip(cr_);
        if (region) ClipRegion(*region, deviceUnits, false);
    } else if (region && mode == 1) {
        ClipRegion(*region, deviceUnits, false);
    } else if (region && mode == 4) {
        ClipRegion(*region, deviceUnits, true);
    }
}

// ---- paths ----

void TMetafilePlayer::PathMove(MfPoint p) {
    const MfPoint d = ToDevice(p.X, p.Y);
    cairo_move_to(cr_, d.X, d.Y);
}

void TMetafilePlayer::PathLine(MfPoint p) {
    const MfPoint d = ToDevice(p.X, p.Y);
    if (cairo_has_current_point(cr_)) cairo_line_to(cr_, d.X, d.Y);
    else cairo_move_to(cr_, d.X, d.Y);
}

void TMetafilePlayer::PathCurve(MfPoint a, MfPoint b, MfPoint c) {
    const MfPoint da = ToDevice(a.X, a.Y), db = ToDevice(b.X, b.Y), dc = ToDevice(c.X, c.Y);
    if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, da.X, da.Y);
    cairo_curve_to(cr_, da.X, da.Y, db.X, db.Y, dc.X, dc.Y);
}

void TMetafilePlayer::AppendPoly(std::span<const MfPoint> pts, bool close) {
    if (pts.empty()) return;
    PathMove(pts[0]);
    for (std::size_t i = 1; i < pts.size(); ++i) PathLine(pts[i]);
    if (close) cairo_close_path(cr_);
}

// An elliptical arc from angle a0 over sweep (radians, counter-clockwise on screen for a
// positive sweep), as cubic Béziers in logical units.
void TMetafilePlayer::AppendEllipseArc(double cx, double cy, double rx, double ry, double a0, double sweep,
                                       bool moveFirst) {
    const int segments = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2))), 1, 4);
    const double step = sweep / segments;
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    auto at = [&](double a) { return MfPoint{cx + rx * std::cos(a), cy - ry * std::sin(a)}; };
    if (moveFirst) PathMove(at(a0));
    else PathLine(at(a0));
    for (int i = 0; i < segments; ++i) {
        const double s = a0 + i * step, e = s + step;
        const MfPoint p0 = at(s), p3 = at(e);
        const MfPoint p1{p0.X - k * rx * std::sin(s), p0.Y - k * ry * std::cos(s)};
        const MfPoint p2{p3.X + k * rx * std::sin(e), p3.Y + k * ry * std::cos(e)};
        PathCurve(p1, p2, p3);
    }
}

// ---- drawing ----

bool TMetafilePlayer::SetBrushSource(const MfBrush& brush) {
    switch (brush.Style) {
    case 0:
        SetColor(cr_, brush.Color);
        return true;
    case 2: {
        if (brush.Hatch > 5) {
            SetColor(cr_, brush.Color);
            return true;
        }
        static thread_local std::uint32_t tile[64];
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
        cairo_surface_destroy(tile);
        cairo_pattern_set_extend(q, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(q, CAIRO_FILTER_NEAREST);
        cairo_set_source(cr_, q);
        cairo_pattern_destroy(q);
        return true;
    }
    default:
        return false;  // hollow
    }
}

bool TMetafilePlayer::SetPenSource() {
    const MfPen& pen = dc_.Pen;
    const unsigned type = pen.Style & 0xF;
    if (type == 5) return false;
    SetColor(cr_, pen.Color);
    const double scale = DeviceScale();
    double width = pen.Width * scale;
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

void TMetafilePlayer::Finish(bool fill, bool stroke) {
    if (inPath_) return;
    const double area = ClippedArea();
    if (area > 0) {
        Charge(area);
        if (fill && SetBrushSource(dc_.Brush)) {
            cairo_set_fill_rule(cr_, dc_.PolyFillMode == 2 ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
            cairo_fill_preserve(cr_);
        }
        if (stroke && SetPenSource()) {
            // Pixel centres lie half a unit inside their squares: odd widths are drawn shifted
            // so that a one-pixel line covers exactly one row or column.
            const double w = cairo_get_line_width(cr_);
            if (std::fmod(std::round(w), 2.0) == 1.0) {
                cairo_path_t* p = cairo_copy_path(cr_);
                cairo_new_path(cr_);
                cairo_translate(cr_, 0.5, 0.5);
                cairo_append_path(cr_, p);
                cairo_identity_matrix(cr_);
                cairo_path_destroy(p);
            }
            if (dc_.BkMode == 2 && (dc_.Pen.Style & 0xF) >= 1 && (dc_.Pen.Style & 0xF) <= 4) {
                // Gaps of a styled pen show the background colour on an opaque background.
                cairo_save(cr_);
                cairo_set_dash(cr_, nullptr, 0, 0);
                SetColor(cr_, dc_.BkColor);
                cairo_stroke_preserve(cr_);
                cairo_restore(cr_);
            }
            cairo_stroke_preserve(cr_);
            cairo_set_dash(cr_, nullptr, 0, 0);
        }
    }
    cairo_new_path(cr_);
}

void TMetafilePlayer::MoveTo(double x, double y) {
    dc_.Current = {x, y};
    if (inPath_) PathMove(dc_.Current);
}

void TMetafilePlayer::LineTo(double x, double y) {
    if (!inPath_) {
        cairo_new_path(cr_);
        PathMove(dc_.Current);
    } else if (!cairo_has_current_point(cr_)) {
        PathMove(dc_.Current);
    }
    PathLine({x, y});
    dc_.Current = {x, y};
    Finish(false, true);
}

void TMetafilePlayer::Polyline(std::span<const MfPoint> pts) {
    if (pts.size() < 2) return;
    if (!inPath_) cairo_new_path(cr_);
    AppendPoly(pts, false);
    Finish(false, true);
}

void TMetafilePlayer::PolylineTo(std::span<const MfPoint> pts) {
    if (pts.empty()) return;
    if (!inPath_ || !cairo_has_current_point(cr_)) {
        if (!inPath_) cairo_new_path(cr_);
        PathMove(dc_.Current);
    }
    for (const MfPoint& p : pts) PathLine(p);
    dc_.Current = pts.back();
    Finish(false, true);
}

void TMetafilePlayer::PolyBezier(std::span<const MfPoint> pts) {
    if (pts.size() < 4) return;
    if (!inPath_) cairo_new_path(cr_);
    PathMove(pts[0]);
    for (std::size_t i = 1; i + 2 < pts.size(); i += 3) PathCurve(pts[i], pts[i + 1], pts[i + 2]);
    Finish(false, true);
}

void TMetafilePlayer::PolyBezierTo(std::span<const MfPoint> pts) {
    if (pts.size() < 3) return;
    if (!inPath_ || !cairo_has_current_point(cr_)) {
        if (!inPath_) cairo_new_path(cr_);
        PathMove(dc_.Current);
    }
    std::size_t i = 0;
    for (; i + 2 < pts.size(); i += 3) PathCurve(pts[i], pts[i + 1], pts[i + 2]);
    dc_.Current = pts[i - 1];
    Finish(false, true);
}

void TMetafilePlayer::Polygon(std::span<const MfPoint> pts) {
    if (pts.size() < 2) return;
    if (!inPath_) cairo_new_path(cr_);
    AppendPoly(pts, true);
    Finish(true, true);
}

void TMetafilePlayer::PolyPolygon(std::span<const MfPoint> pts, std::span<const std::uint32_t> counts) {
    if (!inPath_) cairo_new_path(cr_);
    std::size_t at = 0;
    for (std::uint32_t n : counts) {
        if (n > pts.size() - at) break;
        AppendPoly(pts.subspan(at, n), true);
        at += n;
    }
    Finish(true, true);
}

void TMetafilePlayer::PolyPolyline(std::span<const MfPoint> pts, std::span<const std::uint32_t> counts) {
    if (!inPath_) cairo_new_path(cr_);
    std::size_t at = 0;
    for (std::uint32_t n : counts) {
        if (n > pts.size() - at) break;
        AppendPoly(pts.subspan(at, n), false);
        at += n;
    }
    Finish(false, true);
}

void TMetafilePlayer::Rectangle(const MfRect& box) {
    const MfRect r = InnerBox(box);
    const MfPoint pts[4] = {{r.Left, r.Top}, {r.Right, r.Top}, {r.Right, r.Bottom}, {r.Left, r.Bottom}};
    if (!inPath_) cairo_new_path(cr_);
    AppendPoly(pts, true);
    Finish(true, true);
}

void TMetafilePlayer::RoundRect(const MfRect& box, double w, double h) {
    const MfRect r = InnerBox(box);
    const double l = std::min(r.Left, r.Right), rr = std::max(r.Left, r.Right);
    const double t = std::min(r.Top, r.Bottom), b = std::max(r.Top, r.Bottom);
    const double rx = std::min(std::fabs(w) / 2, (rr - l) / 2), ry = std::min(std::fabs(h) / 2, (b - t) / 2);
    if (!inPath_) cairo_new_path(cr_);
    const double pi = std::numbers::pi;
    AppendEllipseArc(rr - rx, t + ry, rx, ry, 0, pi / 2, true);
    AppendEllipseArc(l + rx, t + ry, rx, ry, pi / 2, pi / 2, false);
    AppendEllipseArc(l + rx, b - ry, rx, ry, pi, pi / 2, false);
    AppendEllipseArc(rr - rx, b - ry, rx, ry, 3 * pi / 2, pi / 2, false);
    cairo_close_path(cr_);
    Finish(true, true);
}

void TMetafilePlayer::Ellipse(const MfRect& box) {
    const MfRect r = InnerBox(box);
    if (!inPath_) cairo_new_path(cr_);
    AppendEllipseArc((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2, std::fabs(r.Right - r.Left) / 2,
                     std::fabs(r.Bottom - r.Top) / 2, 0, 2 * std::numbers::pi, true);
    cairo_close_path(cr_);
    Finish(true, true);
}

void TMetafilePlayer::Arc(ArcKind kind, const MfRect& outer, MfPoint start, MfPoint end) {
    const MfRect box = InnerBox(outer);
    const double cx = (box.Left + box.Right) / 2, cy = (box.Top + box.Bottom) / 2;
    const double rx = std::fabs(box.Right - box.Left) / 2, ry = std::fabs(box.Bottom - box.Top) / 2;
    // Angles on screen (y down), counter-clockwise positive.
    const double a0 = std::atan2(-(start.Y - cy) * (rx > 0 ? rx : 1), (start.X - cx) * (ry > 0 ? ry : 1));
    const double a1 = std::atan2(-(end.Y - cy) * (rx > 0 ? rx : 1), (end.X - cx) * (ry > 0 ? ry : 1));
    double sweep = a1 - a0;
    const bool ccw = dc_.ArcDirection != 2;
    // The logical y axis may point up: directions follow the device.
    const bool flipped = full_.xx * full_.yy - full_.xy * full_.yx < 0;
    if (ccw != flipped) {
        if (sweep <= 0) sweep += 2 * std::numbers::pi;
    } else {
        if (sweep >= 0) sweep -= 2 * std::numbers::pi;
    }
    if (!inPath_) cairo_new_path(cr_);
    if (kind == ArcKind::Pie) PathMove({cx, cy});
    const bool move = kind == ArcKind::Arc || kind == ArcKind::Chord;
    if (kind == ArcKind::ArcTo && !cairo_has_current_point(cr_)) PathMove(dc_.Current);
    AppendEllipseArc(cx, cy, rx, ry, a0, sweep, move);
    if (kind == ArcKind::ArcTo) dc_.Current = {cx + rx * std::cos(a0 + sweep), cy - ry * std::sin(a0 + sweep)};
    if (kind == ArcKind::Chord || kind == ArcKind::Pie) cairo_close_path(cr_);
    Finish(kind == ArcKind::Chord || kind == ArcKind::Pie, true);
}

void TMetafilePlayer::AngleArc(MfPoint center, double radius, double startDeg, double sweepDeg) {
    if (!std::isfinite(startDeg) || !std::isfinite(sweepDeg)) return;
    sweepDeg = std::clamp(sweepDeg, -360.0, 360.0);
    const double a0 = std::fmod(startDeg, 360.0) * std::numbers::pi / 180;
    if (!inPath_) cairo_new_path(cr_);
    PathMove(dc_.Current);
    AppendEllipseArc(center.X, center.Y, radius, radius, a0, sweepDeg * std::numbers::pi / 180, false);
    const double a1 = a0 + sweepDeg * std::numbers::pi / 180;
    dc_.Current = {center.X + radius * std::cos(a1), center.Y - radius * std::sin(a1)};
    Finish(false, true);
}

void TMetafilePlayer::SetPixel(double x, double y, std::uint32_t color) {
    const MfPoint d = ToDevice(x, y);
    Charge(1);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, std::floor(d.X), std::floor(d.Y), 1, 1);
    SetColor(cr_, color);
    cairo_fill(cr_);
}

void TMetafilePlayer::BeginPath() {
    if (path_) cairo_path_destroy(path_);
    path_ = nullptr;
    inPath_ = true;
    cairo_new_path(cr_);
}

void TMetafilePlayer::EndPath() {
    if (!inPath_) return;
    inPath_ = false;
    if (path_) cairo_path_destroy(path_);
    path_ = cairo_copy_path(cr_);
    cairo_new_path(cr_);
}

void TMetafilePlayer::AbortPath() {
    inPath_ = false;
    if (path_) cairo_path_destroy(path_);
    path_ = nullptr;
    cairo_new_path(cr_);
}

void TMetafilePlayer::CloseFigure() {
    if (inPath_ && cairo_has_current_point(cr_)) cairo_close_path(cr_);
}

void TMetafilePlayer::FillPath() {
    if (inPath_ || !path_) return;
    cairo_new_path(cr_);
    cairo_append_path(cr_, path_);
    cairo_close_path(cr_);
    Finish(true, false);
    AbortPath();
}

void TMetafilePlayer::StrokePath() {
    if (inPath_ || !path_) return;
    cairo_new_path(cr_);
    cairo_append_path(cr_, path_);
    Finish(false, true);
    AbortPath();
}

void TMetafilePlayer::StrokeAndFillPath() {
    if (inPath_ || !path_) return;
    cairo_new_path(cr_);
    cairo_append_path(cr_, path_);
    cairo_close_path(cr_);
    Finish(true, true);
    AbortPath();
}

void TMetafilePlayer::SelectClipPath(int mode) {
    if (inPath_ || !path_) return;
    if (mode == 5) cairo_reset_clip(cr_);
    cairo_new_path(cr_);
    if (mode == 4) {
        cairo_rectangle(cr_, -kCoordinateLimit, -kCoordinateLimit, 2 * kCoordinateLimit, 2 * kCoordinateLimit);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    } else {
        cairo_set_fill_rule(cr_, dc_.PolyFillMode == 2 ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    }
    cairo_append_path(cr_, path_);
    Charge(surfaceArea_ / 4);
    cairo_clip(cr_);
    AbortPath();
}

void TMetafilePlayer::FillRegion(const MfRegion& region, const MfBrush* brush, bool deviceUnits) {
    if (inPath_) return;
    cairo_new_path(cr_);
    for (const MfRect& r : region) {
        MfPoint a, b;
        if (deviceUnits) {
            double x1 = r.Left, y1 = r.Top, x2 = r.Right, y2 = r.Bottom;
            cairo_matrix_transform_point(&device_, &x1, &y1);
            cairo_matrix_transform_point(&device_, &x2, &y2);
            a = {Clamp(x1), Clamp(y1)};
            b = {Clamp(x2), Clamp(y2)};
        } else {
            a = ToDevice(r.Left, r.Top);
            b = ToDevice(r.Right, r.Bottom);
        }
        cairo_rectangle(cr_, std::min(a.X, b.X), std::min(a.Y, b.Y), std::fabs(b.X - a.X), std::fabs(b.Y - a.Y));
    }
    const double area = ClippedArea();
    Charge(area + static_cast<double>(region.size()) * 16);
    if (area > 0 && SetBrushSource(brush ? *brush : dc_.Brush)) {
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr_);
    }
    cairo_new_path(cr_);
}

// ---- text ----

void TMetafilePlayer::TextOut(MfPoint ref, const std::u32string& text, std::span<const double> dx,
                              std::uint32_t options, const MfRect* rect) {
    if (inPath_) return;
    const bool updateCp = dc_.TextAlign & 1;
    if (updateCp) ref = dc_.Current;
    const double sx = std::hypot(full_.xx, full_.yx);
    const double sy = std::hypot(full_.xy, full_.yy);
    cairo_save(cr_);
    cairo_new_path(cr_);
    if (rect) {
        const MfPoint a = ToDevice(rect->Left, rect->Top), b = ToDevice(rect->Right, rect->Bottom);
        cairo_rectangle(cr_, std::min(a.X, b.X), std::min(a.Y, b.Y), std::fabs(b.X - a.X), std::fabs(b.Y - a.Y));
        if (options & 2) {
            Charge(ClippedArea());
            SetColor(cr_, dc_.BkColor);
            cairo_fill_preserve(cr_);
        }
        if (options & 4) cairo_clip(cr_);
        cairo_new_path(cr_);
    }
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
    const double angle = -font.Escapement / 10.0 * std::numbers::pi / 180;
    cairo_translate(cr_, origin.X, origin.Y);
    if (std::isfinite(angle)) cairo_rotate(cr_, angle);
    double x0 = 0;
    switch (dc_.TextAlign & 6) {
    case 2: x0 = -total; break;
    case 6: x0 = -total / 2; break;
    default: break;
    }
    double baseline = fe.ascent;  // top alignment
    switch (dc_.TextAlign & 24) {
    case 8: baseline = -fe.descent; break;
    case 24: baseline = 0; break;
    default: break;
    }
    Charge(std::fabs(total) * (fe.ascent + fe.descent) + static_cast<double>(text.size()) * 64);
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
        if (std::fabs(x) < kCoordinateLimit) {
            cairo_move_to(cr_, x, baseline);
            cairo_show_text(cr_, glyphs[i].c_str());
        }
        x += advance[i];
    }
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
    if (updateCp && sx > 0) dc_.Current.X = ref.X + total / sx * (full_.xx < 0 ? -1 : 1);
}

// ---- bitmaps ----

void TMetafilePlayer::StretchDib(const MfRect& dest, const MfRect& src, const MfDib* dib, std::uint32_t rop) {
    if (inPath_) return;
    const MfPoint a = ToDevice(dest.Left, dest.Top), b = ToDevice(dest.Right, dest.Bottom);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, std::min(a.X, b.X), std::min(a.Y, b.Y), std::fabs(b.X - a.X), std::fabs(b.Y - a.Y));
    const double area = ClippedArea();
    Charge(area);
    if (area <= 0) {
        cairo_new_path(cr_);
        return;
    }
    const std::uint32_t op = (rop >> 16) & 0xFF;
    cairo_save(cr_);
    bool done = true;
    switch (op) {
    case 0x00: SetColor(cr_, 0); break;                 // BLACKNESS
    case 0xFF: SetColor(cr_, 0xFFFFFF); break;          // WHITENESS
    case 0xF0: done = SetBrushSource(dc_.Brush); break;  // PATCOPY
    case 0x55:                                          // DSTINVERT
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
        break;
    case 0xAA: done = false; break;  // destination unchanged
    default: done = false; break;
    }
    if (done) {
        cairo_fill(cr_);
        cairo_restore(cr_);
        return;
    }
    if (!dib || op == 0xAA || src.Right - src.Left == 0 || src.Bottom - src.Top == 0) {
        cairo_restore(cr_);
        cairo_new_path(cr_);
        return;
    }
    // Source operations: copy, and the bitwise ones that black-and-white masks use.
    std::vector<std::uint32_t> inverted;
    const std::uint32_t* pixels = dib->Pixels.data();
    if (op == 0x33 || op == 0x11) {  // NOTSRCCOPY, NOTSRCERASE (approximated)
        inverted.resize(dib->Pixels.size());
        for (std::size_t i = 0; i < inverted.size(); ++i) inverted[i] = dib->Pixels[i] ^ 0x00FFFFFFu;
        pixels = inverted.data();
    }
    switch (op) {
    case 0x88: cairo_set_operator(cr_, CAIRO_OPERATOR_MULTIPLY); break;    // SRCAND
    case 0xEE: cairo_set_operator(cr_, CAIRO_OPERATOR_LIGHTEN); break;     // SRCPAINT
    case 0x66: cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE); break;  // SRCINVERT
    case 0x44: cairo_set_operator(cr_, CAIRO_OPERATOR_MULTIPLY); break;    // SRCERASE (approximated)
    default: break;
    }
    cairo_clip(cr_);
    PatternGuard p{PatternOf(pixels, dib->Width, dib->Height)};
    cairo_pattern_set_filter(p.p, CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(p.p, CAIRO_EXTEND_PAD);
    // Pattern space: DIB pixels; the source rectangle maps onto the destination corners.
    const double scaleX = (b.X - a.X) / (src.Right - src.Left);
    const double scaleY = (b.Y - a.Y) / (src.Bottom - src.Top);
    cairo_matrix_t m;
    cairo_matrix_init(&m, scaleX, 0, 0, scaleY, a.X - src.Left * scaleX, a.Y - src.Top * scaleY);
    if (cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS) {
        cairo_pattern_set_matrix(p.p, &m);
        cairo_set_source(cr_, p.p);
        cairo_paint(cr_);
    }
    cairo_restore(cr_);
    cairo_new_path(cr_);
}

} // namespace quorvix
