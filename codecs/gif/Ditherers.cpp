/*
 * Turns rows of colour into palette indices through a TColorLookup. TDitherEngine itself spreads
 * no error, and its subclasses diffuse the error of each pixel. Rows run serpentine: EndRow
 * reverses ScanDirection and starts the next row at the column where the last one ended, so
 * callers must pass the rows in order and call EndRow after each. Row loops go through VisitLookup
 * so that Pick binds to the concrete lookup at compile time, while DitherPixel takes a single
 * pixel through the virtual PickIndex.
 */
#include "Ditherers.h"

#include <algorithm>

namespace quorvix {

namespace {

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Source pixel readers for the row loops.
struct BgrSource {
    const std::uint8_t* Row;
    TRGB operator()(int x) const {
        const std::uint8_t* p = Row + 3 * x;
        // Source rows hold 3 bytes per pixel, in blue, green, red order.
        return {p[2], p[1], p[0]};
    }
};
struct IndexedSource {
    const std::uint8_t* Row;
    const TRGB* Colors;
    TRGB operator()(int x) const { return Colors[Row[x]]; }
};

template <class L, class Src>
void PlainRow(TDitherEngine& engine, L& lookup, const Src& source, const std::uint8_t* skip, std::uint8_t* indices) {
    const int width = engine.RowWidth;
    const int dir = engine.ScanDirection;
    int x = engine.ScanColumn;
    TRGB out;
    for (; x >= 0 && x < width; x += dir) {
        // Skipped columns keep whatever index the output row already holds.
        if (skip && skip[x]) continue;
        const TRGB c = source(x);
        indices[x] = static_cast<std::uint8_t>(lookup.Pick(c.R, c.G, c.B, out));
    }
    engine.ScanColumn = x;
}

} // namespace

// ---- plain -------------------------------------------------------------------------------

TDitherEngine::TDitherEngine(int width, TColorLookup& lookup) : RowWidth(width), ColorSource(lookup) {}

int TDitherEngine::DitherPixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) {
    const int index = ColorSource.PickIndex(r, g, b, out);
    ScanColumn += ScanDirection;
    return index;
}

void TDitherEngine::DitherRow(const std::uint8_t* bgr, std::uint8_t* indices) {
    VisitLookup(ColorSource, [&](auto& lookup) { PlainRow(*this, lookup, BgrSource{bgr}, nullptr, indices); });
}

void TDitherEngine::DitherIndexedRow(const std::uint8_t* source, const TRGB* colors, const std::uint8_t* skip,
                                     std::uint8_t* indices) {
    VisitLookup(ColorSource,
                [&](auto& lookup) { PlainRow(*this, lookup, IndexedSource{source, colors}, skip, indices); });
}

void TDitherEngine::EndRow() {
    ScanDirection = -ScanDirection;
    // After a left-to-right row of width 5, for example, the next row starts at column 4 and goes
    // left.
    ScanColumn = ScanDirection > 0 ? 0 : RowWidth - 1;
}

// ---- Floyd-Steinberg ---------------------------------------------------------------------

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int width, TColorLookup& lookup) : TDitherEngine(width, lookup) {
    // Buffer cell x + 1 holds column x. The two extra cells, one on each side, take what is
    // written behind the first pixel of a row in either direction.
    for (auto& row : next_) row.assign(static_cast<std::size_t>(width) + 2, 0);
}

template <class L>
int TFloydSteinbergDitherer::Step(L& lookup, int r, int g, int b, TRGB& out) {
    const int x = ScanColumn;
    const int in[3] = {r, g, b};
    int v[3];
    for (int c = 0; c < 3; ++c) {
        // carried_ holds the 7/16 share from the previous pixel of this row, and next_[c][x + 1]
        // holds what the previous row left for this column. With 8 added before dividing by 16, a
        // sum of 40 adds 3.
        const int a = carried_[c] + next_[c][x + 1];
        v[c] = Clamp255(in[c] + (a + 8) / 16);
    }
    const int index = lookup.Pick(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                                  static_cast<std::uint8_t>(v[2]), out);
    const int chosen[3] = {out.R, out.G, out.B};
    // This is the buffer cell of the column just passed. It was read already, so it can now take
    // its total for the next row.
    const int behind = x - ScanDirection + 1;
    for (int c = 0; c < 3; ++c) {
        const int e = v[c] - chosen[c];
        // The column behind gets 1 share from the pixel before it, 5 from its own pixel and 3 from
        // this one. pendingBehind_ and pendingHere_ carry the 5 and 1 shares forward until that
        // total is complete.
        next_[c][behind] = pendingBehind_[c] + 3 * e;
        pendingBehind_[c] = pendingHere_[c] + 5 * e;
        pendingHere_[c] = e;
        carried_[c] = 7 * e;
    }
    ScanColumn += ScanDirection;
    return index;
}

