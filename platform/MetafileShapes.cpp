// The player's shapes and paths: figures built in device units, drawn with the selected pen
// and brush, or gathered into a path bracket for filling, stroking or clipping.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "MetafileCairo.h"
#include "MetafilePlayer.h"

namespace quorvix {

using namespace metafile;

// ---- path building ----

void TMetafilePlayer::PathMove(MfPoint p) {
    // cr_'s matrix is identity apart from the brief shift in Finish, so path coordinates are
    // surface pixels, clamped by ToDevice.
    const MfPoint d = ToDevice(p.X, p.Y);
    cairo_move_to(cr_, d.X, d.Y);
}

void TMetafilePlayer::PathLine(MfPoint p) {
    const MfPoint d = ToDevice(p.X, p.Y);
    // A line with no current point becomes a move. That lets AppendEllipseArc with moveFirst false
    // begin an empty path.
    if (cairo_has_current_point(cr_)) cairo_line_to(cr_, d.X, d.Y);
    else cairo_move_to(cr_, d.X, d.Y);
}

void TMetafilePlayer::PathCurve(MfPoint a, MfPoint b, MfPoint c) {
    const MfPoint da = ToDevice(a.X, a.Y), db = ToDevice(b.X, b.Y), dc = ToDevice(c.X, c.Y);
    // A curve with no current point starts at its first control point.
    if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, da.X, da.Y);
    cairo_curve_to(cr_, da.X, da.Y, db.X, db.Y, dc.X, dc.Y);
}

void TMetafilePlayer::ContinueFromCurrent() {
    // Inside a bracket with a current point, the figure simply continues. Otherwise it starts at
    // dc_.Current, and outside a bracket the previous path is dropped first.
    if (inPath_ && cairo_has_current_point(cr_)) return;
    if (!inPath_) cairo_new_path(cr_);
    PathMove(dc_.Current);
}

void TMetafilePlayer::AppendPoly(std::span<const MfPoint> pts, bool close) {
    if (pts.empty()) return;
    // Each call opens its own subpath, so the figures of DrawFigures stay separate. An empty span
    // adds nothing.
    PathMove(pts[0]);
    for (std::size_t i = 1; i < pts.size(); ++i) PathLine(pts[i]);
    if (close) cairo_close_path(cr_);
}

// An elliptical arc from angle a0 over sweep (radians, counter-clockwise on screen for a
// positive sweep), as cubic Béziers in logical units.
void TMetafilePlayer::AppendEllipseArc(double cx, double cy, double rx, double ry, double a0, double sweep,
                                       bool moveFirst) {
    // Each Bézier spans at most a quarter turn: a sweep of 3 rad gives ceil(1.91) = 2 segments of
    // 1.5 rad each. A full turn needs 4.
    const int segments = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2))), 1, 4);
    const double step = sweep / segments;
    // This is the tangent handle length for a cubic approximating a circular arc; a quarter turn
    // gives about 0.5523.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    // Subtracting the sine makes a positive angle turn counter-clockwise with y pointing down.
    auto at = [&](double a) { return MfPoint{cx + rx * std::cos(a), cy - ry * std::sin(a)}; };
    if (moveFirst) PathMove(at(a0));
    else PathLine(at(a0));
    for (int i = 0; i < segments; ++i) {
        const double s = a0 + i * step, e = s + step;
        const MfPoint p0 = at(s), p3 = at(e);
        // The handles follow the tangent (-rx sin a, -ry cos a), forward from the start point and
        // backward from the end point.
        const MfPoint p1{p0.X - k * rx * std::sin(s), p0.Y - k * ry * std::cos(s)};
        const MfPoint p2{p3.X + k * rx * std::sin(e), p3.Y + k * ry * std::cos(e)};
        PathCurve(p1, p2, p3);
    }
}

