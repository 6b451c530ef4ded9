// Turning stored rows upright as an orientation (1-8, as EXIF and TIFF number it) says: the plan
// of a turn and the copy that carries it out, for a whole surface or for a band of stored rows
// as a decoder produces them.
#pragma once

#include <cstdint>
#include <span>

#include "Bitmap.h"

namespace quorvix {

// Where pixel (x, y) of the upright picture comes from. Without Transposed it is stored row y and
// column x; with it (orientations 5-8) stored row x and column y, so the upright picture is as
// wide as the stored one is high. MirrorRows and MirrorColumns count that row or column from the
// other end.
struct TTurnPlan {
    bool Transposed = false;
    bool MirrorRows = false;
    bool MirrorColumns = false;
};

// The plan of an orientation; anything outside 2-8 leaves the picture as stored.
constexpr TTurnPlan TurnPlanOf(int orientation) {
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

// The index of stored row y (of storedHeight) among the lines the upright picture takes.
constexpr int TurnLineOf(const TTurnPlan& plan, int y, int storedHeight) {
    return plan.MirrorRows ? storedHeight - 1 - y : y;
}

// Writes into target, the surface of the upright picture (its size and pixel format already set),
// what lines [firstLine, lastLine) make of it, within target rows [firstRow, lastRow). lines[i]
// is the i-th stored row the upright picture takes (see TurnLineOf), storedWidth pixels of the
// target's format; only the pointers in [firstLine, lastLine) are read. Lines are target columns
// with plan.Transposed, target rows otherwise. Calls for disjoint row ranges may run at once.
// A 1- or 4-bit transposed surface is written from all lines in one call.
void WriteTurnedLines(std::span<const std::uint8_t* const> lines, int storedWidth, const TTurnPlan& plan,
                      TBitmap& target, int firstLine, int lastLine, int firstRow, int lastRow);

} // namespace quorvix
