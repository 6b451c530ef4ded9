#include "Rotate.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "AlphaSteps.h"
#include "ResampleKernels.h"
#include "RotateKernels.h"
#include "platform/Canvas.h"
#include "platform/ParallelRows.h"
#include "platform/PictureSize.h"
#include "platform/SysUtils.h"
#include "platform/SystemColors.h"

namespace quorvix {

namespace {

constexpr long double kPi = 3.14159265358979323846264338327950288L;
constexpr long double kHalfPi = kPi / 2;
constexpr long double kThreeHalfPi = 3 * kPi / 2;
constexpr long double kTwoPi = 2 * kPi;

struct Point64 {
    std::int64_t X = 0;
    std::int64_t Y = 0;
};

// Rounding of the turned coordinates: halves to the even neighbour (the default rounding mode).
// On x87 this is one store instruction, which the per-pixel loop needs instead of a library call.
inline std::int64_t RoundEven(long double v) {
#if defined(__x86_64__) && defined(__GNUC__)
    std::int64_t r;
    asm("fistpll %0" : "=m"(r) : "t"(v) : "st");
    return r;
#else
    return std::llrintl(v);
#endif
}

// The turn of a point about the origin, in extended precision:
// RX(p) = round(cos a * x - sin a * y), RY(p) = round(sin a * x + cos a * y).
struct Turn {
    long double Cos;
    long double Sin;
    std::int64_t RX(std::int64_t x, std::int64_t y) const {
        return RoundEven(Cos * static_cast<long double>(x) - Sin * static_cast<long double>(y));
    }
    std::int64_t RY(std::int64_t x, std::int64_t y) const {
        return RoundEven(Sin * static_cast<long double>(x) + Cos * static_cast<long double>(y));
    }
};

// Where every source pixel goes: target = turn(source - centre) + centre - origin, and each pixel is
// written a second time one step further on (Step).
struct Placement {
    Turn T;
    Point64 Centre;
    Point64 Origin;  // top-left corner of the target in turned coordinates, centre added
    Point64 Step;
    int Width = 0;
    int Height = 0;
};

Placement Place(int srcW, int srcH, int degrees) {
    // Negative angles are brought into 0..360 degrees; larger ones are reduced in radians.
    if (degrees < 0) degrees = degrees % 360 + 360;
    long double a = degrees * (kPi / 180);
    while (a >= kTwoPi) a -= kTwoPi;

    Placement p;
    p.T = {cosl(a), sinl(a)};
    p.Centre = {srcW / 2, srcH / 2};
    const std::int64_t w = srcW;
    const std::int64_t h = srcH;
    // Corner points by quadrant: P1 gives the top, P3 the left, P2 and P4 the far edges.
    Point64 c1, c2, c3, c4;
    if (a <= kHalfPi)
        c1 = {0, 0}, c2 = {w, h}, c3 = {0, h}, c4 = {w, 0};
    else if (a <= kPi)
        c1 = {0, h}, c2 = {w, 0}, c3 = {w, h}, c4 = {0, 0};
    else if (a <= kThreeHalfPi)
        c1 = {w, h}, c2 = {0, 0}, c3 = {w, 0}, c4 = {0, h};
    else
        c1 = {w, 0}, c2 = {0, h}, c3 = {0, 0}, c4 = {w, h};
    const Point64 cc = p.Centre;
    const std::int64_t top = p.T.RY(c1.X - cc.X, c1.Y - cc.Y);
    const std::int64_t left = p.T.RX(c3.X - cc.X, c3.Y - cc.Y);
    const std::int64_t height = std::llabs(p.T.RY(c2.X - cc.X, c2.Y - cc.Y)) + std::llabs(top);
    const std::int64_t width = std::llabs(p.T.RX(c4.X - cc.X, c4.Y - cc.Y)) + std::llabs(left);
    if (width > INT_MAX || height > INT_MAX) throw EOutOfMemory();
    p.Width = static_cast<int>(width);
    p.Height = static_cast<int>(height);
    p.Origin = {left + cc.X, top + cc.Y};
    const bool downwards = a < kHalfPi || (kPi < a && a < kThreeHalfPi);
    p.Step = downwards ? Point64{0, 1} : Point64{1, 0};
    return p;
}

// Rows of a surface of Bpp bytes a pixel (pf24bit, or pf32bit with alpha) as plain pointers
// (Byte is const for a source).
template <int Bpp, class Byte>
struct Rows {
    Byte* First;
    std::ptrdiff_t Stride;
    Byte* At(std::int64_t x, std::int64_t y) const { return First + y * Stride + Bpp * x; }
};

// Any angle: every source pixel, row by row, is written to its target and once more one step
// further on; later writes win, so the order is kept exactly.
//
// The targets of a row are first computed in double precision, which rounds like the extended
// definition unless a value lies within the double's error of a half; a row holding such a value
// is computed again in extended precision.
//
// The target rows are split into bands, one a core. A band visits, in the same row order, only the
// source pixels whose writes can land in it and keeps only those that do, so every target pixel
// sees its writers in the original order and the result is the same as one pass.
template <int Bpp>
void ScatterTurn(const Placement& p, const TBitmap& src, TBitmap& dst) {
    const int srcW = src.Width();
    const int srcH = src.Height();
    const std::int64_t dstW = dst.Width();
    const Rows<Bpp, std::uint8_t> out{dst.ScanLine(0), static_cast<std::ptrdiff_t>(dst.RowBytes())};
    const auto w = static_cast<std::size_t>(srcW);

    // cos a * x and sin a * x per column, each product rounded to extended as in the direct formula.
    std::vector<long double> cosX(w), sinX(w);
    std::vector<double> cosXd(w), sinXd(w);
    for (int x = 0; x < srcW; ++x) {
        const auto px = static_cast<long double>(x - p.Centre.X);
        cosX[x] = p.T.Cos * px;
        sinX[x] = p.T.Sin * px;
        cosXd[x] = static_cast<double>(cosX[x]);
        sinXd[x] = static_cast<double>(sinX[x]);
    }
    // Adding and subtracting 1.5 * 2^52 rounds a double to an integer, halves to even.
    constexpr double kRounder = 6755399441055744.0;
    // Error of the double computation: a few units in the last place of the largest operands.
    const double safeDistance = 0.5 - (static_cast<double>(srcW) + srcH + 2) * 0x1p-48;

    const std::int64_t shiftX = p.Centre.X - p.Origin.X;
    const std::int64_t shiftY = p.Centre.Y - p.Origin.Y;
    const auto sinA = static_cast<double>(p.T.Sin);

    ParallelRows(p.Height, [&](int bandTop, int bandBottom) {
        std::vector<double> targetX(w), targetY(w);
        auto put = [&](std::int64_t x, std::int64_t y, const std::uint8_t* pixel) {
            if (static_cast<std::uint64_t>(x) < static_cast<std::uint64_t>(dstW) && y >= bandTop && y < bandBottom)
                std::memcpy(out.At(x, y), pixel, Bpp);
        };
        // Unrounded turned y a write into the band can come from, with a margin for rounding and
        // the second write.
        const double low = static_cast<double>(bandTop - shiftY) - 3;
        const double high = static_cast<double>(bandBottom - shiftY) + 2;
        for (int y = 0; y < srcH; ++y) {
            const auto py = static_cast<long double>(y - p.Centre.Y);
            const long double sinY = p.T.Sin * py;
            const long double cosY = p.T.Cos * py;
            const auto sinYd = static_cast<double>(sinY);
            const auto cosYd = static_cast<double>(cosY);
            // Columns whose turned y, sin a * (x - cx) + cos a * (y - cy), lies in [low, high].
            double first = 0;
            double last = srcW - 1;
            if (std::fabs(sinA) > 1e-9) {
                const double a = (low - cosYd) / sinA + static_cast<double>(p.Centre.X);
                const double b = (high - cosYd) / sinA + static_cast<double>(p.Centre.X);
                first = std::max(first, std::floor(std::min(a, b)) - 1);
                last = std::min(last, std::ceil(std::max(a, b)) + 1);
            } else if (cosYd < low || cosYd > high) {
                continue;
            }
            if (first > last) continue;
            const auto x0 = static_cast<std::size_t>(first);
            const auto x1 = static_cast<std::size_t>(last) + 1;
            int nearHalf = 0;
            for (std::size_t x = x0; x < x1; ++x) {
                const double vx = cosXd[x] - sinYd;
                const double vy = sinXd[x] + cosYd;
                const double rx = (vx + kRounder) - kRounder;
                const double ry = (vy + kRounder) - kRounder;
                nearHalf |= (std::fabs(vx - rx) > safeDistance) | (std::fabs(vy - ry) > safeDistance);
                targetX[x] = rx;
                targetY[x] = ry;
            }
            if (nearHalf || !(safeDistance > 0.25))
                for (std::size_t x = x0; x < x1; ++x) {
                    targetX[x] = static_cast<double>(RoundEven(cosX[x] - sinY));
                    targetY[x] = static_cast<double>(RoundEven(sinX[x] + cosY));
                }
            const std::uint8_t* s = src.ScanLine(y) + Bpp * x0;
            for (std::size_t x = x0; x < x1; ++x, s += Bpp) {
                const auto nx = static_cast<std::int64_t>(targetX[x]) + shiftX;
                const auto ny = static_cast<std::int64_t>(targetY[x]) + shiftY;
                put(nx, ny, s);
                put(nx + p.Step.X, ny + p.Step.Y, s);
            }
        }
    }, 64);
}

// Weights of a filter at scale 1 by fractional position: for a source position s with
// f = s - floor(s), tap j reads the pixel floor(s) - (Taps / 2 - 1) + j. Positions are rounded to
// 1/kPhases of a pixel; each phase's weights sum to one, as floats and as integers scaled by
// kOne (rounded so that their sum is exact).
class TapTable {
public:
    static constexpr int kPhases = 1024;
    static constexpr int kOneBits = 14;
    static constexpr std::int32_t kOne = 1 << kOneBits;

