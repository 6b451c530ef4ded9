#include "Resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ResampleKernels.h"
#include "platform/ParallelRows.h"

namespace quorvix {

namespace {

// Fixed-point scales of the opaque path: weights of 14 fraction bits (a weight and a sample
// multiply as 16-bit numbers), intermediate samples of 6 (so the range -512..511 of a 16-bit
// sample holds any overshoot of the kernels).
constexpr int kWeightBits = 14;
constexpr int kIntermediateBits = 6;
constexpr double kIntermediateLimit = 511.0;

// The weights of one axis: every output position takes Taps consecutive source pixels from
// First[i], their weights summing to 1 (Real) or to 1 << bits (Fixed).
struct AxisWeights {
    int Taps = 0;
    std::vector<int> First;
    std::vector<float> Real;
    std::vector<std::int32_t> Fixed;
    std::vector<std::int32_t> Pairs;  // Fixed two by two as 16-bit halves (low: the first), 0 after an odd last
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
    const std::size_t pairs = (static_cast<std::size_t>(taps) + 1) / 2;
    axis.Pairs.assign(static_cast<std::size_t>(dstSize) * pairs, 0);
    for (std::size_t d = 0; d < static_cast<std::size_t>(dstSize); ++d)
        for (std::size_t k = 0; k < static_cast<std::size_t>(taps); ++k) {
            const auto half = static_cast<std::uint32_t>(static_cast<std::uint16_t>(axis.Fixed[d * taps + k]));
            axis.Pairs[d * pairs + k / 2] |= static_cast<std::int32_t>(half << (k % 2 ? 16 : 0));
        }
    return axis;
}

// The source's rows as blue, green, red (and alpha) bytes, Stride() bytes a pixel: 24- and 32-bit
// rows as they are, any other format decoded a band at a time into a buffer of this reader (one
// per thread).
class SourceRows {
public:
    explicit SourceRows(const TBitmap& source)
        : source_(source), direct_(source.PixelFormat() == pf24bit || source.PixelFormat() == pf32bit) {}
    int Stride() const { return source_.PixelFormat() == pf32bit ? 4 : 3; }
    // Makes rows top to bottom - 1 available to Row.
    void Load(int top, int bottom) {
        top_ = top;
        if (direct_) return;
        const std::size_t rowBytes = 3 * static_cast<std::size_t>(source_.Width());
        decoded_.resize(static_cast<std::size_t>(bottom - top) * rowBytes);
        for (int y = top; y < bottom; ++y)
            source_.ReadRowBGR(y, 0, source_.Width(), decoded_.data() + static_cast<std::size_t>(y - top) * rowBytes);
    }
    const std::uint8_t* Row(int y) const {
        if (direct_) return source_.ScanLine(y);
        return decoded_.data() + static_cast<std::size_t>(y - top_) * 3 * static_cast<std::size_t>(source_.Width());
    }

private:
    const TBitmap& source_;
    bool direct_;
    int top_ = 0;
    std::vector<std::uint8_t> decoded_;
};

std::uint8_t ClampByte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }
std::uint8_t RoundByte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// ---- opaque pictures in fixed point ---------------------------------------------------------

// Filters one row (Stride samples a pixel, its first three taken) across into 3 samples a
// position: source bytes into intermediate samples (In uint8_t, Out int16_t), or intermediate
// samples into bytes (In int16_t, Out uint8_t).
template <int Stride, class In, class Out>
void HorizontalFixed(const In* src, Out* out, const AxisWeights& h) {
    const int taps = h.Taps;
    const std::int32_t* w = h.Fixed.data();
    const int count = static_cast<int>(h.First.size());
    constexpr bool toBytes = std::is_same_v<Out, std::uint8_t>;
    constexpr int shift = toBytes ? kWeightBits + kIntermediateBits : kWeightBits - kIntermediateBits;
    for (int x = 0; x < count; ++x, w += taps, out += 3) {
        const In* p = src + static_cast<std::size_t>(h.First[x]) * Stride;
        std::int32_t b = 1 << (shift - 1), g = b, r = b;
        for (int k = 0; k < taps; ++k, p += Stride) {
            b += w[k] * p[0];
            g += w[k] * p[1];
            r += w[k] * p[2];
        }
        if constexpr (toBytes) {
            out[0] = ClampByte(b >> shift);
            out[1] = ClampByte(g >> shift);
            out[2] = ClampByte(r >> shift);
        } else {
            out[0] = static_cast<std::int16_t>(b >> shift);
            out[1] = static_cast<std::int16_t>(g >> shift);
            out[2] = static_cast<std::int16_t>(r >> shift);
        }
    }
}

#if defined(__SSE2__)
// HorizontalFixed on 16-bit samples (source bytes widened, or intermediate samples), two taps a
// multiply-add: the first four samples of two pixels interleaved, so that blue, green and red
// each sum a pair. The fourth sample (the next pixel's blue when Stride is 3) is summed and
// dropped, so src must hold one sample beyond its last pixel.
template <int Stride, class Out>
void HorizontalFixedBlocks(const std::int16_t* src, Out* out, const AxisWeights& h) {
    constexpr bool toBytes = std::is_same_v<Out, std::uint8_t>;
    constexpr int shift = toBytes ? kWeightBits + kIntermediateBits : kWeightBits - kIntermediateBits;
    const int taps = h.Taps;
    const int pairs = (taps + 1) / 2;
    const std::int32_t* w = h.Pairs.data();
    const int count = static_cast<int>(h.First.size());
    const __m128i half = _mm_set1_epi32(std::int32_t{1} << (shift - 1));
    for (int x = 0; x < count; ++x, w += pairs, out += 3) {
        const std::int16_t* p = src + static_cast<std::size_t>(h.First[x]) * Stride;
        __m128i sum = half;
        for (int k = 0; k < pairs; ++k, p += 2 * Stride) {
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            // An odd last tap pairs with a weight of 0 on the same pixel.
            const __m128i b = 2 * k + 1 < taps ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + Stride)) : a;
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_set1_epi32(w[k])));
        }
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(sum, shift), _mm_setzero_si128());
        if constexpr (toBytes) {
            const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
            out[0] = static_cast<std::uint8_t>(bytes);
            out[1] = static_cast<std::uint8_t>(bytes >> 8);
            out[2] = static_cast<std::uint8_t>(bytes >> 16);
        } else {
            const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(words));
            out[0] = static_cast<std::int16_t>(low & 0xFFFF);
            out[1] = static_cast<std::int16_t>(low >> 16);
            out[2] = static_cast<std::int16_t>(_mm_extract_epi16(words, 2));
        }
    }
}