int TFloydSteinbergDitherer::DitherPixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) {
    return Step(ColorSource, r, g, b, out);
}

template <class L, class Src>
void TFloydSteinbergDitherer::Row(L& lookup, Src&& source, const std::uint8_t* skip, std::uint8_t* indices) {
    TRGB out;
    while (ScanColumn >= 0 && ScanColumn < RowWidth) {
        const int x = ScanColumn;
        if (skip && skip[x]) {
            // Passed over like a pixel without error.
            const int behind = x - ScanDirection + 1;
            for (int c = 0; c < 3; ++c) {
                next_[c][behind] = pendingBehind_[c];
                pendingBehind_[c] = pendingHere_[c];
                pendingHere_[c] = 0;
                carried_[c] = 0;
            }
            ScanColumn += ScanDirection;
            continue;
        }
        const TRGB c = source(x);
        indices[x] = static_cast<std::uint8_t>(Step(lookup, c.R, c.G, c.B, out));
    }
}

void TFloydSteinbergDitherer::DitherRow(const std::uint8_t* bgr, std::uint8_t* indices) {
    VisitLookup(ColorSource, [&](auto& lookup) { Row(lookup, BgrSource{bgr}, nullptr, indices); });
}

void TFloydSteinbergDitherer::DitherIndexedRow(const std::uint8_t* source, const TRGB* colors,
                                               const std::uint8_t* skip, std::uint8_t* indices) {
    VisitLookup(ColorSource, [&](auto& lookup) { Row(lookup, IndexedSource{source, colors}, skip, indices); });
}

void TFloydSteinbergDitherer::EndRow() {
    // The last column of this row is the first of the next one.
    const int last = ScanDirection > 0 ? RowWidth - 1 : 0;
    for (int c = 0; c < 3; ++c) {
        // That cell gets the 1 and 5 shares still pending, and the share meant for the column past
        // the end is dropped.
        next_[c][last + 1] = pendingBehind_[c];
        // Nothing carries from one row to the next except next_.
        carried_[c] = pendingBehind_[c] = pendingHere_[c] = 0;
    }
    TDitherEngine::EndRow();
}

// ---- kernel ditherers --------------------------------------------------------------------

TKernelDitherer::TKernelDitherer(int width, TColorLookup& lookup, int rows, int margin, int divisor,
                                 std::span<const TDitherWeight> kernel)
    : TDitherEngine(width, lookup), margin_(margin), divisor_(divisor), kernel_(kernel) {
    // Row 0 is the row being dithered and row k is the k-th row below it. The margin cells on both
    // sides take offsets that reach past either edge.
    for (auto& channel : errors_)
        channel.assign(static_cast<std::size_t>(rows), std::vector<int>(static_cast<std::size_t>(width + 2 * margin), 0));
}

void TKernelDitherer::Spread(int channel, int error) {
    auto& rows = errors_[channel];
    const int at = margin_ + ScanColumn;
    // Offsets flip with the scan direction, so the same table spreads the error ahead of the pixel
    // in either direction.
    for (const TDitherWeight& w : kernel_) rows[w.Row][at + w.Offset * ScanDirection] += w.Weight * error;
}

template <class L>
int TKernelDitherer::Step(L& lookup, int r, int g, int b, TRGB& out) {
    const int at = margin_ + ScanColumn;
    const int in[3] = {r, g, b};
    int v[3];
    for (int c = 0; c < 3; ++c) {
        const int a = errors_[c][0][at];
        // This is a division by the kernel's total weight with half of it added first. With
        // Stucki's 42, a sum of 105 adds (105 + 21) / 42 = 3.
        v[c] = Clamp255(in[c] + (a + divisor_ / 2) / divisor_);
    }
    const int index = lookup.Pick(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                                  static_cast<std::uint8_t>(v[2]), out);
    const int chosen[3] = {out.R, out.G, out.B};
    for (int c = 0; c < 3; ++c) {
        const int e = v[c] - chosen[c];
        // A zero error adds nothing, so the walk over the kernel is skipped.
        if (e != 0) Spread(c, e);
    }
    ScanColumn += ScanDirection;
    return index;
}

int TKernelDitherer::DitherPixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) {
    return Step(ColorSource, r, g, b, out);
}