    // Box turns like bilinear: at scale 1, the area average over a target pixel's footprint, taken
    // as a source-aligned unit square, weighs the 2 x 2 pixels it overlaps by the overlapped
    // fractions, which are the bilinear weights.
    explicit TapTable(ResampleFilter filter)
        : TapTable(filter == ResampleFilter::Box ? ResampleFilter::Bilinear : filter, 0) {}
    int Taps() const { return taps_; }
    // The integer weights, phase by phase (kPhases + 1 phases of Taps weights), each within 16 bits.
    std::span<const std::int32_t> Fixed() const { return fixed_; }
    template <class Weight>
    const Weight* At(double fraction) const {
        const auto at = static_cast<std::size_t>(static_cast<int>(fraction * kPhases + 0.5) * taps_);
        if constexpr (std::is_same_v<Weight, float>)
            return &weights_[at];
        else
            return &fixed_[at];
    }

private:
    TapTable(ResampleFilter filter, int)
        : taps_(static_cast<int>(2 * FilterSupport(filter))), weights_((kPhases + 1) * taps_),
          fixed_((kPhases + 1) * taps_) {
        std::vector<double> raw(static_cast<std::size_t>(taps_));
        for (int phase = 0; phase <= kPhases; ++phase) {
            const auto at = static_cast<std::size_t>(phase * taps_);
            double sum = 0;
            for (int j = 0; j < taps_; ++j) {
                const double distance = j - (taps_ / 2 - 1) - static_cast<double>(phase) / kPhases;
                raw[j] = FilterWeight(filter, distance);
                sum += raw[j];
            }
            std::int32_t fixedSum = 0;
            int largest = 0;
            for (int j = 0; j < taps_; ++j) {
                weights_[at + j] = static_cast<float>(raw[j] / sum);
                fixed_[at + j] = static_cast<std::int32_t>(std::lround(raw[j] / sum * kOne));
                fixedSum += fixed_[at + j];
                if (raw[j] > raw[largest]) largest = j;
            }
            fixed_[at + largest] += kOne - fixedSum;
        }
    }
    int taps_;
    std::vector<float> weights_;
    std::vector<std::int32_t> fixed_;
};

// How a pixel is summed. 24-bit surfaces: in integers, weights scaled by TapTable::kOne, a tap
// row's sum in 32 bits and the total in 64. 32-bit surfaces: in floats, colour multiplied by alpha
// (alpha last).
template <int Bpp>
struct Summing {
    using Weight = float;
    using Row = std::array<float, Bpp>;
    using Total = std::array<float, Bpp>;
};
template <>
struct Summing<3> {
    using Weight = std::int32_t;
    using Row = std::array<std::int32_t, 3>;
    using Total = std::array<std::int64_t, 3>;
};

template <int Bpp>
inline void AddTap(typename Summing<Bpp>::Row& row, const std::uint8_t* s, typename Summing<Bpp>::Weight weight) {
    if constexpr (Bpp == 4) {
        const float a = weight * s[3];
        row[0] += a * s[0];
        row[1] += a * s[1];
        row[2] += a * s[2];
        row[3] += a;
    } else {
        for (int k = 0; k < Bpp; ++k) row[k] += weight * s[k];
    }
}

template <int Bpp>
inline void AddRow(typename Summing<Bpp>::Total& total, const typename Summing<Bpp>::Row& row,
                   typename Summing<Bpp>::Weight weight) {
    using Value = typename Summing<Bpp>::Total::value_type;
    for (int k = 0; k < Bpp; ++k) total[k] += static_cast<Value>(weight) * row[k];
}

inline std::uint8_t ToByte(float v) {
    return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// Writes a summed pixel, colour clamped to 0..255. On 32-bit surfaces alpha is the summed alpha
// and the colour is divided by it again.
template <int Bpp>
inline void Store(std::uint8_t* d, const typename Summing<Bpp>::Total& sum) {
    if constexpr (Bpp == 4) {
        const float a = std::min(sum[3], 255.0f);
        if (a < 0.5f) {
            std::memset(d, 0, 4);
            return;
        }
        const float scale = 1.0f / sum[3];
        for (int k = 0; k < 3; ++k) d[k] = ToByte(sum[k] * scale);
        d[3] = ToByte(a);
    } else {
        constexpr int shift = 2 * TapTable::kOneBits;
        for (int k = 0; k < Bpp; ++k)
            d[k] = static_cast<std::uint8_t>(std::clamp<std::int64_t>((sum[k] + (std::int64_t{1} << (shift - 1))) >> shift, 0, 255));
    }
}

// A run [Begin, End) of target pixels in a row.
struct Span {
    int Begin = 0;
    int End = 0;
};

// The pixels X of a row, within [0, width), whose source position start + X * step lies in
// [low, high) in both coordinates, bounds moved inwards by margin (outwards when it is negative).
// The margin covers the rounding by which the stepped positions differ from the formula.
Span SpanWhere(double sx, double sy, double stepX, double stepY, double xLow, double xHigh, double yLow,
               double yHigh, int width, double margin) {
    double low = 0;
    double high = width - 1;
    // Narrows [low, high] to the X where lowest <= start + X * step <= highest.
    auto keep = [&](double start, double step, double lowest, double highest) {
        lowest += margin;
        highest -= margin;
        if (lowest > highest) {  // nothing in the source, or a source too small for the taps
            high = -1;
            return;
        }
        if (std::fabs(step) < 1e-9) {
            if (start < lowest || start > highest) high = -1;
            return;
        }
        double a = (lowest - start) / step;
        double b = (highest - start) / step;
        if (a > b) std::swap(a, b);
        low = std::max(low, a);
        high = std::min(high, b);
    };
    keep(sx, stepX, xLow, xHigh);
    keep(sy, stepY, yLow, yHigh);
    if (!(low <= high)) return {};
    const auto begin = static_cast<int>(std::ceil(low));
    const int end = static_cast<int>(std::floor(high)) + 1;
    return begin < end ? Span{begin, end} : Span{};
}

// Each target row in three kinds of run: Outside, where no tap reaches the source (every pixel is
// the outside pixel); Inside, where all taps lie inside the source with kExtraColumns more to the
// right (the fast kernels read past the last tap), the row's last pixel left out (they store four
// bytes a pixel); and the edge between, checked pixel by pixel. Runs: outside [0, Touch.Begin),
// edge, inside Inner, edge, outside [Touch.End, width).
struct RowRuns {
    Span Touch;
    Span Inner;
};

template <int Taps>
RowRuns RunsOfRow(double sx, double sy, double stepX, double stepY, std::int64_t srcW, std::int64_t srcH,
                  int width) {
    constexpr int kBefore = Taps / 2 - 1;  // taps before the pixel at floor(position)
    constexpr double kMargin = 1e-4;
    const auto w = static_cast<double>(srcW);
    const auto h = static_cast<double>(srcH);
    // A tap reaches the source when floor(s) - before + Taps > 0 and floor(s) - before < size.
    Span touch = SpanWhere(sx, sy, stepX, stepY, kBefore - Taps + 1, w + kBefore, kBefore - Taps + 1, h + kBefore,
                           width, -kMargin);
    // All taps (and the extra columns) inside: floor(s) - before >= 0 and floor(s) - before + Taps <= size.
    Span inner = SpanWhere(sx, sy, stepX, stepY, kBefore, w - Taps - rotate_kernels::kExtraColumns + kBefore + 1,
                           kBefore, h - Taps + kBefore + 1, width - 1, kMargin);
    if (touch.Begin >= touch.End) touch = {width, width};
    inner.Begin = std::max(inner.Begin, touch.Begin);
    inner.End = std::min(inner.End, touch.End);
    if (inner.Begin >= inner.End) inner = {touch.End, touch.End};
    return {touch, inner};
}

// Any angle with a filter: every target pixel maps back to its source position, the inverse of
// the turn the nearest path uses, and sums Taps x Taps source pixels with separable weights.
// Outside the source every tap reads outside (the fill colour, or transparent), so the edge of
// the turned picture is blended into it instead of stepping. Rows of the target run in bands,
// one a core, the source position stepped along each row; the part of a row whose taps are all
// inside runs without bounds checks (on 24-bit surfaces in the SIMD kernel).
template <int Bpp, int Taps>
void FilterTurn(const Placement& p, const TapTable& table, const TBitmap& src, TBitmap& dst,
                const std::array<std::uint8_t, Bpp>& outside) {
    const std::int64_t srcW = src.Width();
    const std::int64_t srcH = src.Height();
    const Rows<Bpp, const std::uint8_t> in{src.ScanLine(0), static_cast<std::ptrdiff_t>(src.RowBytes())};
    const auto cosA = static_cast<double>(p.T.Cos);
    const auto sinA = static_cast<double>(p.T.Sin);
    const auto shiftX = static_cast<double>(p.Centre.X - p.Origin.X);
    const auto shiftY = static_cast<double>(p.Centre.Y - p.Origin.Y);
    const auto centreX = static_cast<double>(p.Centre.X);
    const auto centreY = static_cast<double>(p.Centre.Y);
    constexpr int kBefore = Taps / 2 - 1;  // taps before the pixel at floor(position)
    using Weight = typename Summing<Bpp>::Weight;
    using Row = typename Summing<Bpp>::Row;
    using Total = typename Summing<Bpp>::Total;
    constexpr bool kSimd = rotate_kernels::kHaveInteriorKernels;
#if defined(__SSE2__)
    const std::optional<rotate_kernels::PairWeights> pairs =
        kSimd && Bpp == 3 ? std::optional<rotate_kernels::PairWeights>(std::in_place, table.Fixed()) : std::nullopt;
#endif
    rotate_kernels::Simd simd = rotate_kernels::SimdLimit().load();
#if defined(QUORVIX_ROTATE_AVX2)
    if (simd == rotate_kernels::Simd::Avx2 && !rotate_kernels::HaveAvx2()) simd = rotate_kernels::Simd::Sse2;
#else
    if (simd == rotate_kernels::Simd::Avx2) simd = rotate_kernels::Simd::Sse2;
#endif

    // A pixel whose taps are all inside.
    auto inside = [&](std::uint8_t* d, double sx, double sy) {
        const double fx = std::floor(sx);
        const double fy = std::floor(sy);
        const Weight* wx = table.At<Weight>(sx - fx);
        const Weight* wy = table.At<Weight>(sy - fy);
        const std::uint8_t* s = in.At(static_cast<std::int64_t>(fx) - kBefore, static_cast<std::int64_t>(fy) - kBefore);
        Total sum{};
        for (int r = 0; r < Taps; ++r, s += in.Stride) {
            Row row{};
            for (int j = 0; j < Taps; ++j) AddTap<Bpp>(row, s + Bpp * j, wx[j]);
            AddRow<Bpp>(sum, row, wy[r]);
        }
        Store<Bpp>(d, sum);
    };
    // Any pixel: taps outside the source read the outside pixel.
    auto anywhere = [&](std::uint8_t* d, double sx, double sy) {
        const double fx = std::floor(sx);
        const double fy = std::floor(sy);
        const std::int64_t left = static_cast<std::int64_t>(fx) - kBefore;
        const std::int64_t top = static_cast<std::int64_t>(fy) - kBefore;
        if (left + Taps <= 0 || top + Taps <= 0 || left >= srcW || top >= srcH) {
            std::memcpy(d, outside.data(), Bpp);
            return;
        }
        if (left >= 0 && top >= 0 && left + Taps <= srcW && top + Taps <= srcH) {
            inside(d, sx, sy);
            return;
        }
        const Weight* wx = table.At<Weight>(sx - fx);
        const Weight* wy = table.At<Weight>(sy - fy);
        Total sum{};
        for (int r = 0; r < Taps; ++r) {
            Row row{};
            const std::int64_t y = top + r;
            for (int j = 0; j < Taps; ++j) {
                const std::int64_t x = left + j;
                const bool covered = x >= 0 && x < srcW && y >= 0 && y < srcH;
                AddTap<Bpp>(row, covered ? in.At(x, y) : outside.data(), wx[j]);
            }
            AddRow<Bpp>(sum, row, wy[r]);
        }
        Store<Bpp>(d, sum);
    };

    ParallelRows(p.Height, [&](int first, int last) {
        for (int Y = first; Y < last; ++Y) {
            std::uint8_t* d = dst.ScanLine(Y);
            const double u = -shiftX;
            const double v = Y - shiftY;
            double sx = cosA * u + sinA * v + centreX;
            double sy = -sinA * u + cosA * v + centreY;
            const RowRuns runs = RunsOfRow<Taps>(sx, sy, cosA, -sinA, srcW, srcH, p.Width);
            const Span span = runs.Inner;
            int X = 0;
            for (; X < runs.Touch.Begin; ++X, d += Bpp, sx += cosA, sy -= sinA) std::memcpy(d, outside.data(), Bpp);
            for (; X < span.Begin; ++X, d += Bpp, sx += cosA, sy -= sinA) anywhere(d, sx, sy);
#if defined(__SSE2__)
            // The inside run in the vector kernels where they may run; the plain sum takes the rest.
            if constexpr (kSimd) {
                if (simd != rotate_kernels::Simd::None) {
                    const rotate_kernels::KernelSource source{pairs ? pairs->Data() : nullptr, table.At<float>(0),
                                                              TapTable::kPhases, in.At(0, 0), in.Stride};
                    rotate_kernels::Walk walk{sx, sy, cosA, -sinA};
                    if constexpr (Bpp == 4) {
                        rotate_kernels::InteriorRow32<Taps>(source, walk, d, span.End - X);
                    } else {
#if defined(QUORVIX_ROTATE_AVX2)
                        if (simd == rotate_kernels::Simd::Avx2) {
                            const int done = rotate_kernels::InteriorRow24Avx2<Taps>(source, walk, d, span.End - X);
                            d += Bpp * done;
                            X += done;
                        }
#endif
                        rotate_kernels::InteriorRow24<Taps>(source, walk, d, span.End - X);
                    }
                    d += Bpp * (span.End - X);
                    X = span.End;
                    sx = walk.X;
                    sy = walk.Y;
                }
            }
#endif
            for (; X < span.End; ++X, d += Bpp, sx += cosA, sy -= sinA) inside(d, sx, sy);
            for (; X < runs.Touch.End; ++X, d += Bpp, sx += cosA, sy -= sinA) anywhere(d, sx, sy);
            for (; X < p.Width; ++X, d += Bpp) std::memcpy(d, outside.data(), Bpp);
        }
    });
}

template <int Bpp>
void FilterTurn(const Placement& p, ResampleFilter filter, const TBitmap& src, TBitmap& dst,
                const std::array<std::uint8_t, Bpp>& outside) {
    const TapTable table(filter);
    switch (table.Taps()) {
    case 4: FilterTurn<Bpp, 4>(p, table, src, dst, outside); break;
    case 6: FilterTurn<Bpp, 6>(p, table, src, dst, outside); break;
    default: FilterTurn<Bpp, 2>(p, table, src, dst, outside); break;
    }
}

// Whole quarter turns, where the turn is an exact integer map: (cos, sin) rounded.
struct QuarterTurn {
    int C;
    int S;
};

// The target rectangle covered by the source under the quarter turn, shifted by extra, and
// clipped to the target.
TRect CoveredRect(const Placement& p, QuarterTurn q, int srcW, int srcH, Point64 extra) {
    auto map = [&](std::int64_t x, std::int64_t y) {
        const std::int64_t u = x - p.Centre.X;
        const std::int64_t v = y - p.Centre.Y;
        return Point64{q.C * u - q.S * v + p.Centre.X - p.Origin.X + extra.X,
                       q.S * u + q.C * v + p.Centre.Y - p.Origin.Y + extra.Y};
    };
    const Point64 a = map(0, 0);
    const Point64 b = map(srcW - 1, srcH - 1);
    const std::int64_t left = std::max<std::int64_t>(std::min(a.X, b.X), 0);
    const std::int64_t top = std::max<std::int64_t>(std::min(a.Y, b.Y), 0);
    const std::int64_t right = std::min<std::int64_t>(std::max(a.X, b.X) + 1, p.Width);
    const std::int64_t bottom = std::min<std::int64_t>(std::max(a.Y, b.Y) + 1, p.Height);
    if (right <= left || bottom <= top) return {};
    return Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom));
}

// Fills the part r of the target from the source under the quarter turn shifted by extra,
// gathering target pixels in tiles so that source columns are read with few cache misses.
template <int Bpp>
void GatherQuarter(const Placement& p, QuarterTurn q, const TBitmap& src, TBitmap& dst, const TRect& r,
                   Point64 extra) {
    if (r.IsEmpty()) return;
    const Rows<Bpp, const std::uint8_t> in{src.ScanLine(0), static_cast<std::ptrdiff_t>(src.RowBytes())};
    const Rows<Bpp, std::uint8_t> out{dst.ScanLine(0), static_cast<std::ptrdiff_t>(dst.RowBytes())};
    // Inverse map: target (X, Y) -> source (x, y), with u, v the target relative to the turned centre.
    auto source = [&](std::int64_t X, std::int64_t Y) {
        const std::int64_t u = X - extra.X - p.Centre.X + p.Origin.X;
        const std::int64_t v = Y - extra.Y - p.Centre.Y + p.Origin.Y;
        return Point64{q.C * u + q.S * v + p.Centre.X, -q.S * u + q.C * v + p.Centre.Y};
    };
    // Source byte steps for one target step to the right and one down.
    const std::ptrdiff_t stepRight = Bpp * q.C - q.S * in.Stride;
    const std::ptrdiff_t stepDown = Bpp * q.S + q.C * in.Stride;
    const std::size_t count = static_cast<std::size_t>(r.Width());
    if (q.C == 1) {  // a plain shift: whole rows at once
        for (int Y = r.Top; Y < r.Bottom; ++Y) {
            const Point64 s = source(r.Left, Y);
            std::memcpy(out.At(r.Left, Y), in.At(s.X, s.Y), Bpp * count);
        }
        return;
    }
    constexpr int kTile = 64;
    for (int tileY = r.Top; tileY < r.Bottom; tileY += kTile) {
        const int endY = std::min(tileY + kTile, r.Bottom);
        for (int tileX = r.Left; tileX < r.Right; tileX += kTile) {
            const int endX = std::min(tileX + kTile, r.Right);
            const Point64 s0 = source(tileX, tileY);
            const std::uint8_t* rowStart = in.At(s0.X, s0.Y);
            for (int Y = tileY; Y < endY; ++Y, rowStart += stepDown) {
                std::uint8_t* d = out.At(tileX, Y);
                const std::uint8_t* s = rowStart;
                for (int X = tileX; X < endX; ++X, d += Bpp, s += stepRight) std::memcpy(d, s, Bpp);
            }
        }
    }
}

// The parts of a that lie outside b (at most four bands).
std::vector<TRect> Subtract(const TRect& a, const TRect& b) {
    if (a.IsEmpty()) return {};
    const TRect i = Rect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                         std::min(a.Bottom, b.Bottom));
    if (b.IsEmpty() || i.IsEmpty()) return {a};
    std::vector<TRect> parts;
    auto add = [&](const TRect& r) {
        if (!r.IsEmpty()) parts.push_back(r);
    };
    add(Rect(a.Left, a.Top, a.Right, i.Top));
    add(Rect(a.Left, i.Bottom, a.Right, a.Bottom));
    add(Rect(a.Left, i.Top, i.Left, i.Bottom));
    add(Rect(i.Right, i.Top, a.Right, i.Bottom));
    return parts;
}