// Eight samples of a row as 16-bit numbers.
inline __m128i LoadEight(const std::uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i LoadEight(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// VerticalFixed for blocks of eight samples: two taps at a time, the samples of both rows
// interleaved so that one multiply-add sums a pair. Answers the samples done.
template <class In, class Out>
std::size_t VerticalFixedBlocks(const In* const* rows, std::size_t length, const std::int32_t* w, int taps,
                                Out* out, int shift) {
    const __m128i half = _mm_set1_epi32(std::int32_t{1} << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        __m128i low = half, high = half;
        for (int k = 0; k < taps; k += 2) {
            const bool pair = k + 1 < taps;
            const __m128i a = LoadEight(rows[k] + i);
            const __m128i b = pair ? LoadEight(rows[k + 1] + i) : a;
            const auto w0 = static_cast<std::uint16_t>(w[k]);
            const auto w1 = static_cast<std::uint16_t>(pair ? w[k + 1] : 0);
            const __m128i weights = _mm_set1_epi32(static_cast<std::int32_t>(w0 | static_cast<std::uint32_t>(w1) << 16));
            low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights));
            high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights));
        }
        const __m128i words = _mm_packs_epi32(_mm_sra_epi32(low, count), _mm_sra_epi32(high, count));
        if constexpr (std::is_same_v<Out, std::uint8_t>)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), words);
    }
    return i;
}
#endif

