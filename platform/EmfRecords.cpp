/*
 * Reads an EMF. ParseEmfHeader checks the header record and takes its frame, handle count and
 * reference-device size, with a 96 dpi fallback. PlayEmf then walks the following records by their
 * size fields and hands each to PlayRecord. PlayRecord reads fields through Record, whose
 * accessors give 0 or an empty span for anything outside the record, and turns each handled type
 * into calls on TMetafilePlayer; pens, brushes and fonts go by handle into the player's object
 * table, sized from the header. Playback stops at the end record, at a malformed size or when the
 * player's budget runs out.
 */
#include "EmfRecords.h"

#include <bit>
#include <cmath>
#include <vector>

#include "ByteOrder.h"

namespace quorvix {

namespace {

constexpr std::uint32_t kSignature = 0x464D4520;  // " EMF"
// The header fields read below reach offset 84, so 88 bytes is the smallest header record
// accepted.
constexpr std::size_t kMinHeader = 88;
// Set in an object handle to mark a stock object; the remaining bits give its index.
constexpr std::uint32_t kStockBit = 0x80000000u;

// One record: type and size at offsets 0 and 4, fields after them. Fields are read only after
// Has() confirmed the record holds them.
class Record {
public:
    explicit Record(std::span<const std::uint8_t> bytes) : b_(bytes) {}
    std::size_t Size() const { return b_.size(); }
    bool Has(std::size_t bytes) const { return b_.size() >= bytes; }
    // Fields outside the record read as 0, so a short record never causes a read beyond its span.
    std::uint32_t U(std::size_t off) const { return off + 4 <= b_.size() ? GetU32LE(b_, off) : 0; }
    std::int32_t I(std::size_t off) const { return off + 4 <= b_.size() ? GetI32LE(b_, off) : 0; }
    // The 32 bits are reinterpreted as an IEEE float, not converted from an integer.
    double F(std::size_t off) const { return std::bit_cast<float>(U(off)); }
    std::int16_t S(std::size_t off) const { return off + 2 <= b_.size() ? static_cast<std::int16_t>(GetU16LE(b_, off)) : 0; }
    // count bytes at off, or nothing when they lie outside the record.
    std::span<const std::uint8_t> Bytes(std::uint64_t off, std::uint64_t count) const {
        // Compares count with the room left after off instead of adding them, so huge 32-bit
        // offsets or counts cannot wrap; off 0xFFFFFFF0 in a 100-byte record yields nothing.
        if (off > b_.size() || count > b_.size() - off) return {};
        return b_.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(count));
    }
    MfRect Rect(std::size_t off) const {
        return {static_cast<double>(I(off)), static_cast<double>(I(off + 4)), static_cast<double>(I(off + 8)),
                static_cast<double>(I(off + 12))};
    }
    MfPoint Point(std::size_t off) const { return {static_cast<double>(I(off)), static_cast<double>(I(off + 4))}; }

private:
    std::span<const std::uint8_t> b_;
};

// Points of 32-bit (wide) or 16-bit coordinates at off; nothing when the record is too short.
std::vector<MfPoint> Points(const Record& r, std::size_t off, std::uint64_t count, bool wide) {
    std::vector<MfPoint> pts;
    const std::uint64_t each = wide ? 8 : 4;
    // The first test caps count by what the record could hold, so count * each cannot overflow in
    // the second. Example: 16-bit points at 28 in a 36-byte record allow a count of 2 (28 + 8 =
    // 36) but not 3.
    if (count > r.Size() / each || off + count * each > r.Size()) return pts;
    pts.reserve(static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = off + k * static_cast<std::size_t>(each);
        pts.push_back(wide ? r.Point(at) : MfPoint{static_cast<double>(r.S(at)), static_cast<double>(r.S(at + 2))});
    }
    return pts;
}

// RGNDATA: a 32-byte header (size, type, count, bytes, bounds) and count rectangles.
MfRegion Region(std::span<const std::uint8_t> data) {
    MfRegion region;
    if (data.size() < 32) return region;
    const std::uint64_t count = GetU32LE(data, 8);
    // The header's count must fit in the bytes after the header, 16 per rectangle; the other
    // header fields are not consulted.
    if (count > (data.size() - 32) / 16) return region;
    region.reserve(static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = 32 + 16 * k;
        region.push_back({static_cast<double>(GetI32LE(data, at)), static_cast<double>(GetI32LE(data, at + 4)),
                          static_cast<double>(GetI32LE(data, at + 8)), static_cast<double>(GetI32LE(data, at + 12))});
    }
    return region;
}

// The DIB of a record: header at offBmi (cbBmi bytes), pixels at offBits (cbBits bytes).
std::shared_ptr<MfDib> Dib(const Record& r, std::size_t fields) {
    // Offsets are measured from the record start. A header outside the record gives no DIB; pixels
    // outside it are passed as an empty span.
    const auto info = r.Bytes(r.U(fields), r.U(fields + 4));
    const auto bits = r.Bytes(r.U(fields + 8), r.U(fields + 12));
    if (info.empty()) return nullptr;
    return DecodeMetafileDib(info, bits);
}

std::u32string Utf16(std::span<const std::uint8_t> bytes) {
    std::u32string out;
    // An odd trailing byte is dropped, and a high surrogate followed by a low one becomes one code
    // point; any other unit is kept as it is. Example: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t c = GetU16LE(bytes, i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t lo = GetU16LE(bytes, i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        out += c;
    }
    return out;
}

