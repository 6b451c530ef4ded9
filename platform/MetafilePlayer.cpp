// The player's device state: construction, the page and world mapping, the state stack, the
// work budget and clipping.
#include "MetafilePlayer.h"

#include <algorithm>
#include <cmath>

#include "MetafileCairo.h"

namespace quorvix {

using namespace metafile;

// Creates the owned cairo context on the surface and then sets the defaults that DcState leaves
// open. UpdateTransform runs last, so full_ is valid before any record is played. The destructor
// frees cr_ and any recorded path.
TMetafilePlayer::TMetafilePlayer(cairo_surface_t* surface, const cairo_matrix_t& device, double devicePerInchX,
                                 double devicePerInchY)
    : surface_(surface), cr_(cairo_create(surface)), device_(device), devicePerInchX_(devicePerInchX),
      devicePerInchY_(devicePerInchY) {
    // DcState gives World no initializer, and UpdateTransform multiplies it into full_, so it must
    // be set to identity first.
    cairo_matrix_init_identity(&dc_.World);
    // With antialiasing off, fills and strokes cover whole pixels or none.
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    width_ = cairo_image_surface_get_width(surface);
    height_ = cairo_image_surface_get_height(surface);
    // The product is taken in double, so a large surface cannot overflow int. This area caps each
    // Charge and sets the price of clipping.
    surfaceArea_ = static_cast<double>(width_) * height_;
    dc_.Brush.Style = 0;
    dc_.Brush.Color = 0xFFFFFF;
    dc_.Font.Face = "Arial";
    // MapMode starts at 1, which takes the default branch with scale 1 and zero origins, so full_
    // starts equal to World times device_.
    UpdateTransform();
}

TMetafilePlayer::~TMetafilePlayer() {
    if (path_) cairo_path_destroy(path_);
    cairo_destroy(cr_);
}

// ---- mapping ----

void TMetafilePlayer::UpdateTransform() {
    // full_ is built as World, then the page mapping, then device_. cairo_matrix_multiply applies
    // its first operand first, so a logical point goes through World before the window-to-viewport
    // step.
    const Mapping& win = dc_.Window;
    const Mapping& vp = dc_.Viewport;
    double sx = 1;
    double sy = 1;
    switch (dc_.MapMode) {
    case 2: case 3: case 4: case 5: case 6: {
        static constexpr double kUnitsPerInch[] = {254, 2540, 100, 1000, 1440};
        // MapMode is limited to 2..6 here, so the index stays within the five entries. For
        // example, mode 4 at 96 device units per inch gives sx = 0.96 and sy = -0.96, so logical y
        // points up.
        const double u = kUnitsPerInch[dc_.MapMode - 2];
        sx = devicePerInchX_ / u;
        sy = -devicePerInchY_ / u;
        break;
    }
    case 7: case 8:
        // Scales are the viewport extent over the window extent: viewport 200 over window 100
        // gives 2. In mode 7 both axes take the smaller magnitude and keep their own sign, so sx =
        // 2 and sy = -0.5 become 0.5 and -0.5.
        sx = vp.Ext.X / win.Ext.X;
        sy = vp.Ext.Y / win.Ext.Y;
        if (dc_.MapMode == 7) {
            const double m = std::min(std::fabs(sx), std::fabs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    default: break;
    }
    // Huge or tiny extents can overflow to infinity or give NaN. Both axes then fall back to a
    // scale of 1 rather than poison full_.
    if (!std::isfinite(sx) || !std::isfinite(sy)) sx = sy = 1;
    cairo_matrix_t page;
    // Window origin maps to viewport origin. With window origin x 100, viewport origin 0 and sx 2,
    // logical 100 goes to 0 and 150 goes to 100.
    cairo_matrix_init(&page, sx, 0, 0, sy, vp.Org.X - win.Org.X * sx, vp.Org.Y - win.Org.Y * sy);
    cairo_matrix_t pageDevice;
    cairo_matrix_multiply(&pageDevice, &page, &device_);
    cairo_matrix_multiply(&full_, &dc_.World, &pageDevice);
}

MfPoint TMetafilePlayer::ToDevice(double x, double y) const {
    cairo_matrix_transform_point(&full_, &x, &y);
    return {Clamp(x), Clamp(y)};
}

// Device-unit rectangles bypass World and the page mapping and pass only through device_. Both
// branches clamp.
MfRect TMetafilePlayer::ToSurface(const MfRect& r, bool deviceUnits) const {
    if (!deviceUnits) {
        const MfPoint a = ToDevice(r.Left, r.Top), b = ToDevice(r.Right, r.Bottom);
        return {a.X, a.Y, b.X, b.Y};
    }
    double x1 = r.Left, y1 = r.Top, x2 = r.Right, y2 = r.Bottom;
    cairo_matrix_transform_point(&device_, &x1, &y1);
    cairo_matrix_transform_point(&device_, &x2, &y2);
    return {Clamp(x1), Clamp(y1), Clamp(x2), Clamp(y2)};
}

double TMetafilePlayer::DeviceScale() const {
    // Takes the square root of |det|: xx 2 and yy -8 give det -16, so the scale is 4. A non-finite
    // value becomes 0, which drops the pen term from ClippedArea's margin.
    const double det = std::fabs(full_.xx * full_.yy - full_.xy * full_.yx);
    return std::isfinite(det) ? std::sqrt(det) : 0;
}

// Shapes given by a bounding box cover its left and top edges but not its right and bottom
// ones: the box is drawn one device pixel narrower and lower, so that a one-pixel outline lies
// on the first and last pixels inside it and a fill without outline stops one pixel short.
MfRect TMetafilePlayer::InnerBox(const MfRect& r) const {
    // This works only for axis-aligned, non-degenerate transforms; rotation, shear or a zero scale
    // returns r unchanged.
    if (full_.xy != 0 || full_.yx != 0 || full_.xx == 0 || full_.yy == 0) return r;
    MfRect b = r;
    // The edge that lies further right on the device moves by one device pixel. With xx 2 and a
    // box from 0 to 10, Right becomes 9.5; with xx -2, Left moves from 0 to 0.5.
    double& right = (r.Right - r.Left) * full_.xx >= 0 ? b.Right : b.Left;
    right -= 1 / full_.xx;
    double& bottom = (r.Bottom - r.Top) * full_.yy >= 0 ? b.Bottom : b.Top;
    bottom -= 1 / full_.yy;
    return b;
}

void TMetafilePlayer::SetMapMode(int mode) {
    // Rejecting modes outside 1..8 keeps the kUnitsPerInch index in range.
    if (mode < 1 || mode > 8) return;
    dc_.MapMode = mode;
    UpdateTransform();
}

void TMetafilePlayer::SetOrigin(MfSpace space, double x, double y) {
    MappingOf(space).Org = {x, y};
    UpdateTransform();
}

void TMetafilePlayer::SetExtent(MfSpace space, double x, double y) {
    if (x == 0 || y == 0) return;
    MappingOf(space).Ext = {x, y};
    UpdateTransform();
}

void TMetafilePlayer::OffsetOrigin(MfSpace space, double dx, double dy) {
    const MfPoint org = MappingOf(space).Org;
    SetOrigin(space, org.X + dx, org.Y + dy);
}

void TMetafilePlayer::ScaleExtent(MfSpace space, double xNum, double xDen, double yNum, double yDen) {
    if (xDen == 0 || yDen == 0) return;
    const MfPoint ext = MappingOf(space).Ext;
    // Extent 100 with xNum 3 and xDen 2 becomes 150. A zero numerator produces a zero extent,
    // which SetExtent drops.
    SetExtent(space, ext.X * xNum / xDen, ext.Y * yNum / yDen);
}

void TMetafilePlayer::ModifyWorldTransform(const double xf[6], int mode) {
    // A single non-finite element, or one beyond 1e9, discards the whole record.
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(xf[i]) || std::fabs(xf[i]) > 1e9) return;
    cairo_matrix_t m;
    cairo_matrix_init(&m, xf[0], xf[1], xf[2], xf[3], xf[4], xf[5]);
    cairo_matrix_t r;
    switch (mode) {
    case 1: cairo_matrix_init_identity(&dc_.World); break;
    // Mode 2 applies m before the old World and mode 3 applies it after. Unknown modes return
    // without recomputing.
    case 2: cairo_matrix_multiply(&r, &m, &dc_.World); dc_.World = r; break;
    case 3: cairo_matrix_multiply(&r, &dc_.World, &m); dc_.World = r; break;
    case 4: dc_.World = m; break;
    default: return;
    }
    UpdateTransform();
}

// ---- state stack ----

void TMetafilePlayer::SaveDC() {
    // At the limit both pushes are skipped, so saved_ and cairo's save stack stay the same depth,
    // which RestoreDC relies on.
    if (saved_.size() >= kMaxSavedStates) return;
    saved_.push_back(dc_);
    cairo_save(cr_);
}

void TMetafilePlayer::RestoreDC(int relative) {
    // Negative: that many states back; positive: the state of that depth.
    std::size_t pops = 0;
    // With 3 saved states, -1 pops 1 and restores saved_[2], while 2 pops 3 - 2 + 1 = 2 and
    // restores saved_[1]. Zero, or a depth beyond the stack, restores nothing.
    if (relative < 0) pops = static_cast<std::size_t>(-static_cast<long>(relative));
    else if (relative > 0 && static_cast<std::size_t>(relative) <= saved_.size()) pops = saved_.size() - relative + 1;
    if (pops == 0 || pops > saved_.size()) return;
    // Each saved entry had one cairo_save, so popping the same count brings back the clip that
    // belonged to that state.
    for (std::size_t i = 0; i < pops; ++i) cairo_restore(cr_);
    dc_ = saved_[saved_.size() - pops];
    saved_.resize(saved_.size() - pops);
    UpdateTransform();
}

// ---- work budget ----

void TMetafilePlayer::Charge(double area) { work_ += 64 + std::min(area, surfaceArea_); }

// Estimates the pixels a draw touches, from the path's extents in cr_'s current coordinates, which
// are the surface pixels the path was built in. A result of 0 means the figure is off the surface,
// and Finish then paints nothing.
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
    // For extents 10..20 on both axes with a margin of 2, the box is 8..22, giving (14 + 2) × (14
    // + 2) = 256.
    return x2 > x1 && y2 > y1 ? (x2 - x1 + 2) * (y2 - y1 + 2) : 0;
}

// ---- clipping ----

void TMetafilePlayer::ClipRegion(const MfRegion& region, bool deviceUnits, bool exclude) {
    // The region becomes one path, and cairo_clip intersects it with the current clip and clears
    // the path. In exclude mode, a rectangle covering the whole coordinate range with the even-odd
    // rule leaves the region as a hole.
    cairo_new_path(cr_);
    if (exclude) {
        cairo_rectangle(cr_, -kCoordinateLimit, -kCoordinateLimit, 2 * kCoordinateLimit, 2 * kCoordinateLimit);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    } else {
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    }
    // Rectangles are added with one winding so that overlapping ones do not cancel.
    for (const MfRect& r : region) {
        const MfRect s = ToSurface(r, deviceUnits);
        AddRectangle(cr_, {s.Left, s.Top}, {s.Right, s.Bottom});
    }
    // A clip costs a quarter of the surface plus 16 per rectangle, whatever the rectangles' sizes.
    Charge(surfaceArea_ / 4 + static_cast<double>(region.size()) * 16);
    cairo_clip(cr_);
}

void TMetafilePlayer::IntersectClipRect(const MfRect& r) { ClipRegion(MfRegion{r}, false, false); }

void TMetafilePlayer::ExcludeClipRect(const MfRect& r) { ClipRegion(MfRegion{r}, false, true); }

void TMetafilePlayer::SelectClipRegion(const MfRegion* region, int mode, bool deviceUnits) {
    // Modes 5 and 2 reset the clip first, so a null region there clears clipping entirely. Mode 3,
    // unknown modes, and a null region with mode 1 or 4 change nothing.
    if (mode == 5 || mode == 2) {
        cairo_reset_clip(cr_);
        if (region) ClipRegion(*region, deviceUnits, false);
    } else if (region && mode == 1) {
        ClipRegion(*region, deviceUnits, false);
    } else if (region && mode == 4) {
        ClipRegion(*region, deviceUnits, true);
    }
}

} // namespace quorvix
