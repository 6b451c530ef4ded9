// The drawing state of a Windows metafile being played (object table, mapping, pens, brushes,
// fonts, clipping, paths) and its drawing operations, rendered by cairo onto an ARGB surface.
// The record readers of both metafile formats (WmfRecords.h, EmfRecords.h) drive one player.
//
// The player's operations are kept by family: device state, mapping, clipping and the work
// budget in MetafilePlayer.cpp; the object table, pens and brushes in MetafileObjects.cpp;
// shapes and paths in MetafileShapes.cpp; text in MetafileText.cpp; bitmaps in MetafileBitmaps.cpp.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "MetafileTypes.h"

namespace quorvix {

class TMetafilePlayer {
public:
    // A GDI object of the object table.
    struct Object {
        enum class Kind { Pen, Brush, Font, Palette, Region, Other } Type = Kind::Other;
        MfPen Pen;
        MfBrush Brush;
        MfFont Font;
        MfRegion Region;
    };

    // Plays into surface (ARGB32, initially transparent). device maps the metafile's device
    // units onto the surface's pixels; devicePerInchX/Y is the resolution of that device, used by
    // the fixed mapping modes.
    TMetafilePlayer(cairo_surface_t* surface, const cairo_matrix_t& device, double devicePerInchX,
                    double devicePerInchY);
    ~TMetafilePlayer();
    TMetafilePlayer(const TMetafilePlayer&) = delete;
    TMetafilePlayer& operator=(const TMetafilePlayer&) = delete;

    // False once the file has asked for more drawing work than one picture may take; the record
    // readers stop then.
    bool WithinBudget() const { return work_ <= kWorkBudget; }

    // Object table. Indexes are checked; a bad one is ignored.
    void SetTableSize(std::size_t size);
    std::size_t TableSize() const { return table_.size(); }
    // Puts obj at index (EMF) or at the lowest free index (WMF, index < 0). False when full.
    bool PutObject(long index, Object obj);
    void SelectObject(std::size_t index);
    void SelectStock(std::uint32_t stock);
    void DeleteObject(std::size_t index);
    const Object* GetObject(std::size_t index) const;

    // Drawing state.
    void SaveDC();
    void RestoreDC(int relative);
    void SetMapMode(int mode);
    // Origin and extent of the window or the viewport; a zero extent is ignored, and so is a
    // scale with a zero denominator.
    void SetOrigin(MfSpace space, double x, double y);
    void SetExtent(MfSpace space, double x, double y);
    void OffsetOrigin(MfSpace space, double dx, double dy);
    void ScaleExtent(MfSpace space, double xNum, double xDen, double yNum, double yDen);
    // eM11, eM12, eM21, eM22, eDx, eDy; mode as MODIFYWORLDTRANSFORM (1 identity, 2 left, 3 right, 4 set).
    void ModifyWorldTransform(const double xf[6], int mode);
    void SetBkColor(std::uint32_t c) { dc_.BkColor = c; }
    void SetTextColor(std::uint32_t c) { dc_.TextColor = c; }
    void SetBkMode(int m) { dc_.BkMode = m; }
    void SetPolyFillMode(int m) { dc_.PolyFillMode = m; }
    void SetTextAlign(std::uint32_t a) { dc_.TextAlign = a; }
    void SetTextCharExtra(double e) { dc_.CharExtra = e; }
    void SetArcDirection(int d) { dc_.ArcDirection = d; }
    void SetMiterLimit(double m) { dc_.MiterLimit = m; }
    void SetRop2(int r) { dc_.Rop2 = r; }

    // Clipping. Rectangles in logical units; regions in logical units (WMF) or device units (EMF).
    void IntersectClipRect(const MfRect& r);
    void ExcludeClipRect(const MfRect& r);
    // mode: RGN_AND 1, RGN_OR 2 (taken as copy), RGN_XOR 3 (ignored), RGN_DIFF 4, RGN_COPY 5.
    void SelectClipRegion(const MfRegion* region, int mode, bool deviceUnits);

    // Shapes in logical units.
    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void Polyline(std::span<const MfPoint> pts);
    void PolylineTo(std::span<const MfPoint> pts);
    void PolyBezier(std::span<const MfPoint> pts);
    void PolyBezierTo(std::span<const MfPoint> pts);
    void Polygon(std::span<const MfPoint> pts);
    void PolyPolygon(std::span<const MfPoint> pts, std::span<const std::uint32_t> counts);
    void PolyPolyline(std::span<const MfPoint> pts, std::span<const std::uint32_t> counts);
    void Rectangle(const MfRect& r);
    void RoundRect(const MfRect& r, double w, double h);
    void Ellipse(const MfRect& r);
    enum class ArcKind { Arc, Chord, Pie, ArcTo };
    void Arc(ArcKind kind, const MfRect& box, MfPoint start, MfPoint end);
    void AngleArc(MfPoint center, double radius, double startDeg, double sweepDeg);
    void SetPixel(double x, double y, std::uint32_t color);

