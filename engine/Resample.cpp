#include "Resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "ResampleKernels.h"
#include "platform/ParallelRows.h"

namespace quorvix {

namespace {

// Fixed-point scales of the opaque path: horizontal weights of 16 fraction bits, intermediate
// samples of 6 (so the range -512..511 of a 16-bit sample holds any overshoot of the kernels),
// vertical weights of 14 (so a weight and a sample multiply as 16-bit numbers).
constexpr int kHorizontalBits = 16;
constexpr int kIntermediateBits = 6;
constexpr int kVerticalBits = 14;
constexpr double kIntermediateLimit = 511.0;

// The weights of one axis: every output position takes Taps consecutive source pixels from
// First[i], their weights summing to 1 (Real) or to 1 << bits (Fixed).
struct AxisWeights {
    int Taps = 0;
    std::vector<int> First;
    std::vector<float> Real;
    std::vector<std::int32_t> Fixed;
    double FixedError = 0;  // the largest sum of |fixed - real| of a position
    double AbsSum = 0;      // the largest sum of |real| of a position (above 1 with negative lobes)
};

AxisWeights ComputeWeights(int srcSize, int dstSize, ResampleFilter filter, int fixedBits) {
    const double ratio = static_cast<double>(srcSize) / dstSize;
    const double scale = std::max(1.0, ratio);
    const double support = FilterSupport(filter) * scale;

    // Each position's weights over the source pixels it reaches, the edge pixel taking the weight
    // of the pixels beyond it; zero weights at both ends trimmed.
    std::vector<int> starts(static_cast<std::size_t>(dstSize));
    std::vector<std::vector<double>> lists(static_cast<std::size_t>(dstSize));
    int taps = 1;
    for (int d = 0; d < dstSize; ++d) {
        const double centre = (d + 0.5) * ratio - 0.5;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        const auto clampIndex = [&](std::int64_t j) { return std::clamp<std::int64_t>(j, 0, srcSize - 1); };
        const std::int64_t base = clampIndex(lo);
        std::vector<double> w(static_cast<std::size_t>(clampIndex(hi) - base + 1), 0.0);
        double sum = 0.0;
        for (std::int64_t j = lo; j <= hi; ++j) {
            const double v = FilterWeight(filter, (static_cast<double>(j) - centre) / scale);
            w[static_cast<std::size_t>(clampIndex(j) - base)] += v;
            sum += v;
        }
        std::size_t begin = 0, end = w.size();
        while (begin < end && w[begin] == 0.0) ++begin;
        while (end > begin && w[end - 1] == 0.0) --end;
        if (begin == end || sum == 0.0) {  // no pixel in reach: the nearest one
            const std::int64_t nearest = clampIndex(std::llround(centre));
            starts[d] = static_cast<int>(nearest);
            lists[d] = {1.0};
            continue;
        }
        for (double& v : w) v /= sum;
        starts[d] = static_cast<int>(base + static_cast<std::int64_t>(begin));
        lists[d].assign(w.begin() + static_cast<std::ptrdiff_t>(begin), w.begin() + static_cast<std::ptrdiff_t>(end));
        taps = std::max(taps, static_cast<int>(lists[d].size()));
    }

    // One window length for all positions, each window moved left where it would pass the end.
    AxisWeights axis;
    axis.Taps = taps;
    axis.First.resize(static_cast<std::size_t>(dstSize));
    const std::size_t count = static_cast<std::size_t>(dstSize) * static_cast<std::size_t>(taps);
    axis.Real.assign(count, 0.0f);
    axis.Fixed.assign(count, 0);
    const double one = std::ldexp(1.0, fixedBits);
    for (int d = 0; d < dstSize; ++d) {
        const int first = std::min(starts[d], srcSize - taps);
        axis.First[d] = first;
        const std::size_t at = static_cast<std::size_t>(d) * static_cast<std::size_t>(taps) +
                               static_cast<std::size_t>(starts[d] - first);
        const std::vector<double>& w = lists[d];
        std::int64_t fixedSum = 0;
        std::size_t largest = 0;
        double absSum = 0.0;
        for (std::size_t k = 0; k < w.size(); ++k) {
            axis.Real[at + k] = static_cast<float>(w[k]);
            axis.Fixed[at + k] = static_cast<std::int32_t>(std::lround(w[k] * one));
            fixedSum += axis.Fixed[at + k];
            absSum += std::fabs(w[k]);
            if (std::fabs(w[k]) > std::fabs(w[largest])) largest = k;
        }
        // The rounding remainder goes to the largest weight, so that a flat area stays flat.
        axis.Fixed[at + largest] += static_cast<std::int32_t>(static_cast<std::int64_t>(one) - fixedSum);
        double error = 0.0;
        for (std::size_t k = 0; k < w.size(); ++k) error += std::fabs(axis.Fixed[at + k] / one - w[k]);
        axis.FixedError = std::max(axis.FixedError, error);
        axis.AbsSum = std::max(axis.AbsSum, absSum);
    }
    return axis;
}

// The source's rows as blue, green, red (and alpha) bytes, Stride bytes a pixel: 24- and 32-bit
// rows as they are, any other format decoded into a buffer of this reader (one per thread).
class SourceRows {
public:
    explicit SourceRows(const TBitmap& source)
        : source_(source), direct_(source.PixelFormat() == pf24bit || source.PixelFormat() == pf32bit) {
        if (!direct_) decoded_.resize(3 * static_cast<std::size_t>(source.Width()));
    }
    int Stride() const { return source_.PixelFormat() == pf32bit ? 4 : 3; }
    const std::uint8_t* Row(int y) {
        if (direct_) return source_.ScanLine(y);
        source_.ReadRowBGR(y, 0, source_.Width(), decoded_.data());
        return decoded_.data();
    }

private:
    const TBitmap& source_;
    bool direct_;
    std::vector<std::uint8_t> decoded_;
};

std::uint8_t ClampByte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }
std::uint8_t RoundByte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// ---- opaque pictures in fixed point ---------------------------------------------------------

// One source row (Stride bytes a pixel, its first three taken) filtered across into 3 samples a
// position of 6 fraction bits.
template <int Stride>
void HorizontalFixed(const std::uint8_t* src, std::int16_t* out, const AxisWeights& h) {
    const int taps = h.Taps;
    const std::int32_t* w = h.Fixed.data();
    const int count = static_cast<int>(h.First.size());
    constexpr int shift = kHorizontalBits - kIntermediateBits;
    for (int x = 0; x < count; ++x, w += taps, out += 3) {
        const std::uint8_t* p = src + static_cast<std::size_t>(h.First[x]) * Stride;
        std::int32_t b = 1 << (shift - 1), g = b, r = b;
        for (int k = 0; k < taps; ++k, p += Stride) {
            b += w[k] * p[0];
            g += w[k] * p[1];
            r += w[k] * p[2];
        }
        out[0] = static_cast<std::int16_t>(b >> shift);
        out[1] = static_cast<std::int16_t>(g >> shift);
        out[2] = static_cast<std::int16_t>(r >> shift);
    }
}

// Filters taps intermediate rows (from rows, rowLength samples apart) down into one target row.
void VerticalFixed(const std::int16_t* rows, std::size_t rowLength, const std::int32_t* w, int taps,
                   std::int32_t* acc, std::uint8_t* out) {
    constexpr int shift = kIntermediateBits + kVerticalBits;
    std::fill(acc, acc + rowLength, std::int32_t{1} << (shift - 1));
    for (int k = 0; k < taps; ++k) {
        const std::int16_t* r = rows + static_cast<std::size_t>(k) * rowLength;
        const auto wk = static_cast<std::int16_t>(w[k]);
        for (std::size_t i = 0; i < rowLength; ++i) acc[i] += static_cast<std::int32_t>(r[i]) * wk;
    }
    for (std::size_t i = 0; i < rowLength; ++i) out[i] = ClampByte(acc[i] >> shift);
}

// ---- pictures with alpha, and weights too fine for fixed point, in floating point -----------

// One source row filtered across into Channels floats a position; with alpha the colours are
// premultiplied (weighed by alpha) and the fourth float is the alpha.
template <int Stride, bool Alpha>
void HorizontalReal(const std::uint8_t* src, float* out, const AxisWeights& h) {
    const int taps = h.Taps;
    const float* w = h.Real.data();
    const int count = static_cast<int>(h.First.size());
    for (int x = 0; x < count; ++x, w += taps) {
        const std::uint8_t* p = src + static_cast<std::size_t>(h.First[x]) * Stride;
        float b = 0, g = 0, r = 0, a = 0;
        for (int k = 0; k < taps; ++k, p += Stride) {
            const float wk = Alpha ? w[k] * p[3] : w[k];
            b += wk * p[0];
            g += wk * p[1];
            r += wk * p[2];
            if constexpr (Alpha) a += wk;
        }
        *out++ = b;
        *out++ = g;
        *out++ = r;
        if constexpr (Alpha) *out++ = a;
    }
}

template <bool Alpha>
void VerticalReal(const float* rows, std::size_t rowLength, const float* w, int taps, float* acc,
                  std::uint8_t* out) {
    std::fill(acc, acc + rowLength, 0.0f);
    for (int k = 0; k < taps; ++k) {
        const float* r = rows + static_cast<std::size_t>(k) * rowLength;
        const float wk = w[k];
        for (std::size_t i = 0; i < rowLength; ++i) acc[i] += r[i] * wk;
    }
    if constexpr (!Alpha) {
        for (std::size_t i = 0; i < rowLength; ++i) out[i] = RoundByte(acc[i]);
    } else {
        for (std::size_t i = 0; i < rowLength; i += 4, out += 4) {
            const float a = acc[i + 3];
            if (a < 0.5f) {  // transparent: no colour to speak of
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            const float unweigh = 1.0f / a;
            out[0] = RoundByte(acc[i] * unweigh);
            out[1] = RoundByte(acc[i + 1] * unweigh);
            out[2] = RoundByte(acc[i + 2] * unweigh);
            out[3] = RoundByte(a);
        }
    }
}

// ---- the two passes ---------------------------------------------------------------------

// Runs both passes for target rows in chunks: each chunk filters across only the source rows
// its target rows reach, into a buffer of its own, then down into the target. Sample is the
// intermediate type, Channels the samples of an intermediate and a target pixel.
template <class Sample, int Channels, class Across, class Down>
void RunPasses(const TBitmap& source, TBitmap& target, const AxisWeights& v, Across across, Down down) {
    const int dstW = target.Width();
    const int dstH = target.Height();
    const std::size_t rowLength = static_cast<std::size_t>(dstW) * Channels;
    // Enough target rows a chunk that the rows shared with the next chunk cost little.
    const double ratio = static_cast<double>(source.Height()) / dstH;
    const int chunkRows = static_cast<int>(std::clamp(std::ceil(16.0 * v.Taps / ratio), 32.0, 4096.0));
    ParallelRows(dstH, [&](int first, int last) {
        SourceRows rows(source);
        std::vector<Sample> buffer;
        std::vector<std::conditional_t<std::is_same_v<Sample, float>, float, std::int32_t>> acc(rowLength);
        for (int y0 = first; y0 < last; y0 += chunkRows) {
            const int y1 = std::min(last, y0 + chunkRows);
            const int top = v.First[y0];
            const int bottom = v.First[y1 - 1] + v.Taps;
            buffer.resize(static_cast<std::size_t>(bottom - top) * rowLength);
            for (int sy = top; sy < bottom; ++sy)
                across(rows, rows.Row(sy), buffer.data() + static_cast<std::size_t>(sy - top) * rowLength);
            for (int y = y0; y < y1; ++y)
                down(buffer.data() + static_cast<std::size_t>(v.First[y] - top) * rowLength, rowLength,
                     static_cast<std::size_t>(y) * v.Taps, acc.data(), target.ScanLine(y));
        }
    });
}

template <bool Alpha>
void ResampleReal(const TBitmap& source, TBitmap& target, const AxisWeights& h, const AxisWeights& v) {
    constexpr int channels = Alpha ? 4 : 3;
    auto across = [&](const SourceRows& rows, const std::uint8_t* src, float* out) {
        if (Alpha || rows.Stride() == 4)
            HorizontalReal<4, Alpha>(src, out, h);
        else
            HorizontalReal<3, false>(src, out, h);
    };
    auto down = [&](const float* rows, std::size_t rowLength, std::size_t at, float* acc, std::uint8_t* out) {
        VerticalReal<Alpha>(rows, rowLength, v.Real.data() + at, v.Taps, acc, out);
    };
    RunPasses<float, channels>(source, target, v, across, down);
}

void ResampleFixed(const TBitmap& source, TBitmap& target, const AxisWeights& h, const AxisWeights& v) {
    auto across = [&](const SourceRows& rows, const std::uint8_t* src, std::int16_t* out) {
        if (rows.Stride() == 4)
            HorizontalFixed<4>(src, out, h);
        else
            HorizontalFixed<3>(src, out, h);
    };
    auto down = [&](const std::int16_t* rows, std::size_t rowLength, std::size_t at, std::int32_t* acc,
                    std::uint8_t* out) { VerticalFixed(rows, rowLength, v.Fixed.data() + at, v.Taps, acc, out); };
    RunPasses<std::int16_t, 3>(source, target, v, across, down);
}

// Whether the fixed-point passes stay within half a level of the exact result (so that, rounded,
// they are within one level of it) and their intermediate samples within range.
bool FixedPointFits(const AxisWeights& h, const AxisWeights& v) {
    const double across = h.FixedError * 255.0 + std::ldexp(0.5, -kIntermediateBits);
    const double peak = 255.0 * h.AbsSum;
    const double down = v.FixedError * peak + across * v.AbsSum;
    return peak + 1.0 < kIntermediateLimit && down < 0.5;
}

} // namespace

std::unique_ptr<TBitmap> ResampleBitmap(const TBitmap& source, int width, int height, ResampleFilter filter,
                                        bool keepAlpha) {
    auto result = std::make_unique<TBitmap>();
    const bool alpha = keepAlpha && source.PixelFormat() == pf32bit;
    result->SetPixelFormat(alpha ? pf32bit : pfDeviceFormat);
    result->SetSize(width, height);
    if (width <= 0 || height <= 0 || source.Width() <= 0 || source.Height() <= 0) return result;

    if (filter == ResampleFilter::Nearest) filter = ResampleFilter::Box;
    const AxisWeights h = ComputeWeights(source.Width(), width, filter, kHorizontalBits);
    const AxisWeights v = ComputeWeights(source.Height(), height, filter, kVerticalBits);
    if (alpha)
        ResampleReal<true>(source, *result, h, v);
    else if (FixedPointFits(h, v))
        ResampleFixed(source, *result, h, v);
    else
        ResampleReal<false>(source, *result, h, v);
    return result;
}

} // namespace quorvix