// Quarter turns give the same pixels as the scatter, computed per target pixel: each target pixel
// has at most two writers, the source pixel whose target it is and the one whose second write
// lands there; the one later in row order wins.
template <int Bpp, class Fill>
void QuarterTurnGather(const Placement& p, QuarterTurn q, const TBitmap& src, TBitmap& dst, Fill fill) {
    const int srcW = src.Width();
    const int srcH = src.Height();
    // Source offset from a pixel's own writer to its second-write writer.
    const Point64 delta{-(q.C * p.Step.X + q.S * p.Step.Y), -(-q.S * p.Step.X + q.C * p.Step.Y)};
    const bool secondWins = delta.Y > 0 || (delta.Y == 0 && delta.X > 0);
    const Point64 none{0, 0};
    const Point64 laterShift = secondWins ? p.Step : none;
    const Point64 earlierShift = secondWins ? none : p.Step;
    const TRect later = CoveredRect(p, q, srcW, srcH, laterShift);
    const TRect earlier = CoveredRect(p, q, srcW, srcH, earlierShift);
    for (const TRect& band : Subtract(earlier, later)) GatherQuarter<Bpp>(p, q, src, dst, band, earlierShift);
    GatherQuarter<Bpp>(p, q, src, dst, later, laterShift);
    // Only the area that no source pixel reaches keeps the fill colour.
    for (const TRect& open : Subtract(Rect(0, 0, p.Width, p.Height), later))
        for (const TRect& band : Subtract(open, earlier)) fill(band);
}