void TMetafilePlayer::Finish(bool fill, bool stroke) {
    if (inPath_) return;
    // Inside a bracket the figure stays in the path. Otherwise the draw is charged 64 plus the
    // estimated area, capped at the surface. A zero area paints nothing, but the path is still
    // cleared.
    const double area = ClippedArea();
    if (area > 0) {
        Charge(area);
        if (fill && SetBrushSource(dc_.Brush)) {
            // PolyFillMode 2 selects winding; every other value fills even-odd.
            cairo_set_fill_rule(cr_, dc_.PolyFillMode == 2 ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
            // The preserving fill keeps the path for the stroke that follows.
            cairo_fill_preserve(cr_);
        }
        if (stroke && SetPenSource()) {
            // Pixel centres lie half a unit inside their squares: odd widths are drawn shifted
            // so that a one-pixel line covers exactly one row or column.
            const double w = cairo_get_line_width(cr_);
            // Rounded widths of 1 and 3 are shifted and 2 is not. The copied path is re-added
            // under a half-pixel translation, so only the stroke moves, and the matrix then
            // returns to identity.
            if (std::fmod(std::round(w), 2.0) == 1.0) {
                cairo_path_t* p = cairo_copy_path(cr_);
                cairo_new_path(cr_);
                cairo_translate(cr_, 0.5, 0.5);
                cairo_append_path(cr_, p);
                cairo_identity_matrix(cr_);
                cairo_path_destroy(p);
            }
            // Only pen styles whose low four bits are 1 to 4 get the background stroke. The save
            // and restore keep the pen's dash and source for the stroke drawn over it.
            if (dc_.BkMode == 2 && (dc_.Pen.Style & 0xF) >= 1 && (dc_.Pen.Style & 0xF) <= 4) {
                // Gaps of a styled pen show the background colour on an opaque background.
                cairo_save(cr_);
                cairo_set_dash(cr_, nullptr, 0, 0);
                SetColor(cr_, dc_.BkColor);
                cairo_stroke_preserve(cr_);
                cairo_restore(cr_);
            }
            cairo_stroke_preserve(cr_);
            // Clearing the dash keeps later fills and strokes from inheriting it.
            cairo_set_dash(cr_, nullptr, 0, 0);
        }
    }
    cairo_new_path(cr_);
}

void TMetafilePlayer::MoveTo(double x, double y) {
    dc_.Current = {x, y};
    // Outside a bracket only the position changes; later line records start their figure from it.
    if (inPath_) PathMove(dc_.Current);
}

void TMetafilePlayer::LineTo(double x, double y) {
    // From Current (0,0), LineTo(10,0) strokes (0,0) to (10,0) and leaves Current at (10,0).
    ContinueFromCurrent();
    PathLine({x, y});
    dc_.Current = {x, y};
    Finish(false, true);
}

void TMetafilePlayer::Polyline(std::span<const MfPoint> pts) {
    if (pts.size() >= 2) DrawFigure(pts, false);
}

void TMetafilePlayer::PolylineTo(std::span<const MfPoint> pts) {
    if (pts.empty()) return;
    ContinueFromCurrent();
    for (const MfPoint& p : pts) PathLine(p);
    dc_.Current = pts.back();
    Finish(false, true);
}

void TMetafilePlayer::PolyBezier(std::span<const MfPoint> pts) {
    // A start point plus whole triples are used; with 6 points only points 1..3 form a curve.
    // Current is not moved.
    if (pts.size() < 4) return;
    if (!inPath_) cairo_new_path(cr_);
    PathMove(pts[0]);
    for (std::size_t i = 1; i + 2 < pts.size(); i += 3) PathCurve(pts[i], pts[i + 1], pts[i + 2]);
    Finish(false, true);
}

void TMetafilePlayer::PolyBezierTo(std::span<const MfPoint> pts) {
    if (pts.size() < 3) return;
    ContinueFromCurrent();
    std::size_t i = 0;
    for (; i + 2 < pts.size(); i += 3) PathCurve(pts[i], pts[i + 1], pts[i + 2]);
    // i ends at the last full triple, so with 5 points i = 3, Current becomes pts[2], and points 3
    // and 4 are ignored.
    dc_.Current = pts[i - 1];
    Finish(false, true);
}

void TMetafilePlayer::Polygon(std::span<const MfPoint> pts) {
    if (pts.size() >= 2) DrawFigure(pts, true);
}

void TMetafilePlayer::PolyPolygon(std::span<const MfPoint> pts, std::span<const std::uint32_t> counts) {
    DrawFigures(pts, counts, true);
}

void TMetafilePlayer::PolyPolyline(std::span<const MfPoint> pts, std::span<const std::uint32_t> counts) {
    DrawFigures(pts, counts, false);
}

void TMetafilePlayer::DrawFigure(std::span<const MfPoint> pts, bool closed) {
    if (!inPath_) cairo_new_path(cr_);
    AppendPoly(pts, closed);
    Finish(closed, true);
}

void TMetafilePlayer::DrawFigures(std::span<const MfPoint> pts, std::span<const std::uint32_t> counts, bool closed) {
    if (!inPath_) cairo_new_path(cr_);
    std::size_t at = 0;
    for (std::uint32_t n : counts) {
        // A count larger than the points left ends the loop; at never exceeds pts.size(), so the
        // subtraction cannot wrap. With 10 points and counts {4,4,4}, two figures are drawn.
        if (n > pts.size() - at) break;
        AppendPoly(pts.subspan(at, n), closed);
        at += n;
    }
    // All figures are filled and stroked together as one path under one fill rule.
    Finish(closed, true);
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
    // Corners are put in order. Each radius is half the given size, capped at half the box: a box
    // 100 wide with w 200 gives rx 50.
    const double l = std::min(r.Left, r.Right), rr = std::max(r.Left, r.Right);
    const double t = std::min(r.Top, r.Bottom), b = std::max(r.Top, r.Bottom);
    const double rx = std::min(std::fabs(w) / 2, (rr - l) / 2), ry = std::min(std::fabs(h) / 2, (b - t) / 2);
    if (!inPath_) cairo_new_path(cr_);
    const double pi = std::numbers::pi;
    // Quarter arcs run counter-clockwise from the top-right corner. Each later arc begins with a
    // line, which draws the straight edges, and closing the path adds the right edge.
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
    // Start equal to end gives a sweep of 0, which becomes a full turn in whichever direction is
    // chosen.
    if (ccw != flipped) {
        if (sweep <= 0) sweep += 2 * std::numbers::pi;
    } else {
        if (sweep >= 0) sweep -= 2 * std::numbers::pi;
    }
    if (!inPath_) cairo_new_path(cr_);
    // A pie begins at the centre, so its arc opens with a radial line, and closing adds the other.
    // ArcTo draws a line from the current position; Arc and Chord start at the arc.
    if (kind == ArcKind::Pie) PathMove({cx, cy});
    const bool move = kind == ArcKind::Arc || kind == ArcKind::Chord;
    if (kind == ArcKind::ArcTo && !cairo_has_current_point(cr_)) PathMove(dc_.Current);
    AppendEllipseArc(cx, cy, rx, ry, a0, sweep, move);
    if (kind == ArcKind::ArcTo) dc_.Current = {cx + rx * std::cos(a0 + sweep), cy - ry * std::sin(a0 + sweep)};
    if (kind == ArcKind::Chord || kind == ArcKind::Pie) cairo_close_path(cr_);
    Finish(kind == ArcKind::Chord || kind == ArcKind::Pie, true);
}

void TMetafilePlayer::AngleArc(MfPoint center, double radius, double startDeg, double sweepDeg) {
    // Non-finite angles drop the record and the sweep is limited to one turn. From Current (0,0),
    // centre (10,0), radius 5, start 0 and sweep 90, it draws a line to (15,0), an arc to (10,-5),
    // and Current ends at (10,-5).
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
    // The pixel containing the mapped point is filled: (3.7, 2.2) fills the square at (3,2).
    cairo_rectangle(cr_, std::floor(d.X), std::floor(d.Y), 1, 1);
    SetColor(cr_, color);
    cairo_fill(cr_);
}

void TMetafilePlayer::BeginPath() {
    // Any previously recorded path is discarded.
    if (path_) cairo_path_destroy(path_);
    path_ = nullptr;
    inPath_ = true;
    cairo_new_path(cr_);
}

void TMetafilePlayer::EndPath() {
    if (!inPath_) return;
    inPath_ = false;
    if (path_) cairo_path_destroy(path_);
    // path_ holds the bracket in surface pixels. It is freed by the next BeginPath, EndPath or
    // AbortPath, or by the destructor.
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

void TMetafilePlayer::FillPath() { DrawRecordedPath(true, false); }
void TMetafilePlayer::StrokePath() { DrawRecordedPath(false, true); }
void TMetafilePlayer::StrokeAndFillPath() { DrawRecordedPath(true, true); }

// Paints the recorded path and forgets it; a filled path is closed first, a stroked-only one is not.
void TMetafilePlayer::DrawRecordedPath(bool fill, bool stroke) {
    // This works only on a closed bracket. AbortPath afterwards frees path_, so a second fill or
    // stroke draws nothing.
    if (inPath_ || !path_) return;
    cairo_new_path(cr_);
    cairo_append_path(cr_, path_);
    if (fill) cairo_close_path(cr_);
    Finish(fill, stroke);
    AbortPath();
}

void TMetafilePlayer::SelectClipPath(int mode) {
    if (inPath_ || !path_) return;
    // Mode 5 replaces the clip and mode 4 excludes the path. Any other mode intersects using the
    // PolyFillMode rule.
    if (mode == 5) cairo_reset_clip(cr_);
    cairo_new_path(cr_);
    if (mode == 4) {
        cairo_rectangle(cr_, -kCoordinateLimit, -kCoordinateLimit, 2 * kCoordinateLimit, 2 * kCoordinateLimit);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    } else {
        cairo_set_fill_rule(cr_, dc_.PolyFillMode == 2 ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    }
    cairo_append_path(cr_, path_);
    // Path clips cost a flat quarter of the surface.
    Charge(surfaceArea_ / 4);
    cairo_clip(cr_);
    AbortPath();
}

void TMetafilePlayer::FillRegion(const MfRegion& region, const MfBrush* brush, bool deviceUnits) {
    if (inPath_) return;
    cairo_new_path(cr_);
    for (const MfRect& r : region) {
        const MfRect s = ToSurface(r, deviceUnits);
        AddRectangle(cr_, {s.Left, s.Top}, {s.Right, s.Bottom});
    }
    const double area = ClippedArea();
    // The charge applies even when nothing shows, so every call costs at least 64 plus 16 per
    // rectangle.
    Charge(area + static_cast<double>(region.size()) * 16);
    if (area > 0 && SetBrushSource(brush ? *brush : dc_.Brush)) {
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr_);
    }
    cairo_new_path(cr_);
}

} // namespace quorvix
