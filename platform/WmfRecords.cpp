/*
 * Reads metafile bytes in two steps. ParseWmfHeader checks an optional placeable header and the
 * fixed header, and works out the picture bounds and where the records start. PlayWmf then walks
 * the records from there, giving each one to PlayRecord, which turns it into calls on a
 * TMetafilePlayer. Each record is a 32-bit size counted in 16-bit words and a 16-bit function,
 * followed by parameter words that Params reads. Records that create objects store them through
 * PutObject(-1); later records select, delete or use them by index, and bitmap records go through
 * Blit to StretchDib.
 */
#include "WmfRecords.h"

#include <algorithm>
#include <vector>

#include "ByteOrder.h"

namespace quorvix {

namespace {

// A file that starts with this 32-bit value has a 22-byte header before the 18-byte fixed one,
// giving bounds at bytes 6 to 12 and units per inch at byte 14.
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableSize = 22;
constexpr std::size_t kHeaderSize = 18;

// The parameters of one record: 16-bit words after the size and function fields. Reads past
// the record give 0; handlers check Has() before they rely on a field.
class Params {
public:
    explicit Params(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t Words() const { return bytes_.size() / 2; }
    bool Has(std::size_t words) const { return Words() >= words; }
    // S sign-extends, so word 0xFFFF reads as -1; it is used for coordinates, while U is used for
    // counts, indices and flags.
    int S(std::size_t i) const { return i < Words() ? static_cast<std::int16_t>(GetU16LE(bytes_, 2 * i)) : 0; }
    unsigned U(std::size_t i) const { return i < Words() ? GetU16LE(bytes_, 2 * i) : 0; }
    // Two words, low word first: words 0x1234 then 0x0056 give 0x00561234.
    std::uint32_t U32(std::size_t i) const { return U(i) | (static_cast<std::uint32_t>(U(i + 1)) << 16); }
    std::span<const std::uint8_t> From(std::size_t byte) const {
        // byte is an offset inside the parameters; an offset past the end gives an empty span
        // rather than an out-of-range one.
        return byte <= bytes_.size() ? bytes_.subspan(byte) : std::span<const std::uint8_t>{};
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// A rectangle given as bottom, right, top, left from word i.
MfRect RectAt(const Params& p, std::size_t i) {
    // The four words are stored in reverse, so word i+3 becomes the first field and word i the
    // last.
    return {static_cast<double>(p.S(i + 3)), static_cast<double>(p.S(i + 2)), static_cast<double>(p.S(i + 1)),
            static_cast<double>(p.S(i))};
}

std::vector<MfPoint> PointsAt(const Params& p, std::size_t word, std::size_t count) {
    std::vector<MfPoint> pts;
    // All or nothing: a record too short for count x,y pairs gives no points at all.
    if (!p.Has(word + 2 * count)) return pts;
    pts.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        pts.push_back({static_cast<double>(p.S(word + 2 * k)), static_cast<double>(p.S(word + 2 * k + 1))});
    return pts;
}

// A region object: a header and scans of left/right pairs between a top and a bottom.
MfRegion ParseRegion(const Params& p) {
    MfRegion region;
    // nextInChain, objectType, objectCount(2), regionSize, scanCount, maxScan, bounds(4)
    if (!p.Has(11)) return region;
    // The scan count is in word 5, and the scans start at word 11. Each scan holds a count, a top
    // and a bottom, then count coordinates and one trailing word, so a scan with count 4 gives two
    // rectangles and moves w on by 3 + 5.
    const std::size_t scans = p.U(5);
    std::size_t w = 11;
    for (std::size_t s = 0; s < scans && p.Has(w + 3); ++s) {
        const std::size_t count = p.U(w);
        const double top = p.S(w + 1), bottom = p.S(w + 2);
        w += 3;
        // Stops at the first scan that runs past the record, keeping the rectangles already read;
        // the bounds fallback reads words 7 to 10.
        if (!p.Has(w + count + 1)) break;
        for (std::size_t k = 0; k + 1 < count; k += 2)
            region.push_back({static_cast<double>(p.S(w + k)), top, static_cast<double>(p.S(w + k + 1)), bottom});
        w += count + 1;
    }
    if (region.empty()) region.push_back(RectAt(p, 7));  // just the bounds
    return region;
}

MfFont ParseFont(const Params& p) {
    MfFont f;
    f.Height = p.S(0);
    f.Escapement = p.S(2);
    f.Weight = p.S(4);
    const auto b = p.From(10);
    // The italic, underline, strike-out and charset bytes are read only when all 8 bytes from byte
    // 10 are present.
    if (b.size() >= 8) {
        f.Italic = b[0] != 0;
        f.Underline = b[1] != 0;
        f.StrikeOut = b[2] != 0;
        f.Charset = b[3];
    }
    const auto name = p.From(18);
    // The face name starts at byte 18 and is cut at the first NUL or after 32 bytes; characters
    // that DecodeAnsi yields outside ASCII become '?'.
    const std::size_t n = std::min<std::size_t>(name.size(), 32);
    std::size_t len = 0;
    while (len < n && name[len] != 0) ++len;
    for (char32_t c : DecodeAnsi(name.first(len))) f.Face += c < 0x80 ? static_cast<char>(c) : '?';
    return f;
}

// A DIB transfer: dest (x, y, w, h) logical, source (x, y, w, h) in DIB pixels.
void Blit(TMetafilePlayer& player, std::uint32_t rop, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs,
          std::span<const std::uint8_t> dib, bool fromBottom) {
    std::shared_ptr<MfDib> d;
    // Without DIB bytes, d stays null and StretchDib gets no bitmap; DIB bytes that fail to decode
    // drop the whole record.
    if (!dib.empty()) {
        d = DecodeMetafileDib(dib, {});
        if (!d) return;
        // A bottom-up DIB counts source rows from the bottom: height 100, ys 10, hs 20 gives ys
        // 70.
        if (fromBottom && d->BottomUp) ys = d->Height - (ys + hs);
    }
    player.StretchDib({static_cast<double>(xd), static_cast<double>(yd), static_cast<double>(xd) + wd,
                       static_cast<double>(yd) + hd},
                      {static_cast<double>(xs), static_cast<double>(ys), static_cast<double>(xs) + ws,
                       static_cast<double>(ys) + hs},
                      d.get(), rop);
}

void PlayRecord(unsigned function, const Params& p, TMetafilePlayer& player) {
    using Obj = TMetafilePlayer::Object;
    switch (function) {
    // Colours take two words through U32.
    case 0x0201: if (p.Has(2)) player.SetBkColor(p.U32(0)); break;
    case 0x0209: if (p.Has(2)) player.SetTextColor(p.U32(0)); break;
    case 0x0102: if (p.Has(1)) player.SetBkMode(p.S(0)); break;
    case 0x0104: if (p.Has(1)) player.SetRop2(p.S(0)); break;
    case 0x0106: if (p.Has(1)) player.SetPolyFillMode(p.S(0)); break;
    case 0x0108: if (p.Has(1)) player.SetTextCharExtra(p.S(0)); break;
    case 0x012E: if (p.Has(1)) player.SetTextAlign(p.U(0)); break;
    // Position records store y before x, hence S(1) then S(0).
    case 0x020B: if (p.Has(2)) player.SetOrigin(MfSpace::Window, p.S(1), p.S(0)); break;
    case 0x020C: if (p.Has(2)) player.SetExtent(MfSpace::Window, p.S(1), p.S(0)); break;
    case 0x020F: if (p.Has(2)) player.OffsetOrigin(MfSpace::Window, p.S(1), p.S(0)); break;
    case 0x0410: if (p.Has(4)) player.ScaleExtent(MfSpace::Window, p.S(3), p.S(2), p.S(1), p.S(0)); break;
    // The window maps onto the whole picture, stretched (anisotropic) or keeping its shape
    // (isotropic). Fixed-unit modes and the viewport belong to the device the picture is played
    // on, not to the picture, so they leave that mapping as it is.
    case 0x0103:
        if (p.Has(1) && (p.S(0) == 7 || p.S(0) == 8)) player.SetMapMode(p.S(0));
        break;
    case 0x020D: case 0x020E: case 0x0211: case 0x0412: break;
    case 0x0214: if (p.Has(2)) player.MoveTo(p.S(1), p.S(0)); break;
    case 0x0213: if (p.Has(2)) player.LineTo(p.S(1), p.S(0)); break;
    case 0x0415: if (p.Has(4)) player.ExcludeClipRect(RectAt(p, 0)); break;
    case 0x0416: if (p.Has(4)) player.IntersectClipRect(RectAt(p, 0)); break;
    case 0x041B: if (p.Has(4)) player.Rectangle(RectAt(p, 0)); break;
    case 0x0418: if (p.Has(4)) player.Ellipse(RectAt(p, 0)); break;
    // The rectangle is in words 2 to 5, and the corner sizes are in words 1 and 0.
    case 0x061C: if (p.Has(6)) player.RoundRect(RectAt(p, 2), p.S(1), p.S(0)); break;
    case 0x0817: case 0x081A: case 0x0830:
        if (p.Has(8)) {
            const auto kind = function == 0x0817 ? TMetafilePlayer::ArcKind::Arc
                              : function == 0x081A ? TMetafilePlayer::ArcKind::Pie
                                                   : TMetafilePlayer::ArcKind::Chord;
            // The rectangle is in words 4 to 7; the start point is x word 3, y word 2, and the end
            // point is x word 1, y word 0.
            player.Arc(kind, RectAt(p, 4), {static_cast<double>(p.S(3)), static_cast<double>(p.S(2))},
                       {static_cast<double>(p.S(1)), static_cast<double>(p.S(0))});
        }
        break;
    // The colour is in words 0 and 1, y in word 2, x in word 3.
    case 0x041F: if (p.Has(4)) player.SetPixel(p.S(3), p.S(2), p.U32(0)); break;
    case 0x0324: case 0x0325: {
        if (!p.Has(1)) break;
        // Word 0 is the point count. If the record is too short, an empty list is still passed on.
        const auto pts = PointsAt(p, 1, p.U(0));
        if (function == 0x0324) player.Polygon(pts);
        else player.Polyline(pts);
        break;
    }
    case 0x0538: {
        if (!p.Has(1)) break;
        // Word 0 is the number of polygons, words 1..n hold their point counts, and all total
        // points follow; for example, counts 3 and 4 need 7 points from word 3.
        const std::size_t n = p.U(0);
        if (!p.Has(1 + n)) break;
        std::vector<std::uint32_t> counts(n);
        std::size_t total = 0;
        for (std::size_t i = 0; i < n; ++i) total += counts[i] = p.U(1 + i);
        const auto pts = PointsAt(p, 1 + n, total);
        if (!pts.empty()) player.PolyPolygon(pts, counts);
        break;
    }
    case 0x001E: player.SaveDC(); break;
    case 0x0127: if (p.Has(1)) player.RestoreDC(p.S(0)); break;
    case 0x012D: if (p.Has(1)) player.SelectObject(p.U(0)); break;
    case 0x01F0: if (p.Has(1)) player.DeleteObject(p.U(0)); break;
    case 0x012C:
        if (p.Has(1)) {
            // A missing object clears the clip through a null region; an object that exists but is
            // not a region changes nothing.
            const Obj* o = player.GetObject(p.U(0));
            if (o && o->Type == Obj::Kind::Region) player.SelectClipRegion(&o->Region, 5, false);
            else if (!o) player.SelectClipRegion(nullptr, 5, false);
        }
        break;
    case 0x0228: case 0x012B:
        if (p.Has(1)) {
            const Obj* r = player.GetObject(p.U(0));
            // Only 0x0228 carries a brush index in word 1; 0x012B fills with a null brush.
            const Obj* b = function == 0x0228 && p.Has(2) ? player.GetObject(p.U(1)) : nullptr;
            if (r && r->Type == Obj::Kind::Region)
                player.FillRegion(r->Region, b && b->Type == Obj::Kind::Brush ? &b->Brush : nullptr, false);
        }
        break;
    case 0x02FA: {
        Obj o;
        o.Type = Obj::Kind::Pen;
        // Style in word 0, width in word 1, colour in words 3 and 4; word 2 is not read.
        o.Pen.Style = p.U(0);
        o.Pen.Width = p.S(1);
        o.Pen.Color = p.U32(3);
        player.PutObject(-1, std::move(o));
        break;
    }
    case 0x02FC: {
        Obj o;
        o.Type = Obj::Kind::Brush;
        o.Brush.Style = p.U(0);
        o.Brush.Color = p.U32(1);
        o.Brush.Hatch = p.U(3);
        // Styles other than 0, 1 and 2 are stored as 0.
        if (o.Brush.Style != 0 && o.Brush.Style != 1 && o.Brush.Style != 2) o.Brush.Style = 0;
        player.PutObject(-1, std::move(o));
        break;
    }
    case 0x0142: {
        Obj o;
        o.Type = Obj::Kind::Brush;
        o.Brush.Style = 5;
        o.Brush.Color = 0x808080;
        // The pattern DIB starts at byte 4 and is not decoded when word 0 is 3; the brush keeps
        // style 5 and grey either way.
        if (p.U(0) != 3) {
            o.Brush.Pattern = DecodeMetafileDib(p.From(4), {});
        }
        player.PutObject(-1, std::move(o));
        break;
    }
    case 0x01F9: {  // device-dependent pattern: kept as a grey brush
        Obj o;
        o.Type = Obj::Kind::Brush;
        o.Brush.Color = 0x808080;
        player.PutObject(-1, std::move(o));
        break;
    }
    case 0x02FB: {
        Obj o;
        o.Type = Obj::Kind::Font;
        o.Font = ParseFont(p);
        player.PutObject(-1, std::move(o));
        break;
    }
    case 0x06FF: {
        Obj o;
        o.Type = Obj::Kind::Region;
        o.Region = ParseRegion(p);
        player.PutObject(-1, std::move(o));
        break;
    }
    case 0x00F7: {
        Obj o;
        o.Type = Obj::Kind::Palette;
        player.PutObject(-1, std::move(o));
        break;
    }
    case 0x0521: {
        if (!p.Has(1)) break;
        const std::size_t n = p.U(0);
        // The string starts at byte 2 and is padded to whole words, so y and x follow it. For n =
        // 3: w = 1 + 2 = 3, y is word 3, x is word 4, and 5 words are needed.
        const std::size_t w = 1 + (n + 1) / 2;
        if (!p.Has(w + 2)) break;
        player.TextOut({static_cast<double>(p.S(w + 1)), static_cast<double>(p.S(w))}, DecodeAnsi(p.From(2).first(n)),
                       {}, 0, nullptr);
        break;
    }
    case 0x0A32: {
        if (!p.Has(4)) break;
        const std::size_t n = p.U(2);
        const unsigned options = p.U(3);
        std::size_t w = 4;
        MfRect rect;
        // Flag bits 6 in the options bring a rectangle in words 4 to 7, which moves the string
        // from byte 8 to byte 16.
        const bool hasRect = (options & 6) != 0 && p.Has(8);
        if (hasRect) {
            rect = {static_cast<double>(p.S(4)), static_cast<double>(p.S(5)), static_cast<double>(p.S(6)),
                    static_cast<double>(p.S(7))};
            w = 8;
        }
        const auto str = p.From(2 * w);
        if (str.size() < n) break;
        w += (n + 1) / 2;
        std::vector<double> dx;
        // Spacing is used only when all n values are present after the padded string; otherwise dx
        // stays empty. With n = 5 and no rectangle, w becomes 7, and 12 words are needed.
        if (p.Has(w + n))
            for (std::size_t i = 0; i < n; ++i) dx.push_back(p.S(w + i));
        player.TextOut({static_cast<double>(p.S(1)), static_cast<double>(p.S(0))}, DecodeAnsi(str.first(n)), dx,
                       options, hasRect ? &rect : nullptr);
        break;
    }
    case 0x061D:
        // No bitmap: rop in words 0 and 1, destination x, y, w, h in words 5 to 2.
        if (p.Has(6)) Blit(player, p.U32(0), p.S(5), p.S(4), p.S(3), p.S(2), 0, 0, 0, 0, {}, false);
        break;
    case 0x0940:
        // Exactly 9 words means no bitmap. Otherwise the source x and y are in words 3 and 2, the
        // source size is the destination size, and the DIB starts at byte 16.
        if (p.Words() == 9 + 0 && p.Has(9)) {  // without a bitmap: a pattern operation
            Blit(player, p.U32(0), p.S(8), p.S(7), p.S(6), p.S(5), 0, 0, 0, 0, {}, false);
        } else if (p.Has(8)) {
            Blit(player, p.U32(0), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.S(2), p.S(5), p.S(4), p.From(16), false);
        }
        break;
    case 0x0B41:
        // Exactly 11 words means no bitmap. Otherwise the source is in words 5 to 2, separate from
        // the destination, and the DIB starts at byte 20.
        if (p.Words() == 11 && p.Has(11)) {
            Blit(player, p.U32(0), p.S(10), p.S(9), p.S(8), p.S(7), 0, 0, 0, 0, {}, false);
        } else if (p.Has(10)) {
            Blit(player, p.U32(0), p.S(9), p.S(8), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.S(2), p.From(20), false);
        }
        break;
    case 0x0F43:
        if (p.Has(11))
            Blit(player, p.U32(0), p.S(10), p.S(9), p.S(8), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.From(22), true);
        break;
    case 0x0D33:
        if (p.Has(9))
            Blit(player, 0x00CC0020, p.S(8), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.S(6), p.S(5), p.From(18), true);
        break;
    default: break;  // records without a drawing effect here
    }
}

} // namespace

std::optional<WmfHeader> ParseWmfHeader(std::span<const std::uint8_t> data) {
    WmfHeader h;
    std::size_t at = 0;
    if (data.size() >= kPlaceableSize && GetU32LE(data, 0) == kPlaceableKey) {
        h.Placeable = true;
        h.Left = static_cast<std::int16_t>(GetU16LE(data, 6));
        h.Top = static_cast<std::int16_t>(GetU16LE(data, 8));
        h.Right = static_cast<std::int16_t>(GetU16LE(data, 10));
        h.Bottom = static_cast<std::int16_t>(GetU16LE(data, 12));
        h.UnitsPerInch = GetU16LE(data, 14);
        at = kPlaceableSize;
    }
    if (data.size() < at + kHeaderSize) return std::nullopt;
    const unsigned type = GetU16LE(data, at);
    const unsigned headerWords = GetU16LE(data, at + 2);
    const unsigned version = GetU16LE(data, at + 4);
    // The fixed header must have type 1 or 2, a size of 9 words and version 0x0100 or 0x0300;
    // anything else means no header.
    if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300)) return std::nullopt;
    h.Objects = GetU16LE(data, at + 10);
    h.RecordsStart = at + kHeaderSize;
    if (!h.Placeable) {
        // The picture's bounds are the window its records set.
        bool ext = false, org = false;
        std::size_t pos = h.RecordsStart;
        // Up to 4096 records are scanned, stopping once both the window origin and the extent are
        // found; the first of each wins.
        for (int n = 0; n < 4096 && pos + 6 <= data.size() && !(ext && org); ++n) {
            const std::uint64_t bytes = std::uint64_t{GetU32LE(data, pos)} * 2;
            const unsigned function = GetU16LE(data, pos + 4);
            if (bytes < 6 || bytes > data.size() - pos || function == 0) break;
            if ((function == 0x020B || function == 0x020C) && bytes >= 10) {
                const int y = static_cast<std::int16_t>(GetU16LE(data, pos + 6));
                const int x = static_cast<std::int16_t>(GetU16LE(data, pos + 8));
                if (function == 0x020B && !org) {
                    h.Left = x;
                    h.Top = y;
                    org = true;
                } else if (function == 0x020C && !ext) {
                    h.Right = x;
                    h.Bottom = y;
                    ext = true;
                }
            }
            pos += static_cast<std::size_t>(bytes);
        }
        // Origin (10, 20) with extent (300, 200) gives bounds 10, 20, 310, 220; a missing extent
        // gives an empty size at the origin.
        if (!ext) h.Right = h.Bottom = 0;
        h.Right += h.Left;
        h.Bottom += h.Top;
    }
    return h;
}

bool PlayWmf(std::span<const std::uint8_t> data, const WmfHeader& header, TMetafilePlayer& player) {
    // Some writers leave the object count 0 yet create objects: they get a table of 256.
    player.SetTableSize(header.Objects ? header.Objects : 256);
    std::size_t pos = header.RecordsStart;
    while (pos + 6 <= data.size()) {
        // The budget is checked before each record, so a long file stops with false partway
        // through.
        if (!player.WithinBudget()) return false;
        const std::uint64_t bytes = std::uint64_t{GetU32LE(data, pos)} * 2;
        const unsigned function = GetU16LE(data, pos + 4);
        if (function == 0) return true;  // end of file
        // The word count is doubled in 64 bits so it cannot wrap; sizes under 6 bytes or past the
        // data end playback with false.
        if (bytes < 6 || bytes > data.size() - pos) return false;
        PlayRecord(function, Params(data.subspan(pos + 6, static_cast<std::size_t>(bytes) - 6)), player);
        pos += static_cast<std::size_t>(bytes);
    }
    return false;  // no end record
}

} // namespace quorvix