// The turn is an integer map for every pixel when cos and sin are so close to 0 or +-1 that no
// coordinate's rounding can change.
bool IsQuarterTurn(const Turn& t, int srcW, int srcH, QuarterTurn& q) {
    const long double c = std::nearbyint(t.Cos);
    const long double s = std::nearbyint(t.Sin);
    const long double error = std::fabs(t.Cos - c) + std::fabs(t.Sin - s);
    if (error * (static_cast<long double>(srcW) + srcH + 2) >= 0.25L) return false;
    q = {static_cast<int>(c), static_cast<int>(s)};
    return std::abs(q.C) + std::abs(q.S) == 1;
}

// The source in the given format: itself when it already is, else a converted copy.
const TBitmap& InFormat(const TBitmap& source, TPixelFormat format, TBitmap& holder) {
    if (source.PixelFormat() == format) return source;
    holder.Assign(source);
    holder.SetPixelFormat(format);
    return holder;
}

// Whether the filter computes every target pixel itself: any filter but nearest, except on the
// quarter turns (exact with every filter) and an empty source.
bool FilterWritesEveryPixel(const TBitmap& source, const Placement& p, ResampleFilter filter) {
    QuarterTurn q{};
    return filter != ResampleFilter::Nearest && !source.Empty() &&
           !IsQuarterTurn(p.T, source.Width(), source.Height(), q);
}

