#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/Rotate.h"
#include "platform/Canvas.h"
#include "platform/SystemColors.h"

namespace quorvix {
namespace {

constexpr TColor kFill = RGB(1, 2, 3);

// Letters stand for distinct colours; "." is the fill colour.
TColor LetterColor(char c) { return c == '.' ? kFill : RGB(static_cast<std::uint8_t>(c), 100, 200); }

std::unique_ptr<TBitmap> FromRows(const std::vector<std::string>& rows) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < b->Height(); ++y)
        for (int x = 0; x < b->Width(); ++x) b->SetPixel(x, y, LetterColor(rows[y][x]));
    return b;
}

std::vector<std::string> ToRows(const TBitmap& b) {
    std::vector<std::string> rows(b.Height(), std::string(b.Width(), '?'));
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TColor c = b.Pixel(x, y);
            for (char l : std::string(".abcdefgh"))
                if (LetterColor(l) == c) rows[y][x] = l;
        }
    return rows;
}

struct TurnCase {
    int Angle;
    std::vector<std::string> Expected;
};

TEST(RotateBitmap, FourByTwoTable) {
    const auto source = FromRows({"abcd", "efgh"});
    const std::vector<TurnCase> cases = {
        {0, {"abcd", "efgh"}},
        {360, {"abcd", "efgh"}},
        {90, {".e", ".f", ".g", ".h"}},
        {180, {"....", ".hhg"}},
        {270, {"..", "dh", "cg", "bf"}},
        {45, {".a..", ".fbc", ".fgd", "..gh"}},
        {-90, {"..", "dh", "cg", "bf"}},   // negative angles turn like their positive equivalent
        {-270, {".e", ".f", ".g", ".h"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("angle " + std::to_string(c.Angle));
        const auto result = RotateBitmap(*source, c.Angle, kFill);
        EXPECT_EQ(result->PixelFormat(), pf24bit);
        EXPECT_EQ(ToRows(*result), c.Expected);
    }
}

TEST(RotateBitmap, SinglePixelTurnedAQuarterIsAllFill) {
    const auto result = RotateBitmap(*FromRows({"a"}), 90, kFill);
    EXPECT_EQ(ToRows(*result), (std::vector<std::string>{"."}));
}

TEST(RotateBitmap, SystemFillColourIsPaintedAsItsRgb) {
    const TColor btnFace = SystemColor(COLOR_BTNFACE);
    const auto result = RotateBitmap(*FromRows({"abcd", "efgh"}), 45, btnFace);
    EXPECT_EQ(result->Pixel(0, 0), ColorToRGB(btnFace));
}

TEST(RotateBitmap, IndexedSourceGivesTrueColourResult) {
    TBitmap source;
    source.SetPixelFormat(pf8bit);
    source.SetSize(3, 2);
    source.SetPixel(2, 1, clRed);
    const auto result = RotateBitmap(source, 180, kFill);
    EXPECT_EQ(result->PixelFormat(), pf24bit);
    // 180 degrees: the last row lands reversed on the last row, written twice (see the 4 x 2 table).
    ASSERT_EQ(result->Width(), 3);
    EXPECT_EQ(result->Pixel(1, 1), clRed);
    EXPECT_EQ(result->Pixel(2, 1), clRed);
    EXPECT_EQ(result->Pixel(0, 1), kFill);
}

// Direct per-pixel form of the rotation: extended precision, halves-to-even rounding, every
// source pixel written through the canvas at its target and one step further on.
std::unique_ptr<TBitmap> ReferenceRotate(const TBitmap& src, int degrees, TColor fill) {
    const long double pi = 3.14159265358979323846264338327950288L;
    if (degrees < 0) degrees = degrees % 360 + 360;
    long double a = degrees * (pi / 180);
    while (a >= 2 * pi) a -= 2 * pi;
    const long double c = cosl(a), s = sinl(a);
    auto rx = [&](long long x, long long y) { return std::llrintl(c * x - s * y); };
    auto ry = [&](long long x, long long y) { return std::llrintl(s * x + c * y); };
    const long long w = src.Width(), h = src.Height(), cx = w / 2, cy = h / 2;
    long long p[4][2];
    if (a <= pi / 2) p[0][0] = 0, p[0][1] = 0, p[1][0] = w, p[1][1] = h, p[2][0] = 0, p[2][1] = h, p[3][0] = w, p[3][1] = 0;
    else if (a <= pi) p[0][0] = 0, p[0][1] = h, p[1][0] = w, p[1][1] = 0, p[2][0] = w, p[2][1] = h, p[3][0] = 0, p[3][1] = 0;
    else if (a <= 3 * pi / 2) p[0][0] = w, p[0][1] = h, p[1][0] = 0, p[1][1] = 0, p[2][0] = w, p[2][1] = 0, p[3][0] = 0, p[3][1] = h;
    else p[0][0] = w, p[0][1] = 0, p[1][0] = 0, p[1][1] = h, p[2][0] = 0, p[2][1] = 0, p[3][0] = w, p[3][1] = h;
    long long top = ry(p[0][0] - cx, p[0][1] - cy);
    long long left = rx(p[2][0] - cx, p[2][1] - cy);
    const long long nh = std::llabs(ry(p[1][0] - cx, p[1][1] - cy)) + std::llabs(top);
    const long long nw = std::llabs(rx(p[3][0] - cx, p[3][1] - cy)) + std::llabs(left);
    top += cy;
    left += cx;
    auto dst = std::make_unique<TBitmap>();
    dst->SetPixelFormat(pf24bit);
    dst->SetSize(static_cast<int>(nw), static_cast<int>(nh));
    TCanvas& canvas = dst->Canvas();
    canvas.Brush.Color = fill;
    canvas.FillRect(Rect(0, 0, dst->Width(), dst->Height()));
    const bool down = a < pi / 2 || (pi < a && a < 3 * pi / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto nx = static_cast<int>(rx(x - cx, y - cy) + cx - left);
            const auto ny = static_cast<int>(ry(x - cx, y - cy) + cy - top);
            const TColor colour = src.Pixel(x, y);
            canvas.SetPixel(nx, ny, colour);
            canvas.SetPixel(down ? nx : nx + 1, down ? ny + 1 : ny, colour);
        }
    return dst;
}

TEST(RotateBitmap, MatchesPerPixelDefinitionForManyAnglesAndSizes) {
    std::mt19937 random(7);
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {5, 4}, {7, 7}, {16, 9}, {10, 31}};
    const int angles[] = {0, 1, 30, 45, 60, 89, 90, 91, 135, 150, 180, 181, 210, 269, 270, 271, 300, 330, 359, 360,
                          450, 540, 720, 1000, -1, -45, -90, -180, -359, -360, -720};
    for (const auto& size : sizes) {
        TBitmap source;
        source.SetPixelFormat(pf24bit);
        source.SetSize(size[0], size[1]);
        for (int y = 0; y < size[1]; ++y)
            for (int x = 0; x < size[0]; ++x) source.SetPixel(x, y, static_cast<TColor>(random() & 0xFFFFFF));
        for (int angle : angles) {
            SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " by " + std::to_string(angle));
            const auto result = RotateBitmap(source, angle, kFill);
            const auto expected = ReferenceRotate(source, angle, kFill);
            ASSERT_EQ(result->Width(), expected->Width());
            ASSERT_EQ(result->Height(), expected->Height());
            for (int y = 0; y < expected->Height(); ++y)
                ASSERT_EQ(0, std::memcmp(result->ScanLine(y), expected->ScanLine(y), 3 * expected->Width()))
                    << "row " << y;
        }
    }
}

TEST(RotateBitmap, EmptySourceGivesFillOnly) {
    TBitmap source;
    source.SetSize(0, 3);
    const auto result = RotateBitmap(source, 30, kFill);
    for (int y = 0; y < result->Height(); ++y)
        for (int x = 0; x < result->Width(); ++x) EXPECT_EQ(result->Pixel(x, y), kFill);
}

} // namespace
} // namespace quorvix
