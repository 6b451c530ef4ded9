// Inner loops of the filtered rotation: one run of target pixels whose taps all lie inside the
// source. 24-bit pixels are summed in exact integer arithmetic (the same results as the per-pixel
// sum in 32-bit tap rows and a 64-bit total): SSE2, and AVX2 two pixels at a time where the
// processor has it (RotateAvx2.cpp, compiled for AVX2 alone). 32-bit pixels: SSE2 floats.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVIX_ROTATE_AVX2 1
#endif

namespace quorvix::rotate_kernels {

// The instruction sets the kernels may use, best first; tests lower it to compare the paths.
enum class Simd { Avx2, Sse2, None };
inline std::atomic<Simd>& SimdLimit() {
    static std::atomic<Simd> limit{Simd::Avx2};
    return limit;
}

// Source columns the kernels read past a pixel's last tap (loads wider than the taps).
constexpr int kExtraColumns = 2;

// The weights of a tap pair (j, j + 1) for pmaddwd: {w[j], w[j + 1]} for blue, green and red, and
// zeros for the fourth lane.
struct alignas(16) Pair {
    std::int16_t W[8];
};

// Filter weights by phase as pairs: phase p's Taps / 2 pairs start at Data() + p * Taps / 2.
class PairWeights {
public:
    // fixed: phases x taps weights, each within 16 bits.
    explicit PairWeights(std::span<const std::int32_t> fixed) : pairs_(fixed.size() / 2) {
        for (std::size_t at = 0, v = 0; at < fixed.size(); at += 2, ++v) {
            const auto a = static_cast<std::int16_t>(fixed[at]);
            const auto b = static_cast<std::int16_t>(fixed[at + 1]);
            pairs_[v] = Pair{{a, b, a, b, a, b, 0, 0}};
        }
    }
    const Pair* Data() const { return pairs_.data(); }

private:
    std::vector<Pair> pairs_;
};

// What a kernel reads: the weights by phase (1 / Phases of a pixel apart), as integer pairs for
// 24-bit pixels and as floats (Taps a phase) for 32-bit ones, and the source rows.
struct KernelSource {
    const Pair* Weights;
    const float* Floats;
    int Phases;
    const std::uint8_t* First;
    std::ptrdiff_t Stride;
};

// The source position of a row's next pixel, and its step from one pixel to the next.
struct Walk {
    double X;
    double Y;
    double StepX;
    double StepY;
};

// (sum of wy[r] * rows[r] + 2^27) >> 28 per 32-bit lane, exact without 64-bit lanes: each tap
// row's sum is split as hi * 2^14 + lo with 0 <= lo < 2^14, both halves fit 16 bits for pmaddwd,
// and (hi_total * 2^14 + lo_total + 2^27) >> 28 == (hi_total + ((lo_total + 2^27) >> 14)) >> 14.
// V: a vector of 32-bit lanes (GCC vector extension) as wide as the instruction set's register;
// madd: its pmaddwd.
template <class V, int Taps, class Madd>
inline V WeighTapRows(const V (&rows)[Taps], const V (&wy)[Taps / 2], Madd madd) {
    const V low14 = V{} + 0x3FFF;
    const V low16 = V{} + 0xFFFF;
    V lo{};
    V hi{};
    for (int r = 0; r < Taps; r += 2) {
        lo += madd((rows[r] & low14) | ((rows[r + 1] & low14) << 16), wy[r / 2]);
        hi += madd(((rows[r] >> 14) & low16) | ((rows[r + 1] >> 14) << 16), wy[r / 2]);
    }
    return (hi + ((lo + (1 << 27)) >> 14)) >> 14;
}

#if defined(QUORVIX_ROTATE_AVX2)
// In RotateAvx2.cpp: InteriorRow24 two pixels at a time. Writes the largest even number of the
// count pixels, walking past them, and returns it.
template <int Taps>
int InteriorRow24Avx2(const KernelSource& source, Walk& walk, std::uint8_t* d, int count);

// Whether the processor runs the AVX2 kernel.
inline bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

#if defined(__SSE2__)

constexpr bool kHaveInteriorKernels = true;

using I32x4 = std::int32_t __attribute__((vector_size(16)));

// Sum of one tap row, w[j] * pixel j for each colour, as 32-bit lanes {blue, green, red, 0}.
// Reads two bytes past the last tap.
template <int Taps>
inline I32x4 TapRowSum(const std::uint8_t* s, const I32x4 (&w)[Taps / 2]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int j = 0; j < Taps / 2; ++j, s += 6) {
        const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
        const __m128i second = _mm_srli_epi64(pair, 24);  // the pair's second pixel moved to the front
        // Words {b0, b1, g0, g1, r0, r1, -, -}: one multiply-add per colour.
        const __m128i words = _mm_unpacklo_epi8(_mm_unpacklo_epi8(pair, second), zero);
        sum = _mm_add_epi32(sum, _mm_madd_epi16(words, __m128i(w[j])));
    }
    return I32x4(sum);
}

// The first tap's column and row of a pixel at position {x, y} (not negative, so truncation is
// floor), and the phase of each coordinate's fraction.
struct TapPlace {
    int X;
    int Y;
    int PhaseX;
    int PhaseY;
};