// The target surface: white (a 32-bit one transparent), or left unpainted when every pixel will
// be written anyway.
std::unique_ptr<TBitmap> NewTurnedSurface(const Placement& p, TPixelFormat format, bool overwritten) {
    auto result = std::make_unique<TBitmap>();
    if (overwritten) {
        result->ReshapeForOverwrite(p.Width, p.Height, format, {});
        return result;
    }
    result->SetPixelFormat(format);
    result->SetHeight(p.Height);
    result->SetWidth(p.Width);
    return result;
}

// Turns source onto result, a new surface of Bpp bytes a pixel sized by the placement. fill
// paints area no source pixel reaches; paint says whether that is needed at all (a new
// surface's own colour may already be the fill). A filter other than nearest computes every
// target pixel, reading outside (the fill colour's bytes, or transparent) beyond the source.
template <int Bpp, class Fill>
void TurnInto(const TBitmap& source, const Placement& p, TBitmap& result, Fill fill, bool paint,
              ResampleFilter filter, const std::array<std::uint8_t, Bpp>& outside) {
    QuarterTurn q{};
    const bool quarter = IsQuarterTurn(p.T, source.Width(), source.Height(), q);
    const bool filtered = FilterWritesEveryPixel(source, p, filter);
    // Quarter turns fill only what they leave uncovered.
    if (paint && !filtered && (!quarter || source.Empty())) fill(Rect(0, 0, p.Width, p.Height));
    if (source.Empty() || result.Empty()) return;

    TBitmap converted;
    const TBitmap& rows = InFormat(source, Bpp == 4 ? pf32bit : pf24bit, converted);
    if (filtered)
        FilterTurn<Bpp>(p, filter, rows, result, outside);
    else if (quarter)
        QuarterTurnGather<Bpp>(p, q, rows, result, [&](const TRect& band) {
            if (paint) fill(band);
        });
    else
        ScatterTurn<Bpp>(p, rows, result);
}