void Text(const Record& r, TMetafilePlayer& player, bool wide) {
    // bounds(16), graphics mode, x scale, y scale, then the text: reference, count, offset,
    // options, rectangle, offset of the advances.
    if (!r.Has(76)) return;
    const MfPoint ref = r.Point(36);
    const std::uint64_t n = r.U(44);
    const std::uint32_t options = r.U(52);
    if (options & 0x10) return;  // glyph indices of a font we do not have
    // The text is n bytes (ANSI) or n two-byte units (wide); text lying outside the record drops
    // the record, while n of 0 draws an empty string.
    const auto str = r.Bytes(r.U(48), n * (wide ? 2 : 1));
    if (n != 0 && str.empty()) return;
    std::vector<double> dx;
    // Advances lie after the fixed fields; writers that give none leave the offset 0.
    const std::uint32_t offDx = r.U(72);
    // With option bit 0x2000 each advance takes 8 bytes and only its first 4 are read; an offset
    // below 76 or advances outside the record leave dx empty.
    const auto adv = offDx >= 76 ? r.Bytes(offDx, n * ((options & 0x2000) ? 8 : 4)) : std::span<const std::uint8_t>{};
    if (!adv.empty())
        for (std::size_t i = 0; i < n; ++i) dx.push_back(GetI32LE(adv, i * ((options & 0x2000) ? 8 : 4)));
    const MfRect rect = r.Rect(56);
    // The rectangle is passed only when option bits 2 or 4 are set and it has positive width and
    // height.
    const bool hasRect = (options & 6) != 0 && rect.Right > rect.Left && rect.Bottom > rect.Top;
    player.TextOut(ref, wide ? Utf16(str) : DecodeAnsi(str), dx, options, hasRect ? &rect : nullptr);
}

// StretchDIBits and relatives: destination and source rectangles with a DIB.
void Blit(TMetafilePlayer& player, double xd, double yd, double wd, double hd, double xs, double ys, double ws,
          double hs, const MfDib* dib, std::uint32_t rop, bool fromBottom) {
    // For bottom-up DIBs the source y is counted from the bottom, so it is flipped: height 100, ys
    // 10 and hs 20 give ys 70.
    if (dib && fromBottom && dib->BottomUp) ys = dib->Height - (ys + hs);
    player.StretchDib({xd, yd, xd + wd, yd + hd}, {xs, ys, xs + ws, ys + hs}, dib, rop);
}