// Filters taps rows of length samples down into one row: source bytes into intermediate samples,
// or intermediate samples into bytes, as HorizontalFixed.
// Filters taps rows of length samples down into one row: source bytes into intermediate samples,
// or intermediate samples into bytes, as HorizontalFixed.
template <class In, class Out>
void VerticalFixed(const In* const* rows, std::size_t length, const std::int32_t* w, int taps, Out* out) {
    constexpr bool toBytes = std::is_same_v<Out, std::uint8_t>;
    constexpr int shift = toBytes ? kWeightBits + kIntermediateBits : kWeightBits - kIntermediateBits;
    std::size_t i = 0;
#if defined(__SSE2__)
    i = VerticalFixedBlocks(rows, length, w, taps, out, shift);
#endif
    for (; i < length; ++i) {
        std::int32_t sum = std::int32_t{1} << (shift - 1);
        for (int k = 0; k < taps; ++k) sum += static_cast<std::int16_t>(rows[k][i]) * static_cast<std::int16_t>(w[k]);
        if constexpr (toBytes)
            out[i] = ClampByte(sum >> shift);
        else
            out[i] = static_cast<std::int16_t>(std::clamp(sum >> shift, -32768, 32767));
    }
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
void VerticalReal(const float* const* rows, std::size_t rowLength, const float* w, int taps, float* acc,
                  std::uint8_t* out) {
    std::fill(acc, acc + rowLength, 0.0f);
    for (int k = 0; k < taps; ++k) {
        const float* r = rows[k];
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

// Enough target rows a chunk that the source rows a chunk shares with the next cost little.
int ChunkRows(const AxisWeights& v, int srcH, int dstH) {
    const double ratio = static_cast<double>(srcH) / dstH;
    return static_cast<int>(std::clamp(std::ceil(16.0 * v.Taps / ratio), 32.0, 4096.0));
}

// Across first: each chunk of target rows filters across only the source rows it reaches, into a
// buffer of its own (Channels samples a target column), then down into the target rows. Sample
// is the intermediate type.
template <class Sample, class Accumulator, int Channels, class Across, class Down>
void AcrossThenDown(const TBitmap& source, TBitmap& target, const AxisWeights& v, Across across, Down down) {
    const int dstH = target.Height();
    const std::size_t rowLength = static_cast<std::size_t>(target.Width()) * Channels;
    const int chunkRows = ChunkRows(v, source.Height(), dstH);
    ParallelRows(dstH, [&](int first, int last) {
        SourceRows rows(source);
        Across bandAcross = across;  // a band's own state
        std::vector<Sample> buffer;
        std::vector<const Sample*> taps(static_cast<std::size_t>(v.Taps));
        std::vector<Accumulator> acc(rowLength);
        for (int y0 = first; y0 < last; y0 += chunkRows) {
            const int y1 = std::min(last, y0 + chunkRows);
            const int top = v.First[y0];
            const int bottom = v.First[y1 - 1] + v.Taps;
            rows.Load(top, bottom);
            buffer.resize(static_cast<std::size_t>(bottom - top) * rowLength);
            for (int sy = top; sy < bottom; ++sy)
                bandAcross(rows.Row(sy), buffer.data() + static_cast<std::size_t>(sy - top) * rowLength, rows.Stride());
            for (int y = y0; y < y1; ++y) {
                for (int k = 0; k < v.Taps; ++k)
                    taps[k] = buffer.data() + static_cast<std::size_t>(v.First[y] + k - top) * rowLength;
                down(taps.data(), rowLength, static_cast<std::size_t>(y) * v.Taps, acc.data(), target.ScanLine(y));
            }
        }
    });
}

// Down first (opaque, fixed point): each target row filters the source rows it reaches down into
// one row of intermediate samples as wide as the source, then across into the target row.
void DownThenAcross(const TBitmap& source, TBitmap& target, const AxisWeights& h, const AxisWeights& v) {
    const int dstH = target.Height();
    const int chunkRows = ChunkRows(v, source.Height(), dstH);
    ParallelRows(dstH, [&](int first, int last) {
        SourceRows rows(source);
        const int stride = rows.Stride();
        const std::size_t length = static_cast<std::size_t>(source.Width()) * stride;
        std::vector<std::int16_t> line(length + 1);  // a spare sample for HorizontalFixedBlocks
        std::vector<const std::uint8_t*> taps(static_cast<std::size_t>(v.Taps));
        for (int y0 = first; y0 < last; y0 += chunkRows) {
            const int y1 = std::min(last, y0 + chunkRows);
            rows.Load(v.First[y0], v.First[y1 - 1] + v.Taps);
            for (int y = y0; y < y1; ++y) {
                for (int k = 0; k < v.Taps; ++k) taps[k] = rows.Row(v.First[y] + k);
                VerticalFixed(taps.data(), length, v.Fixed.data() + static_cast<std::size_t>(y) * v.Taps, v.Taps,
                              line.data());
#if defined(__SSE2__)
                if (stride == 4)
                    HorizontalFixedBlocks<4>(line.data(), target.ScanLine(y), h);
                else
                    HorizontalFixedBlocks<3>(line.data(), target.ScanLine(y), h);
#else
                if (stride == 4)
                    HorizontalFixed<4>(line.data(), target.ScanLine(y), h);
                else
                    HorizontalFixed<3>(line.data(), target.ScanLine(y), h);
#endif
            }
        }
    });
}

template <bool Alpha>
void ResampleReal(const TBitmap& source, TBitmap& target, const AxisWeights& h, const AxisWeights& v) {
    auto across = [&](const std::uint8_t* src, float* out, int stride) {
        if (Alpha || stride == 4)
            HorizontalReal<4, Alpha>(src, out, h);
        else
            HorizontalReal<3, false>(src, out, h);
    };
    auto down = [&](const float* const* rows, std::size_t length, std::size_t at, float* acc, std::uint8_t* out) {
        VerticalReal<Alpha>(rows, length, v.Real.data() + at, v.Taps, acc, out);
    };
    AcrossThenDown<float, float, Alpha ? 4 : 3>(source, target, v, across, down);
}

void ResampleFixedAcrossFirst(const TBitmap& source, TBitmap& target, const AxisWeights& h, const AxisWeights& v) {
#if defined(__SSE2__)
    // Each source row widened to 16-bit samples (with the spare one) for the multiply-adds, in a
    // buffer of each band's own copy of this function.
    auto across = [&h, &source, wide = std::vector<std::int16_t>()](const std::uint8_t* src, std::int16_t* out,
                                                                    int stride) mutable {
        const std::size_t length = static_cast<std::size_t>(source.Width()) * stride;
        wide.resize(length + 1);
        std::copy_n(src, length, wide.begin());
        if (stride == 4)
            HorizontalFixedBlocks<4>(wide.data(), out, h);
        else
            HorizontalFixedBlocks<3>(wide.data(), out, h);
    };
#else
    auto across = [&](const std::uint8_t* src, std::int16_t* out, int stride) {
        if (stride == 4)
            HorizontalFixed<4>(src, out, h);
        else
            HorizontalFixed<3>(src, out, h);
    };
#endif
    auto down = [&](const std::int16_t* const* rows, std::size_t length, std::size_t at, std::int32_t*,
                    std::uint8_t* out) { VerticalFixed(rows, length, v.Fixed.data() + at, v.Taps, out); };
    AcrossThenDown<std::int16_t, std::int32_t, 3>(source, target, v, across, down);
}

// Whether fixed-point passes, first then second, stay within half a level of the exact result
// (so that, rounded, they are within one level of it), their intermediate samples within range
// and their sums within 32 bits.
bool FixedPointFits(const AxisWeights& first, const AxisWeights& second) {
    const double firstError = first.FixedError * 255.0 + std::ldexp(0.5, -kIntermediateBits);
    const double peak = 255.0 * first.AbsSum;
    const double error = second.FixedError * peak + firstError * second.AbsSum;
    return peak + 1.0 < kIntermediateLimit && second.AbsSum < 3.0 && error < 0.5;
}

} // namespace

std::unique_ptr<TBitmap> ResampleBitmap(const TBitmap& source, int width, int height, ResampleFilter filter,
                                        bool keepAlpha) {
    auto result = std::make_unique<TBitmap>();
    const bool alpha = keepAlpha && source.PixelFormat() == pf32bit;
    const TPixelFormat format = alpha ? pf32bit : pfDeviceFormat;
    const int srcW = source.Width(), srcH = source.Height();
    if (width <= 0 || height <= 0 || srcW <= 0 || srcH <= 0) {
        result->Reshape(width, height, format, {});
        return result;
    }
    // Every target pixel is computed below, so the surface is not painted first.
    result->ReshapeForOverwrite(width, height, format, {});

    if (filter == ResampleFilter::Nearest) filter = ResampleFilter::Box;
    const AxisWeights h = ComputeWeights(srcW, width, filter, kWeightBits);
    const AxisWeights v = ComputeWeights(srcH, height, filter, kWeightBits);
    if (alpha) {
        ResampleReal<true>(source, *result, h, v);
        return result;
    }
    // The pass across works pixel by pixel, the pass down on whole rows at once (several samples
    // an instruction), so the order that filters fewer rows across is the cheaper.
    constexpr double acrossCost = 4.0;
    const double across = static_cast<double>(width) * h.Taps * acrossCost;
    const double acrossFirst = across * srcH + static_cast<double>(width) * height * v.Taps;
    const double downFirst = static_cast<double>(srcW) * height * v.Taps + across * height;
    if (downFirst < acrossFirst && FixedPointFits(v, h))
        DownThenAcross(source, *result, h, v);
    else if (FixedPointFits(h, v))
        ResampleFixedAcrossFirst(source, *result, h, v);
    else
        ResampleReal<false>(source, *result, h, v);
    return result;
}

} // namespace quorvix