// The bytes of a colour on a surface: blue, green, red.
std::array<std::uint8_t, 3> ColorBytes(TColor color) {
    const TColor rgb = ColorToRGB(color);
    return {GetBValue(rgb), GetGValue(rgb), GetRValue(rgb)};
}

} // namespace

std::unique_ptr<TBitmap> RotateBitmap(const TBitmap& source, int angle, TColor fillColor, ResampleFilter filter) {
    const Placement p = Place(source.Width(), source.Height(), angle);
    auto result = NewTurnedSurface(p, pfDeviceFormat, FilterWritesEveryPixel(source, p, filter));
    TCanvas& canvas = result->Canvas();
    canvas.Brush.Color = fillColor;
    canvas.Brush.Style = bsSolid;
    canvas.Pen.Color = fillColor;
    // A new surface is white: only another colour is painted.
    const bool paint = ColorToRGB(fillColor) != clWhite;
    TurnInto<3>(source, p, *result, [&](const TRect& band) { canvas.FillRect(band); }, paint, filter,
                ColorBytes(fillColor));
    return result;
}

std::unique_ptr<TBitmap> RotateBitmapWithAlpha(const TBitmap& source, int angle, std::optional<TColor> fillColor,
                                               ResampleFilter filter) {
    const Placement p = Place(source.Width(), source.Height(), angle);
    auto result = NewTurnedSurface(p, pf32bit, FilterWritesEveryPixel(source, p, filter));
    // A new 32-bit surface is transparent; a fill colour is painted opaque.
    TCanvas& canvas = result->Canvas();
    auto fill = [&](const TRect& band) {
        canvas.Brush.Color = *fillColor;
        canvas.Brush.Style = bsSolid;
        canvas.FillRect(band);
        SetAlpha(*result, band, 255);
    };
    std::array<std::uint8_t, 4> outside{};
    if (fillColor) {
        const auto bytes = ColorBytes(*fillColor);
        outside = {bytes[0], bytes[1], bytes[2], 255};
    }
    TurnInto<4>(source, p, *result, fill, fillColor.has_value(), filter, outside);
    return result;
}

