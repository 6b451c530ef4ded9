// The filtered rotation's 24-bit kernel for AVX2, two pixels at a time. This file alone is
// compiled for AVX2; Rotate.cpp calls it only when the processor has AVX2. Everything here but
// the kernel itself has internal linkage, so no AVX2 code stands in for a shared inline function.
#include "RotateKernels.h"

#if defined(QUORVIX_ROTATE_AVX2)

#if !defined(__AVX2__)
#error "RotateAvx2.cpp must be compiled with -mavx2"
#endif

#include <immintrin.h>

namespace quorvix::rotate_kernels {

namespace {

using I32x8 = std::int32_t __attribute__((vector_size(32)));

// One register from two halves: the first pixel's, then the second's.
__m256i Halves(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }

__m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
__m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }

} // namespace

// As InteriorRow24, each half of a register holding one of two pixels; the tap rows are gathered
// with byte shuffles. Positions are stepped one pixel at a time as there, so the results are the
// same to the bit.
template <int Taps>
int InteriorRow24Avx2(const KernelSource& source, Walk& walk, std::uint8_t* d, int count) {
    constexpr int kBefore = Taps / 2 - 1;
    const Pair* const weights = source.Weights;
    const std::ptrdiff_t stride = source.Stride;
    __m128d position = _mm_setr_pd(walk.X, walk.Y);
    const __m128d step = _mm_setr_pd(walk.StepX, walk.StepY);
    const __m256d scale = _mm256_set1_pd(source.Phases);
    const __m256d half = _mm256_set1_pd(0.5);
    // Words {b0, b1, g0, g1, r0, r1, 0, 0} of the pixel pair at byte 0 (pair01) or 6 (pair23).
    const __m256i pair01 = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, 0, -1, 3, -1,
                                            1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
    const __m256i pair23 = _mm256_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1, 6, -1, 9,
                                            -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
    const int pairs = count / 2;
    for (int n = 0; n < pairs; ++n, d += 6) {
        const __m128d next = _mm_add_pd(position, step);
        const __m256d both = _mm256_insertf128_pd(_mm256_castpd128_pd256(position), next, 1);
        position = _mm_add_pd(next, step);
        const __m128i whole = _mm256_cvttpd_epi32(both);  // x0, y0, x1, y1
        const __m256d fraction = _mm256_sub_pd(both, _mm256_cvtepi32_pd(whole));
        const __m128i phase = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(fraction, scale), half));
        const Pair* px0 = weights + _mm_cvtsi128_si32(phase) * (Taps / 2);
        const Pair* py0 = weights + _mm_extract_epi32(phase, 1) * (Taps / 2);
        const Pair* px1 = weights + _mm_extract_epi32(phase, 2) * (Taps / 2);
        const Pair* py1 = weights + _mm_extract_epi32(phase, 3) * (Taps / 2);
        const std::uint8_t* s0 =
            source.First + (_mm_extract_epi32(whole, 1) - kBefore) * stride + 3 * (_mm_cvtsi128_si32(whole) - kBefore);
        const std::uint8_t* s1 =
            source.First + (_mm_extract_epi32(whole, 3) - kBefore) * stride + 3 * (_mm_extract_epi32(whole, 2) - kBefore);
        __m256i wx[Taps / 2];
        I32x8 wy[Taps / 2];
        for (int j = 0; j < Taps / 2; ++j) {
            wx[j] = Halves(Load16(px0[j].W), Load16(px1[j].W));
            wy[j] = I32x8(Halves(Load16(py0[j].W), Load16(py1[j].W)));
        }
        I32x8 rows[Taps];
        for (int r = 0; r < Taps; ++r, s0 += stride, s1 += stride) {
            __m256i row;
            if constexpr (Taps == 2) {
                row = _mm256_madd_epi16(_mm256_shuffle_epi8(Halves(Load8(s0), Load8(s1)), pair01), wx[0]);
            } else {
                const __m256i v = Halves(Load16(s0), Load16(s1));
                row = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, pair01), wx[0]),
                                       _mm256_madd_epi16(_mm256_shuffle_epi8(v, pair23), wx[1]));
                if constexpr (Taps == 6) {
                    const __m256i rest = Halves(Load8(s0 + 12), Load8(s1 + 12));
                    row = _mm256_add_epi32(row, _mm256_madd_epi16(_mm256_shuffle_epi8(rest, pair01), wx[2]));
                }
            }
            rows[r] = I32x8(row);
        }
        const auto sum = __m256i(WeighTapRows(rows, wy, [](I32x8 a, I32x8 b) {
            return I32x8(_mm256_madd_epi16(__m256i(a), __m256i(b)));
        }));
        const __m256i words = _mm256_packs_epi32(sum, sum);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const auto pixel0 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
        const auto pixel1 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
        std::memcpy(d, &pixel0, 4);
        std::memcpy(d + 3, &pixel1, 4);
    }
    _mm_storel_pd(&walk.X, position);
    _mm_storeh_pd(&walk.Y, position);
    return 2 * pairs;
}

template int InteriorRow24Avx2<2>(const KernelSource&, Walk&, std::uint8_t*, int);
template int InteriorRow24Avx2<4>(const KernelSource&, Walk&, std::uint8_t*, int);
template int InteriorRow24Avx2<6>(const KernelSource&, Walk&, std::uint8_t*, int);

} // namespace quorvix::rotate_kernels

#endif