    // Paths.
    void BeginPath();
    void EndPath();
    void AbortPath();
    void CloseFigure();
    void FillPath();
    void StrokePath();
    void StrokeAndFillPath();
    void DrawRecordedPath(bool fill, bool stroke);
    void SelectClipPath(int mode);

    // Regions painted with a brush (brush null: the selected brush).
    void FillRegion(const MfRegion& region, const MfBrush* brush, bool deviceUnits);

    // Text at the reference point (logical); dx: advances of each character, logical units.
    // options: ETO_OPAQUE 2, ETO_CLIPPED 4; rect in logical units when given.
    void TextOut(MfPoint ref, const std::u32string& text, std::span<const double> dx, std::uint32_t options,
                 const MfRect* rect);

    // Bitmap transfers: src rectangle of the DIB (pixels, top-down) into the logical destination.
    // dib null: a pattern/colour raster operation without source.
    void StretchDib(const MfRect& dest, const MfRect& src, const MfDib* dib, std::uint32_t rop);

private:
    // Origin and extent of the window or the viewport.
    struct Mapping {
        MfPoint Org{0, 0};
        MfPoint Ext{1, 1};
    };

    struct DcState {
        int MapMode = 1;
        Mapping Window;
        Mapping Viewport;
        cairo_matrix_t World;
        MfPen Pen;
        MfBrush Brush;
        MfFont Font;
        std::uint32_t TextColor = 0;
        std::uint32_t BkColor = 0xFFFFFF;
        int BkMode = 2;
        int PolyFillMode = 1;
        std::uint32_t TextAlign = 0;
        double CharExtra = 0;
        int ArcDirection = 1;
        double MiterLimit = 10;
        int Rop2 = 13;
        MfPoint Current;
    };

    static constexpr double kWorkBudget = 4.0e9;
    static constexpr std::size_t kMaxSavedStates = 1024;

    // Mapping (MetafilePlayer.cpp).
    Mapping& MappingOf(MfSpace space) { return space == MfSpace::Window ? dc_.Window : dc_.Viewport; }
    void UpdateTransform();
    MfPoint ToDevice(double x, double y) const;
    // The corners of r on the surface (left-top and right-bottom as given, not ordered), r in
    // logical units or (deviceUnits) in the metafile's device units.
    MfRect ToSurface(const MfRect& r, bool deviceUnits) const;
    // Device pixels per logical unit, geometric mean of both axes.
    double DeviceScale() const;
    MfRect InnerBox(const MfRect& r) const;

    // Work budget and clipping (MetafilePlayer.cpp).
    void Charge(double area);
    double ClippedArea();
    void ClipRegion(const MfRegion& region, bool deviceUnits, bool exclude);

    // Cairo sources of the selected objects (MetafileObjects.cpp); false: nothing to paint.
    bool SetBrushSource(const MfBrush& brush);
    bool SetPenSource();

    // Path building in device units, clamped (MetafileShapes.cpp).
    void PathMove(MfPoint p);
    void PathLine(MfPoint p);
    void PathCurve(MfPoint a, MfPoint b, MfPoint c);
    // Starts a figure that continues from the current position: a new path there, or inside a
    // path bracket the bracket's figure, moved there when it has no current point yet.
    void ContinueFromCurrent();
    void AppendPoly(std::span<const MfPoint> pts, bool close);
    void AppendEllipseArc(double cx, double cy, double rx, double ry, double a0, double sweep, bool moveFirst);
    // Draws the current cairo path: fill with the brush and/or stroke with the pen, then clears
    // it. Inside a path bracket the figure just stays in the path.
    void Finish(bool fill, bool stroke);
    // One figure of pts, or figures of counts[i] points each one after another in pts; closed
    // ones are filled too.
    void DrawFigure(std::span<const MfPoint> pts, bool closed);
    void DrawFigures(std::span<const MfPoint> pts, std::span<const std::uint32_t> counts, bool closed);

    cairo_surface_t* surface_;
    cairo_t* cr_;
    cairo_matrix_t device_;
    double devicePerInchX_;
    double devicePerInchY_;
    cairo_matrix_t full_;  // logical -> surface
    DcState dc_;
    std::vector<DcState> saved_;
    std::vector<Object> table_;
    std::vector<bool> used_;
    bool inPath_ = false;
    cairo_path_t* path_ = nullptr;  // the closed path bracket, surface units
    double work_ = 0;
    double surfaceArea_ = 0;
    int width_ = 0;
    int height_ = 0;
};

} // namespace quorvix