// Walks a run pixel by pixel in doubles, as the per-pixel sum does, so positions and phases are
// the same to the bit.
class Walker {
public:
    Walker(const Walk& walk, int phases)
        : position_(_mm_setr_pd(walk.X, walk.Y)), step_(_mm_setr_pd(walk.StepX, walk.StepY)),
          scale_(_mm_set1_pd(phases)) {}
    // Where the taps of the next pixel are, then one step on.
    template <int Taps>
    TapPlace Next() {
        constexpr int kBefore = Taps / 2 - 1;
        const __m128i whole = _mm_cvttpd_epi32(position_);
        const __m128d fraction = _mm_sub_pd(position_, _mm_cvtepi32_pd(whole));
        const __m128i phase = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(fraction, scale_), _mm_set1_pd(0.5)));
        position_ = _mm_add_pd(position_, step_);
        return {_mm_cvtsi128_si32(whole) - kBefore, _mm_cvtsi128_si32(_mm_srli_si128(whole, 4)) - kBefore,
                _mm_cvtsi128_si32(phase), _mm_cvtsi128_si32(_mm_srli_si128(phase, 4))};
    }
    void Store(Walk& walk) const {
        _mm_storel_pd(&walk.X, position_);
        _mm_storeh_pd(&walk.Y, position_);
    }

private:
    __m128d position_;
    __m128d step_;
    __m128d scale_;
};

// Writes count pixels from d on, the walk stepped past each. Every pixel's taps, the columns
// floor(x) - before .. and kExtraColumns more, and the rows floor(y) - before .., lie inside the
// source, and x, y >= 0. Each pixel is stored as four bytes: the byte after the run must be
// writable and is written later.
template <int Taps>
void InteriorRow24(const KernelSource& source, Walk& walk, std::uint8_t* d, int count) {
    Walker walker(walk, source.Phases);
    for (int n = 0; n < count; ++n, d += 3) {
        const TapPlace at = walker.Next<Taps>();
        const Pair* px = source.Weights + at.PhaseX * (Taps / 2);
        const Pair* py = source.Weights + at.PhaseY * (Taps / 2);
        I32x4 wx[Taps / 2];
        I32x4 wy[Taps / 2];
        for (int j = 0; j < Taps / 2; ++j) {
            wx[j] = I32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(px[j].W)));
            wy[j] = I32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(py[j].W)));
        }
        const std::uint8_t* s = source.First + at.Y * source.Stride + 3 * at.X;
        I32x4 rows[Taps];
        for (int r = 0; r < Taps; ++r, s += source.Stride) rows[r] = TapRowSum<Taps>(s, wx);
        const auto sum = __m128i(WeighTapRows(rows, wy, [](I32x4 a, I32x4 b) {
            return I32x4(_mm_madd_epi16(__m128i(a), __m128i(b)));
        }));
        const __m128i words = _mm_packs_epi32(sum, sum);
        const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        std::memcpy(d, &bytes, 4);
    }
    walker.Store(walk);
}

// The same run on 32-bit pixels with straight alpha, in floats: colour weighed by alpha, the
// total divided by the summed alpha again. Each operation is the per-pixel sum's, in the same
// order, so the results are the same to the bit. Pixels are stored as four bytes.
template <int Taps>
void InteriorRow32(const KernelSource& source, Walk& walk, std::uint8_t* d, int count) {
    Walker walker(walk, source.Phases);
    const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 oneLast = _mm_setr_ps(0, 0, 0, 1);
    const __m128i zero = _mm_setzero_si128();
    for (int n = 0; n < count; ++n, d += 4) {
        const TapPlace at = walker.Next<Taps>();
        const float* wx = source.Floats + at.PhaseX * Taps;
        const float* wy = source.Floats + at.PhaseY * Taps;
        const std::uint8_t* s = source.First + at.Y * source.Stride + 4 * at.X;
        __m128 sum = _mm_setzero_ps();
        for (int r = 0; r < Taps; ++r, s += source.Stride) {
            __m128 row = _mm_setzero_ps();
            for (int j = 0; j < Taps; ++j) {
                std::int32_t bytes;
                std::memcpy(&bytes, s + 4 * j, 4);
                const __m128 v = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero));
                // {a, a, a, a} with a = weight * alpha, times {b, g, r, 1}
                const __m128 a = _mm_mul_ps(_mm_set1_ps(wx[j]), _mm_shuffle_ps(v, v, 0xFF));
                row = _mm_add_ps(row, _mm_mul_ps(a, _mm_or_ps(_mm_and_ps(v, colour), oneLast)));
            }
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wy[r]), row));
        }
        const float total = _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, 0xFF));
        const float alpha = std::min(total, 255.0f);
        if (alpha < 0.5f) {
            std::memset(d, 0, 4);
        } else {
            // {b, g, r} / total and alpha, each + 0.5, clamped to 0..255 and truncated
            const __m128 divided = _mm_mul_ps(sum, _mm_set1_ps(1.0f / total));
            const __m128 value = _mm_or_ps(_mm_and_ps(divided, colour), _mm_andnot_ps(colour, _mm_set1_ps(alpha)));
            const __m128 clamped =
                _mm_min_ps(_mm_max_ps(_mm_add_ps(value, _mm_set1_ps(0.5f)), _mm_setzero_ps()), _mm_set1_ps(255.0f));
            const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(clamped), zero);
            const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, zero)));
            std::memcpy(d, &bytes, 4);
        }
    }
    walker.Store(walk);
}

#else

constexpr bool kHaveInteriorKernels = false;

#endif

} // namespace quorvix::rotate_kernels