void PlayRecord(std::uint32_t type, const Record& r, TMetafilePlayer& player) {
    using Obj = TMetafilePlayer::Object;
    switch (type) {
    // Types 2 to 6 carry 32-bit points and 85 to 89 carry the same shapes with 16-bit points;
    // subtracting 83 maps the latter onto 2 to 6.
    case 2: case 3: case 4: case 5: case 6: case 85: case 86: case 87: case 88: case 89: {
        if (!r.Has(28)) break;
        const bool wide = type < 80;
        const auto pts = Points(r, 28, r.U(24), wide);
        switch (wide ? type : type - 83) {
        case 2: player.PolyBezier(pts); break;
        case 3: player.Polygon(pts); break;
        case 4: player.Polyline(pts); break;
        case 5: player.PolyBezierTo(pts); break;
        case 6: player.PolylineTo(pts); break;
        default: break;
        }
        break;
    }
    case 7: case 8: case 90: case 91: {
        if (!r.Has(32)) break;
        const std::uint64_t n = r.U(24);
        const std::uint64_t total = r.U(28);
        // The polygon count is checked against the record bytes before the counts vector is
        // allocated.
        if (n > (r.Size() - 32) / 4) break;
        std::vector<std::uint32_t> counts(static_cast<std::size_t>(n));
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += counts[i] = r.U(32 + 4 * i);
        // The per-polygon counts may not add up to more than the declared total; Points returns
        // nothing when the total points do not fit, which drops the record.
        if (sum > total) break;
        const auto pts = Points(r, 32 + static_cast<std::size_t>(4 * n), total, type < 80);
        if (pts.empty()) break;
        if (type == 7 || type == 90) player.PolyPolyline(pts, counts);
        else player.PolyPolygon(pts, counts);
        break;
    }
    case 9: if (r.Has(16)) player.SetExtent(MfSpace::Window, r.I(8), r.I(12)); break;
    case 10: if (r.Has(16)) player.SetOrigin(MfSpace::Window, r.I(8), r.I(12)); break;
    case 11: if (r.Has(16)) player.SetExtent(MfSpace::Viewport, r.I(8), r.I(12)); break;
    case 12: if (r.Has(16)) player.SetOrigin(MfSpace::Viewport, r.I(8), r.I(12)); break;
    case 15: if (r.Has(20)) player.SetPixel(r.I(8), r.I(12), r.U(16)); break;
    case 17: if (r.Has(12)) player.SetMapMode(r.I(8)); break;
    case 18: if (r.Has(12)) player.SetBkMode(r.I(8)); break;
    case 19: if (r.Has(12)) player.SetPolyFillMode(r.I(8)); break;
    case 20: if (r.Has(12)) player.SetRop2(r.I(8)); break;
    case 22: if (r.Has(12)) player.SetTextAlign(r.U(8)); break;
    case 24: if (r.Has(12)) player.SetTextColor(r.U(8)); break;
    case 25: if (r.Has(12)) player.SetBkColor(r.U(8)); break;
    case 27: if (r.Has(16)) player.MoveTo(r.I(8), r.I(12)); break;
    case 29: if (r.Has(24)) player.ExcludeClipRect(r.Rect(8)); break;
    case 30: if (r.Has(24)) player.IntersectClipRect(r.Rect(8)); break;
    case 31: if (r.Has(24)) player.ScaleExtent(MfSpace::Viewport, r.I(8), r.I(12), r.I(16), r.I(20)); break;
    case 32: if (r.Has(24)) player.ScaleExtent(MfSpace::Window, r.I(8), r.I(12), r.I(16), r.I(20)); break;
    case 33: player.SaveDC(); break;
    case 34: if (r.Has(12)) player.RestoreDC(r.I(8)); break;
    case 35: case 36: {
        if (!r.Has(32)) break;
        double xf[6];
        for (int i = 0; i < 6; ++i) xf[i] = r.F(8 + 4 * i);
        // Type 35 passes mode 4 to the player; type 36 passes the record's mode, or 0 when the
        // record ends before it.
        player.ModifyWorldTransform(xf, type == 35 ? 4 : (r.Has(36) ? static_cast<int>(r.U(32)) : 0));
        break;
    }
    case 37:
        if (r.Has(12)) {
            const std::uint32_t ih = r.U(8);
            // Stock handles go to SelectStock with the stock bit removed.
            if (ih & kStockBit) player.SelectStock(ih & ~kStockBit);
            else player.SelectObject(ih);
        }
        break;
    // Stock objects are never deleted from the table.
    case 40: if (r.Has(12) && !(r.U(8) & kStockBit)) player.DeleteObject(r.U(8)); break;
    case 38: {
        if (!r.Has(28)) break;
        Obj o;
        o.Type = Obj::Kind::Pen;
        o.Pen.Style = r.U(12);
        o.Pen.Width = r.I(16);
        o.Pen.Color = r.U(24);
        player.PutObject(r.U(8), std::move(o));
        break;
    }
    case 95: {
        // ih, offBmi, cbBmi, offBits, cbBits, style, width, brush style, colour, hatch, entries
        if (!r.Has(52)) break;
        Obj o;
        o.Type = Obj::Kind::Pen;
        o.Pen.Style = r.U(28);
        o.Pen.Width = r.U(32);
        o.Pen.Color = r.U(40);
        if (r.U(36) == 1) o.Pen.Style = (o.Pen.Style & ~0xFu) | 5;  // hollow brush: no line
        const std::uint64_t entries = r.U(48);
        // At most 16 dash lengths are taken, and only when all of them lie in the record;
        // otherwise the pen has no dashes.
        if (entries <= 16 && r.Has(52 + 4 * static_cast<std::size_t>(entries)))
            for (std::size_t i = 0; i < entries; ++i) o.Pen.Dashes.push_back(r.U(52 + 4 * i));
        player.PutObject(r.U(8), std::move(o));
        break;
    }
    case 39: {
        if (!r.Has(24)) break;
        Obj o;
        o.Type = Obj::Kind::Brush;
        o.Brush.Style = r.U(12);
        o.Brush.Color = r.U(16);
        o.Brush.Hatch = r.U(20);
        // Brush styles above 2 are played as style 0.
        if (o.Brush.Style > 2) o.Brush.Style = 0;
        player.PutObject(r.U(8), std::move(o));
        break;
    }
    case 93: case 94: {
        // ih, usage, offBmi, cbBmi, offBits, cbBits
        if (!r.Has(32)) break;
        Obj o;
        o.Type = Obj::Kind::Brush;
        // Pattern brushes use style 5 with the DIB from the offsets at 16; Pattern is null when
        // the DIB header lies outside the record.
        o.Brush.Style = 5;
        o.Brush.Color = 0x808080;
        o.Brush.Pattern = Dib(r, 16);
        // A DIB pattern keeps its own colours; a monochrome brush takes the text and background colours.
        o.Brush.Monochrome = type == 93;
        player.PutObject(r.U(8), std::move(o));
        break;
    }
    case 82: {
        // 104 bytes cover the fields through the 64-byte face name at offset 40, so the 8 bytes
        // read at 32 are always present.
        if (!r.Has(12 + 92)) break;
        Obj o;
        o.Type = Obj::Kind::Font;
        MfFont& f = o.Font;
        f.Height = r.I(12);
        f.Escapement = r.I(20);
        f.Weight = r.I(28);
        const auto b = r.Bytes(32, 8);
        f.Italic = b[0] != 0;
        f.Underline = b[1] != 0;
        f.StrikeOut = b[2] != 0;
        f.Charset = b[3];
        std::u32string face = Utf16(r.Bytes(40, 64));
        if (const auto end = face.find(U'\0'); end != std::u32string::npos) face.resize(end);
        // Face names keep ASCII only; every other character becomes '?'.
        for (char32_t c : face) f.Face += c < 0x80 ? static_cast<char>(c) : '?';
        player.PutObject(r.U(8), std::move(o));
        break;
    }
    case 48: case 49: case 50: case 51: case 52: break;  // palettes: colours are taken as RGB
    case 41:
        // The record holds a centre point, an unsigned radius, then start and sweep angles as
        // floats.
        if (r.Has(28)) player.AngleArc(r.Point(8), r.U(16), r.F(20), r.F(24));
        break;
    case 42: if (r.Has(24)) player.Ellipse(r.Rect(8)); break;
    case 43: if (r.Has(24)) player.Rectangle(r.Rect(8)); break;
    case 44: if (r.Has(32)) player.RoundRect(r.Rect(8), r.I(24), r.I(28)); break;
    case 45: case 46: case 47: case 55:
        if (r.Has(40)) {
            const auto kind = type == 45 ? TMetafilePlayer::ArcKind::Arc
                              : type == 46 ? TMetafilePlayer::ArcKind::Chord
                              : type == 47 ? TMetafilePlayer::ArcKind::Pie
                                           : TMetafilePlayer::ArcKind::ArcTo;
            player.Arc(kind, r.Rect(8), r.Point(24), r.Point(32));
        }
        break;
    case 54: if (r.Has(16)) player.LineTo(r.I(8), r.I(12)); break;
    case 57: if (r.Has(12)) player.SetArcDirection(r.I(8)); break;
    case 58: if (r.Has(12)) player.SetMiterLimit(r.U(8)); break;
    case 59: player.BeginPath(); break;
    case 60: player.EndPath(); break;
    case 61: player.CloseFigure(); break;
    case 62: player.FillPath(); break;
    case 63: player.StrokeAndFillPath(); break;
    case 64: player.StrokePath(); break;
    case 67: if (r.Has(12)) player.SelectClipPath(r.I(8)); break;
    case 68: player.AbortPath(); break;
    case 71:
        // bounds, cbRgnData, ihBrush, region
        if (r.Has(32)) {
            // The fill brush is looked up by handle, and the region is filled only when that
            // handle holds a brush.
            const Obj* b = player.GetObject(r.U(28));
            const MfRegion region = Region(r.Bytes(32, r.U(24)));
            if (b && b->Type == Obj::Kind::Brush) player.FillRegion(region, &b->Brush, true);
        }
        break;
    case 74:
        if (r.Has(28)) player.FillRegion(Region(r.Bytes(28, r.U(24))), nullptr, true);
        break;
    case 75:
        // cbRgnData, mode, region
        if (r.Has(16)) {
            const std::uint32_t cb = r.U(8);
            const MfRegion region = Region(r.Bytes(16, cb));
            // An empty region with mode 5 passes no region; in every other case the region from
            // the record, possibly empty, is used.
            player.SelectClipRegion(cb == 0 && r.U(12) == 5 ? nullptr : &region, r.I(12), true);
        }
        break;
    case 76: case 77:
        // bounds, xDest, yDest, cxDest, cyDest, rop, xSrc, ySrc, xform(24), bk colour, usage,
        // offBmi, cbBmi, offBits, cbBits[, cxSrc, cySrc]
        if (r.Has(100)) {
            const auto dib = Dib(r, 84);
            // Type 76 uses the destination size as the source size; type 77 reads its own source
            // size at 100 and 104 when the record is at least 108 bytes.
            const bool stretch = type == 77 && r.Has(108);
            Blit(player, r.I(24), r.I(28), r.I(32), r.I(36), r.I(44), r.I(48), stretch ? r.I(100) : r.I(32),
                 stretch ? r.I(104) : r.I(36), dib.get(), r.U(40), false);
        }
        break;
    case 80:
        // bounds, xDest, yDest, xSrc, ySrc, cxSrc, cySrc, offBmi, cbBmi, offBits, cbBits, usage, start scan, scans
        if (r.Has(76)) {
            const auto dib = Dib(r, 48);
            // Nothing is drawn without a DIB; the source size equals the destination size and the
            // raster operation is always 0x00CC0020.
            if (dib)
                Blit(player, r.I(24), r.I(28), r.I(40), r.I(44), r.I(32), r.I(36), r.I(40), r.I(44), dib.get(),
                     0x00CC0020, true);
        }
        break;
    case 81:
        // bounds, xDest, yDest, xSrc, ySrc, cxSrc, cySrc, offBmi, cbBmi, offBits, cbBits, usage, rop, cxDest, cyDest
        if (r.Has(80)) {
            const auto dib = Dib(r, 48);
            Blit(player, r.I(24), r.I(28), r.I(72), r.I(76), r.I(32), r.I(36), r.I(40), r.I(44), dib.get(), r.U(68),
                 true);
        }
        break;
    case 83: Text(r, player, false); break;
    case 84: Text(r, player, true); break;
    default: break;  // comments (EMF+ included) and records without a drawing effect here
    }
}

} // namespace