template <class L, class Src>
void TKernelDitherer::Row(L& lookup, Src&& source, const std::uint8_t* skip, std::uint8_t* indices) {
    TRGB out;
    while (ScanColumn >= 0 && ScanColumn < RowWidth) {
        const int x = ScanColumn;
        if (skip && skip[x]) {
            // A skipped column spreads no error, and what was gathered for it is cleared along
            // with its row.
            ScanColumn += ScanDirection;
            continue;
        }
        const TRGB c = source(x);
        indices[x] = static_cast<std::uint8_t>(Step(lookup, c.R, c.G, c.B, out));
    }
}

void TKernelDitherer::DitherRow(const std::uint8_t* bgr, std::uint8_t* indices) {
    VisitLookup(ColorSource, [&](auto& lookup) { Row(lookup, BgrSource{bgr}, nullptr, indices); });
}

void TKernelDitherer::DitherIndexedRow(const std::uint8_t* source, const TRGB* colors, const std::uint8_t* skip,
                                       std::uint8_t* indices) {
    VisitLookup(ColorSource, [&](auto& lookup) { Row(lookup, IndexedSource{source, colors}, skip, indices); });
}

void TKernelDitherer::EndRow() {
    for (auto& rows : errors_) {
        // Clearing the finished row before rotating puts it, zeroed, at the far end as the new
        // last row below.
        std::fill(rows.front().begin(), rows.front().end(), 0);
        std::rotate(rows.begin(), rows.begin() + 1, rows.end());
    }
    TDitherEngine::EndRow();
}

namespace {
// Each entry reads as row below, column offset ahead, then weight. Each divisor passed below
// equals its table's weight sum (42, 32, 48, 200 and 32), so the weights share out the full error.
constexpr TDitherWeight kStucki[] = {
    {0, 1, 8}, {0, 2, 4},
    {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},
    {2, -2, 1}, {2, -1, 2}, {2, 0, 4}, {2, 1, 2}, {2, 2, 1},
};
constexpr TDitherWeight kSierra[] = {
    {0, 1, 5}, {0, 2, 3},
    {1, -2, 2}, {1, -1, 4}, {1, 0, 5}, {1, 1, 4}, {1, 2, 2},
    {2, -1, 2}, {2, 0, 3}, {2, 1, 2},
};
constexpr TDitherWeight kJarvisJudiceNinke[] = {
    {0, 1, 7}, {0, 2, 5},
    {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5}, {1, 2, 3},
    {2, -2, 1}, {2, -1, 3}, {2, 0, 5}, {2, 1, 3}, {2, 2, 1},
};
constexpr TDitherWeight kStevensonArce[] = {
    {0, 2, 32},
    {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16},
    {2, -2, 12}, {2, 0, 26}, {2, 2, 12},
    {3, -3, 5}, {3, -1, 12}, {3, 1, 12}, {3, 3, 5},
};
constexpr TDitherWeight kBurkes[] = {
    {0, 1, 8}, {0, 2, 4},
    {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},
};
} // namespace

TStuckiDitherer::TStuckiDitherer(int width, TColorLookup& lookup) : T5by3Ditherer(width, lookup, 42, kStucki) {}
TSierraDitherer::TSierraDitherer(int width, TColorLookup& lookup) : T5by3Ditherer(width, lookup, 32, kSierra) {}
TJaJuNiDitherer::TJaJuNiDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, 48, kJarvisJudiceNinke) {}
TSteveArcheDitherer::TSteveArcheDitherer(int width, TColorLookup& lookup)
    : TKernelDitherer(width, lookup, 4, 3, 200, kStevensonArce) {}
TBurkesDitherer::TBurkesDitherer(int width, TColorLookup& lookup)
    : TKernelDitherer(width, lookup, 2, 2, 32, kBurkes) {}

std::unique_ptr<TDitherEngine> CreateDitherer(TDitherMode mode, int width, TColorLookup& lookup) {
    switch (mode) {
    case DitherOff: return std::make_unique<TDitherEngine>(width, lookup);
    case DitherFloydSteinberg: return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
    case DitherStucki: return std::make_unique<TStuckiDitherer>(width, lookup);
    case DitherSierra: return std::make_unique<TSierraDitherer>(width, lookup);
    case DitherJarvisJudiceNinke: return std::make_unique<TJaJuNiDitherer>(width, lookup);
    case DitherStevensonArce: return std::make_unique<TSteveArcheDitherer>(width, lookup);
    case DitherBurkes: return std::make_unique<TBurkesDitherer>(width, lookup);
    }
    // Modes outside the list give nullptr. ReduceToPalette rejects such modes before it calls
    // this.
    return nullptr;
}

} // namespace quorvix