TPixelSize RotatedSize(int width, int height, int angle) {
    const Placement p = Place(width, height, angle);
    return {p.Width, p.Height};
}

TRotatedRows::TRotatedRows(const TBitmap& source, int angle, TColor fillColor, ResampleFilter filter)
    : source_(InFormat(source, pf24bit, converted_)), angle_(angle), fill_(fillColor), filter_(filter),
      size_(RotatedSize(source.Width(), source.Height(), angle)) {
    // The same limit as for the whole turned surface, so that a turn fails or succeeds alike.
    const std::uint64_t bytes = static_cast<std::uint64_t>(BytesPerScanline(size_.Width, pf24bit)) *
                                static_cast<std::uint64_t>(size_.Height);
    if (bytes > SurfaceCeiling()) throw EOutOfMemory();
    const int rows = std::min(size_.Height, kBandRows);
    bands_[0].ReshapeForOverwrite(size_.Width, rows, pf24bit, {});
    if (size_.Height > kBandRows) bands_[1].ReshapeForOverwrite(size_.Width, rows, pf24bit, {});
}

TRotatedRows::~TRotatedRows() {
    if (ahead_.valid()) ahead_.wait();
}

std::span<std::uint8_t> TRotatedRows::Row(int y) {
    const auto row = std::as_const(*this).Row(y);
    return {const_cast<std::uint8_t*>(row.data()), row.size()};
}