std::optional<EmfHeader> ParseEmfHeader(std::span<const std::uint8_t> data) {
    // Requires record type 1 at offset 0 and the signature at offset 40.
    if (data.size() < kMinHeader || GetU32LE(data, 0) != 1 || GetU32LE(data, 40) != kSignature) return std::nullopt;
    const std::uint32_t size = GetU32LE(data, 4);
    // The header's own size must cover the fields read, fit within the data and be a multiple of
    // 4.
    if (size < kMinHeader || size > data.size() || size % 4 != 0) return std::nullopt;
    EmfHeader h;
    h.FrameLeft = GetI32LE(data, 24);
    h.FrameTop = GetI32LE(data, 28);
    h.FrameRight = GetI32LE(data, 32);
    h.FrameBottom = GetI32LE(data, 36);
    h.Handles = GetU16LE(data, 56);
    h.DeviceWidth = GetI32LE(data, 72);
    h.DeviceHeight = GetI32LE(data, 76);
    // The reference size in millimetres times 1000 gives microns, so 320 mm becomes 320000; a
    // header of 108 bytes or more may supply positive micron values at 100 and 104 instead.
    h.DeviceWidthMicrons = GetI32LE(data, 80) * 1000.0;
    h.DeviceHeightMicrons = GetI32LE(data, 84) * 1000.0;
    if (size >= 108) {
        const double w = GetI32LE(data, 100), ht = GetI32LE(data, 104);
        if (w > 0 && ht > 0) {
            h.DeviceWidthMicrons = w;
            h.DeviceHeightMicrons = ht;
        }
    }
    if (!(h.DeviceWidth > 0 && h.DeviceHeight > 0 && h.DeviceWidthMicrons > 0 && h.DeviceHeightMicrons > 0)) {
        // Without a usable reference device: 96 dots per inch.
        h.DeviceWidth = h.DeviceHeight = 96;
        // 96 device units per 25400 microns, one inch, gives the 96 dots per inch.
        h.DeviceWidthMicrons = h.DeviceHeightMicrons = 25400;
    }
    // Records start right after the header record.
    h.RecordsStart = size;
    return h;
}

bool PlayEmf(std::span<const std::uint8_t> data, const EmfHeader& header, TMetafilePlayer& player) {
    player.SetTableSize(header.Handles);
    std::size_t pos = header.RecordsStart;
    while (pos + 8 <= data.size()) {
        // The player's budget is checked before every record, and running out fails playback.
        if (!player.WithinBudget()) return false;
        const std::uint32_t type = GetU32LE(data, pos);
        const std::uint32_t size = GetU32LE(data, pos + 4);
        // A size below 8 or one reaching past the data fails playback; pos + 8 <= data.size()
        // keeps the subtraction from wrapping.
        if (size < 8 || size > data.size() - pos) return false;
        // The end record ends playback successfully and is not itself played.
        if (type == 14) return true;  // end of file
        PlayRecord(type, Record(data.subspan(pos, size)), player);
        pos += size;
    }
    return false;  // no end record
}

} // namespace quorvix