std::span<const std::uint8_t> TRotatedRows::Row(int y) const {
    if (y < 0 || y >= size_.Height) throw EInvalidGraphicOperation("Scan line index out of range");
    const int index = y / kBandRows;
    if (index != index_[current_]) {
        const int previous = index_[current_];
        const int other = 1 - current_;
        FinishAhead();
        if (index_[other] != index) {
            index_[current_] = -1;
            MakeBand(index, bands_[current_]);
            index_[current_] = index;
        } else {
            current_ = other;
        }
        // The next band in the direction of reading is made on another core meanwhile.
        const int next = previous < 0 || previous < index ? index + 1 : index - 1;
        if (WorkerCount() > 1 && next >= 0 && next * kBandRows < size_.Height) {
            const int slot = 1 - current_;
            index_[slot] = -1;
            ahead_ = std::async(std::launch::async, [this, next, slot] {
                MakeBand(next, bands_[slot]);
                index_[slot] = next;
            });
        }
    }
    return std::as_const(bands_[current_]).Row(y - index * kBandRows);
}

void TRotatedRows::FinishAhead() const {
    if (ahead_.valid()) ahead_.get();
}

void TRotatedRows::Reshape(int, int, TPixelFormat, TPalette) {
    throw EInvalidGraphicOperation("Turned rows cannot be reshaped");
}

// Band index holds the whole turn's rows from index * kBandRows: the same placement with its
// origin moved down to the band's first row, turned onto the band surface.
void TRotatedRows::MakeBand(int index, TBitmap& band) const {
    Placement p = Place(source_.Width(), source_.Height(), angle_);
    const int top = index * kBandRows;
    p.Origin.Y += top;
    p.Height = std::min(kBandRows, size_.Height - top);
    TCanvas& canvas = band.Canvas();
    canvas.Brush.Color = fill_;
    canvas.Brush.Style = bsSolid;
    canvas.Pen.Color = fill_;
    // A band surface is reused, so uncovered area is painted in every band, white included.
    TurnInto<3>(source_, p, band, [&](const TRect& area) { canvas.FillRect(area); }, true, filter_, ColorBytes(fill_));
}

} // namespace quorvix
