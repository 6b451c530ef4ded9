/*
 * Turns one row of pixels from a source sample layout into a target layout, one converter function
 * per combination of scheme, sample width, sample order and alpha. Each public picker returns a
 * pointer to a template instance whose flags are fixed at compile time, so the pixel loops carry
 * no option tests. All value changes come from the TConversionTables passed in, which the caller
 * fills before the first row. A single source pointer is read as interleaved pixels, several as
 * separate planes. Every loop honours the 8-pixel skip mask through ForEachPixel or MaskBit.
 */
#include "formats/ColorConverters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/ByteOrder.h"

namespace quorvix::color {
namespace {

using Sources = std::span<const std::uint8_t* const>;

// Picks the table by target width. Byte targets read Colour8 or Alpha8 and word targets read
// Colour16 or Alpha16, so the tables built for a conversion must match the target width.
template <class D>
inline const D* TableOf(const std::vector<std::uint8_t>& t8, const std::vector<std::uint16_t>& t16) {
    if constexpr (sizeof(D) == 1)
        return t8.data();
    else
        return t16.data();
}

inline std::uint8_t Clamp255(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Widens an 8-bit result to a 16-bit target when D is 16 bits wide.
template <class D>
inline D Widen(std::uint8_t v) {
    // Scaling by 257 maps 0..255 onto the full 0..65535 range: 0 stays 0, 128 becomes 32896 and
    // 255 becomes 65535.
    if constexpr (sizeof(D) == 1)
        return v;
    else
        return static_cast<D>(v * 257u);
}

// Pixel i tests bit 7 - (i mod 8), so a mask of 0x80 selects pixels 0, 8, 16 and so on, and 0xFF
// selects every pixel.
inline bool MaskBit(std::uint8_t mask, std::uint32_t i) { return (mask & (0x80u >> (i & 7u))) != 0; }

// Calls convert(target pixel) for every pixel whose mask bit is set.
template <class F>
inline void ForEachPixel(std::uint8_t* target, std::uint32_t count, std::uint8_t mask, std::size_t stride,
                         F&& convert) {
    // A full mask skips the per-pixel bit test. Both branches advance target by one stride per
    // pixel whether or not it is converted.
    if (mask == 0xFF) {
        for (std::uint32_t i = 0; i < count; ++i, target += stride) convert(target);
    } else {
        for (std::uint32_t i = 0; i < count; ++i, target += stride)
            if (MaskBit(mask, i)) convert(target);
    }
}

// Writes three colour samples in target order.
template <class D, bool Reverse>
inline void PutColour(std::uint8_t* out, D first, D second, D third) {
    constexpr std::size_t d = sizeof(D);
    // Swapping the outer samples turns R,G,B into B,G,R (or the reverse); the middle sample keeps
    // its place.
    if constexpr (Reverse) std::swap(first, third);
    StoreNative<D>(out, first);
    StoreNative<D>(out + d, second);
    StoreNative<D>(out + 2 * d, third);
}

// ---- RGB family ----------------------------------------------------------------------------

// True when table maps every byte onto itself.
bool IsIdentity(const std::vector<std::uint8_t>& table) {
    // The size test makes any table that is not a 256-entry byte table count as non-identity, so
    // the fast path is never taken for it.
    if (table.size() != 256) return false;
    for (std::size_t i = 0; i < 256; ++i)
        if (table[i] != i) return false;
    return true;
}

// Every colour sample passes through the colour table and the optional alpha sample through the
// alpha table. Each table is indexed by the raw source value, so byte swapping, width scaling and
// gamma all happen in that one lookup.
template <class S, class D, bool Reverse, bool CopyAlpha>
void ConvertRGBFamily(const TConversionTables& t, Sources sources, std::uint8_t* target, std::uint32_t count,
                      std::uint8_t mask) {
    constexpr std::size_t s = sizeof(S), d = sizeof(D);
    const D* colour = TableOf<D>(t.Colour8, t.Colour16);
    const D* alpha = TableOf<D>(t.Alpha8, t.Alpha16);
    // TargetStep is 4 when the target has alpha. Without CopyAlpha the fourth target sample is
    // left as it was.
    const std::size_t targetStride = t.TargetStep * d;
    if (sources.size() == 1) {
        const std::uint8_t* in = sources[0];
        // With an alpha source SourceStep is 4, so an unused alpha sample is stepped over even
        // when CopyAlpha is false.
        const std::size_t sourceStride = t.SourceStep * s;
        ForEachPixel(target, count, mask, targetStride, [&](std::uint8_t* out) {
            PutColour<D, Reverse>(out, colour[LoadNative<S>(in)], colour[LoadNative<S>(in + s)], colour[LoadNative<S>(in + 2 * s)]);
            if constexpr (CopyAlpha) StoreNative<D>(out + 3 * d, alpha[LoadNative<S>(in + 3 * s)]);
            in += sourceStride;
        });
    } else {
        const std::uint8_t* p0 = sources[0];
        const std::uint8_t* p1 = sources[1];
        const std::uint8_t* p2 = sources[2];
        // The fourth plane is read only when alpha is copied. A three-plane call is enough
        // otherwise.
        const std::uint8_t* p3 = CopyAlpha ? sources[3] : nullptr;
        if constexpr (s == 1 && d == 1) {
            // Planes of bytes whose samples stay as they are: the common case of planar files.
            // Rows shorter than the tables go through them instead: checking both tables costs
            // more than such a row, and a narrow picture of millions of rows took seconds so.
            if (mask == 0xFF && count >= 256 && IsIdentity(t.Colour8) && (!CopyAlpha || IsIdentity(t.Alpha8))) {
                // With every pixel selected, pixel i reads index i of each plane directly, so no
                // per-plane pointers need to advance.
                for (std::uint32_t i = 0; i < count; ++i, target += targetStride) {
                    PutColour<D, Reverse>(target, p0[i], p1[i], p2[i]);
                    if constexpr (CopyAlpha) target[3] = p3[i];
                }
                return;
            }
        }
        // Plane pointers advance only inside the callback, so a masked-out pixel consumes no
        // source sample from any plane.
        ForEachPixel(target, count, mask, targetStride, [&](std::uint8_t* out) {
            PutColour<D, Reverse>(out, colour[LoadNative<S>(p0)], colour[LoadNative<S>(p1)], colour[LoadNative<S>(p2)]);
            p0 += s;
            p1 += s;
            p2 += s;
            if constexpr (CopyAlpha) {
                StoreNative<D>(out + 3 * d, alpha[LoadNative<S>(p3)]);
                p3 += s;
            }
        });
    }
}

// Maps the two runtime flags onto the four compiled variants.
template <class S, class D>
TRowConverterFn PickRGB(bool reverse, bool copyAlpha) {
    if (reverse)
        return copyAlpha ? &ConvertRGBFamily<S, D, true, true> : &ConvertRGBFamily<S, D, true, false>;
    return copyAlpha ? &ConvertRGBFamily<S, D, false, true> : &ConvertRGBFamily<S, D, false, false>;
}

// ---- grey ----------------------------------------------------------------------------------

template <class S, class D>
void ConvertGray(const TConversionTables& t, Sources sources, std::uint8_t* target, std::uint32_t count,
                 std::uint8_t mask) {
    // Writes one grey sample per pixel. For interleaved grey-alpha input (SourceStep 2) the alpha
    // sample is read past and dropped.
    const D* colour = TableOf<D>(t.Colour8, t.Colour16);
    const std::uint8_t* in = sources[0];
    // Planar grey-alpha data keeps grey alone in the first plane.
    const std::size_t sourceStride = (sources.size() == 1 ? t.SourceStep : 1) * sizeof(S);
    ForEachPixel(target, count, mask, sizeof(D), [&](std::uint8_t* out) {
        StoreNative<D>(out, colour[LoadNative<S>(in)]);
        in += sourceStride;
    });
}

// ---- packed indexes and grey levels --------------------------------------------------------

// Reads a field of bits (at most 8) from a row packed most significant bits first; touches the
// following byte only when the field reaches into it.
inline unsigned ReadBits(const std::uint8_t* row, std::uint64_t bitPos, unsigned bits) {
    // Example: bitPos 6 with 4 bits takes the last two bits of byte 0 and the first two of byte 1.
    // The window is byte0<<8 | byte1, it is shifted right by 16-6-4 = 6, and the result is masked
    // with 0xF.
    const std::uint8_t* p = row + (bitPos >> 3);
    const unsigned offset = static_cast<unsigned>(bitPos & 7u);
    unsigned window = static_cast<unsigned>(p[0]) << 8;
    if (offset + bits > 8) window |= p[1];
    return (window >> (16 - offset - bits)) & ((1u << bits) - 1u);
}

// Writes value into the bits-wide field of pixel i; a byte holds 8 div bits pixels.
inline void WriteField(std::uint8_t* row, std::uint32_t i, unsigned bits, unsigned perByte, unsigned value) {
    // Example: 2-bit fields hold 4 per byte. Pixel 5 lands in byte 1 with shift 8-2*(1+1) = 4 and
    // field 0x30. Other fields of that byte keep their bits, so masked-out pixels leave the target
    // untouched.
    std::uint8_t* p = row + i / perByte;
    const unsigned shift = 8 - bits * (i % perByte + 1);
    const unsigned field = ((1u << bits) - 1u) << shift;
    *p = static_cast<std::uint8_t>((*p & ~field) | ((value << shift) & field));
}

void ConvertPacked(const TConversionTables& t, Sources sources, std::uint8_t* target, std::uint32_t count,
                   std::uint8_t mask) {
    const std::uint8_t* in = sources[0];
    const unsigned sb = t.SourceBits, tb = t.TargetBits;
    // For equal widths the map built by the colour manager returns each value unchanged, so a
    // full-mask row is copied byte for byte, rounded up to whole bytes.
    if (sb == tb && mask == 0xFF) {
        std::memcpy(target, in, (static_cast<std::size_t>(count) * sb + 7) / 8);
        return;
    }
    const std::uint8_t* map = t.Colour8.data();
    // Whole bytes on both sides. The source pointer advances only for selected pixels.
    if (sb == 8 && tb == 8) {
        for (std::uint32_t i = 0; i < count; ++i)
            if (MaskBit(mask, i)) target[i] = map[*in++];
        return;
    }
    // Source fields are read consecutively, one per selected pixel, while target fields are placed
    // by pixel position i.
    const unsigned perByte = 8 / tb;
    std::uint64_t bitPos = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!MaskBit(mask, i)) continue;
        WriteField(target, i, tb, perByte, map[ReadBits(in, bitPos, sb)]);
        bitPos += sb;
    }
}

// Each 16-bit source word indexes the 65536-entry Colour8 map, which already holds the byte swap
// and the reduction to the target bit width.
void ConvertWordsToPacked(const TConversionTables& t, Sources sources, std::uint8_t* target, std::uint32_t count,
                          std::uint8_t mask) {
    const std::uint8_t* in = sources[0];
    const std::uint8_t* map = t.Colour8.data();
    const unsigned tb = t.TargetBits, perByte = 8 / tb;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!MaskBit(mask, i)) continue;
        WriteField(target, i, tb, perByte, map[LoadNative<std::uint16_t>(in)]);
        in += 2;
    }
}

// Each packed field indexes the 256-entry Colour16 map. Word i of the target is written by
// position, so skipped pixels keep their old words.
void ConvertPackedToWords(const TConversionTables& t, Sources sources, std::uint8_t* target, std::uint32_t count,
                          std::uint8_t mask) {
    const std::uint8_t* in = sources[0];
    const std::uint16_t* map = t.Colour16.data();
    const unsigned sb = t.SourceBits;
    std::uint64_t bitPos = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!MaskBit(mask, i)) continue;
        StoreNative<std::uint16_t>(target + 2 * static_cast<std::size_t>(i), map[ReadBits(in, bitPos, sb)]);
        bitPos += sb;
    }
}

void ConvertIndexedWords(const TConversionTables& t, Sources sources, std::uint8_t* target, std::uint32_t count,
                         std::uint8_t mask) {
    const std::uint8_t* in = sources[0];
    // BlockCopy is set only when the word map is the identity, so an unmasked row can be moved as
    // is.
    if (t.BlockCopy && mask == 0xFF) {
        std::memcpy(target, in, 2 * static_cast<std::size_t>(count));
        return;
    }
    const std::uint16_t* map = t.Colour16.data();
    ForEachPixel(target, count, mask, 2, [&](std::uint8_t* out) {
        StoreNative<std::uint16_t>(out, map[LoadNative<std::uint16_t>(in)]);
        in += 2;
    });
}

// ---- CMYK ----------------------------------------------------------------------------------

template <class S, class D>
inline D CMYKValue(unsigned c, unsigned k) {
    // For bytes this is (255-c)(255-k)/255 expanded, clamped to 0..255. For example c=0,k=0 gives
    // 255 and c=255,k=255 gives 0.
    if constexpr (sizeof(S) == 1) {
        const int v = static_cast<int>(c * k / 255) - static_cast<int>(c) - static_cast<int>(k) + 255;
        return Widen<D>(Clamp255(v));
    } else if constexpr (sizeof(D) == 1) {
        // For a 16-bit source and byte target, e is the product term. f scales c+k-e down to
        // 0..255, so c=65535,k=0 gives f=255 and a result of 0.
        const std::uint32_t e = c * k / 65535u;
        const std::uint32_t f = (c + k - e) * 255u / 65535u;
        return Clamp255(255 - static_cast<int>(f));
    } else {
        // The sum is computed modulo 2^32 and kept to 16 bits, which equals 65535-c-k+ck/65535.
        // For example c=k=0 gives 0xFFFF, and c=65535,k=0 wraps to 0.
        return static_cast<D>((c * k / 65535u - c - k - 1u) & 0xFFFFu);
    }
}

template <class S, class D, bool Reverse>
void ConvertCMYK(const TConversionTables& t, Sources sources, std::uint8_t* target, std::uint32_t count,
                 std::uint8_t mask) {
    constexpr std::size_t s = sizeof(S);
    const std::size_t targetStride = t.TargetStep * sizeof(D);
    // Interleaved CMYK always advances by four samples. The fourth sample, black, scales all three
    // colour results.
    if (sources.size() == 1) {
        const std::uint8_t* in = sources[0];
        ForEachPixel(target, count, mask, targetStride, [&](std::uint8_t* out) {
            const unsigned k = LoadNative<S>(in + 3 * s);
            PutColour<D, Reverse>(out, CMYKValue<S, D>(LoadNative<S>(in), k), CMYKValue<S, D>(LoadNative<S>(in + s), k),
                                  CMYKValue<S, D>(LoadNative<S>(in + 2 * s), k));
            in += 4 * s;
        });
    } else {
        const std::uint8_t* c = sources[0];
        const std::uint8_t* m = sources[1];
        const std::uint8_t* y = sources[2];
        const std::uint8_t* k = sources[3];
        ForEachPixel(target, count, mask, targetStride, [&](std::uint8_t* out) {
            const unsigned black = LoadNative<S>(k);
            PutColour<D, Reverse>(out, CMYKValue<S, D>(LoadNative<S>(c), black), CMYKValue<S, D>(LoadNative<S>(m), black),
                                  CMYKValue<S, D>(LoadNative<S>(y), black));
            c += s;
            m += s;
            y += s;
            k += s;
        });
    }
}

template <class S, class D>
TRowConverterFn PickCMYK(bool reverse) {
    return reverse ? &ConvertCMYK<S, D, true> : &ConvertCMYK<S, D, false>;
}

// ---- CIE L*a*b* ----------------------------------------------------------------------------

inline std::uint8_t LabChannel(double v) {
    // Maps 0..1 to 0..255 with rounding to nearest, clamping values outside that range.
    return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v * 255.0), 0.0, 255.0));
}

template <class D, bool Reverse>
inline void PutLab(std::uint8_t* out, double L, double a, double b) {
    double X, Y, Z;
    // L* below about 8 takes the linear branch. Above it the cube branch is used. For example
    // L=100, a=b=0 gives f=1 and X=Y=Z=1.
    if (L < 7.9996) {
        Y = L / 903.3;
        X = Y + a / 3893.5;
        Z = Y - b / 1557.4;
    } else {
        const double f = (L + 16.0) / 116.0;
        const double fx = f + a / 500.0, fz = f - b / 200.0;
        X = fx * fx * fx;
        Y = f * f * f;
        Z = fz * fz * fz;
    }
    // With X=Y=Z=1 the three rows give about 0.999, 1.0 and 1.0, which round to white (255, 255,
    // 255).
    const std::uint8_t red = LabChannel(2.998 * X - 1.458 * Y - 0.541 * Z);
    const std::uint8_t green = LabChannel(-0.952 * X + 1.893 * Y + 0.059 * Z);
    const std::uint8_t blue = LabChannel(0.099 * X - 0.198 * Y + 1.099 * Z);
    // Reverse puts red last; the target receives red, green, blue otherwise.
    PutColour<D, Reverse>(out, Widen<D>(red), Widen<D>(green), Widen<D>(blue));
}

template <class S, class D, bool Reverse>
void ConvertLab(const TConversionTables& t, Sources sources, std::uint8_t* target, std::uint32_t count,
                std::uint8_t mask) {
    // The L and a/b tables are indexed by raw sample. Interleaved Lab input always advances three
    // samples per pixel.
    constexpr std::size_t s = sizeof(S);
    const double* lTable = t.LabL.data();
    const double* abTable = t.LabAB.data();
    const std::size_t targetStride = t.TargetStep * sizeof(D);
    if (sources.size() == 1) {
        const std::uint8_t* in = sources[0];
        ForEachPixel(target, count, mask, targetStride, [&](std::uint8_t* out) {
            PutLab<D, Reverse>(out, lTable[LoadNative<S>(in)], abTable[LoadNative<S>(in + s)], abTable[LoadNative<S>(in + 2 * s)]);
            in += 3 * s;
        });
    } else {
        const std::uint8_t* pl = sources[0];
        const std::uint8_t* pa = sources[1];
        const std::uint8_t* pb = sources[2];
        ForEachPixel(target, count, mask, targetStride, [&](std::uint8_t* out) {
            PutLab<D, Reverse>(out, lTable[LoadNative<S>(pl)], abTable[LoadNative<S>(pa)], abTable[LoadNative<S>(pb)]);
            pl += s;
            pa += s;
            pb += s;
        });
    }
}

template <class S, class D>
TRowConverterFn PickLab(bool reverse) {
    return reverse ? &ConvertLab<S, D, true> : &ConvertLab<S, D, false>;
}

// ---- YCbCr and PhotoYCC --------------------------------------------------------------------

template <class D, bool Reverse>
inline void PutYCC(const TConversionTables& t, std::uint8_t* out, int y, std::uint8_t cb, std::uint8_t cr) {
    // The chroma tables hold signed offsets already multiplied out, so each channel is a table sum
    // added to luma and clamped. A chroma value of 128 yields an offset of 0 in the tables built
    // for YCbCr.
    const std::uint8_t red = Clamp255(y + t.CrToRed[cr]);
    const std::uint8_t green = Clamp255(y + t.CbToGreen[cb] + t.CrToGreen[cr]);
    const std::uint8_t blue = Clamp255(y + t.CbToBlue[cb]);
    PutColour<D, Reverse>(out, Widen<D>(red), Widen<D>(green), Widen<D>(blue));
}

// S is the source width; samples reach 8 bits through Colour8 (identity for 8-bit sources).
template <class S, class D, bool Reverse>
void ConvertYCC(const TConversionTables& t, Sources sources, std::uint8_t* target, std::uint32_t count,
                std::uint8_t mask) {
    constexpr std::size_t s = sizeof(S);
    // Colour8 brings each sample to 8 bits before the chroma tables, which have 256 entries.
    const std::uint8_t* to8 = t.Colour8.data();
    const std::size_t targetStride = t.TargetStep * sizeof(D);
    if (sources.size() == 1) {
        const std::uint8_t* in = sources[0];
        ForEachPixel(target, count, mask, targetStride, [&](std::uint8_t* out) {
            PutYCC<D, Reverse>(t, out, to8[LoadNative<S>(in)], to8[LoadNative<S>(in + s)], to8[LoadNative<S>(in + 2 * s)]);
            in += 3 * s;
        });
    } else {
        const std::uint8_t* py = sources[0];
        const std::uint8_t* pcb = sources[1];
        const std::uint8_t* pcr = sources[2];
        ForEachPixel(target, count, mask, targetStride, [&](std::uint8_t* out) {
            PutYCC<D, Reverse>(t, out, to8[LoadNative<S>(py)], to8[LoadNative<S>(pcb)], to8[LoadNative<S>(pcr)]);
            py += s;
            pcb += s;
            pcr += s;
        });
    }
}

// Rounds to nearest and clamps to the 16-bit range before narrowing.
inline std::uint16_t Word(double v) {
    return static_cast<std::uint16_t>(std::clamp(std::nearbyint(v), 0.0, 65535.0));
}

template <bool Reverse>
inline void PutYCCWords(std::uint8_t* out, unsigned y, unsigned cb, unsigned cr) {
    // Works in double precision on whole 16-bit values, without the tables. Each channel is
    // clamped by Word.
    const double luma = y * 1.3584;
    const double c1 = static_cast<double>(cb) - 40092.0;
    const double c2 = static_cast<double>(cr) - 35209.0;
    PutColour<std::uint16_t, Reverse>(out, Word(luma + 1.8215 * c2), Word(luma - 0.9271435 * c2 - 0.4302726 * c1),
                                      Word(luma + 2.2179 * c1));
}

template <bool Reverse>
void ConvertYCCWords(const TConversionTables& t, Sources sources, std::uint8_t* target, std::uint32_t count,
                     std::uint8_t mask) {
    using W = std::uint16_t;
    const std::size_t targetStride = t.TargetStep * 2;
    if (sources.size() == 1) {
        const std::uint8_t* in = sources[0];
        ForEachPixel(target, count, mask, targetStride, [&](std::uint8_t* out) {
            PutYCCWords<Reverse>(out, LoadNative<W>(in), LoadNative<W>(in + 2), LoadNative<W>(in + 4));
            in += 6;
        });
    } else {
        const std::uint8_t* py = sources[0];
        const std::uint8_t* pcb = sources[1];
        const std::uint8_t* pcr = sources[2];
        ForEachPixel(target, count, mask, targetStride, [&](std::uint8_t* out) {
            PutYCCWords<Reverse>(out, LoadNative<W>(py), LoadNative<W>(pcb), LoadNative<W>(pcr));
            py += 2;
            pcb += 2;
            pcr += 2;
        });
    }
}

} // namespace

// Every public picker chooses the byte or word template instance from the two width flags. The
// remaining flags are passed down to select the order and alpha variants.
TRowConverterFn RGBFamilyConverter(bool sourceWords, bool targetWords, bool reverse, bool copyAlpha) {
    using B = std::uint8_t;
    using W = std::uint16_t;
    if (sourceWords) return targetWords ? PickRGB<W, W>(reverse, copyAlpha) : PickRGB<W, B>(reverse, copyAlpha);
    return targetWords ? PickRGB<B, W>(reverse, copyAlpha) : PickRGB<B, B>(reverse, copyAlpha);
}

TRowConverterFn GrayConverter(bool sourceWords, bool targetWords) {
    using B = std::uint8_t;
    using W = std::uint16_t;
    if (sourceWords) return targetWords ? &ConvertGray<W, W> : &ConvertGray<W, B>;
    return targetWords ? &ConvertGray<B, W> : &ConvertGray<B, B>;
}

TRowConverterFn PackedConverter() { return &ConvertPacked; }
TRowConverterFn WordsToPackedConverter() { return &ConvertWordsToPacked; }
TRowConverterFn PackedToWordsConverter() { return &ConvertPackedToWords; }
TRowConverterFn IndexedWordsConverter() { return &ConvertIndexedWords; }

TRowConverterFn CMYKConverter(bool sourceWords, bool targetWords, bool reverse) {
    using B = std::uint8_t;
    using W = std::uint16_t;
    if (sourceWords) return targetWords ? PickCMYK<W, W>(reverse) : PickCMYK<W, B>(reverse);
    return targetWords ? PickCMYK<B, W>(reverse) : PickCMYK<B, B>(reverse);
}

TRowConverterFn LabConverter(bool sourceWords, bool targetWords, bool reverse) {
    using B = std::uint8_t;
    using W = std::uint16_t;
    if (sourceWords) return targetWords ? PickLab<W, W>(reverse) : PickLab<W, B>(reverse);
    return targetWords ? PickLab<B, W>(reverse) : PickLab<B, B>(reverse);
}

TRowConverterFn YCCConverter(bool sourceWords, bool targetWords, bool reverse) {
    using B = std::uint8_t;
    using W = std::uint16_t;
    // Only a 16-bit to 16-bit pair takes the word formula; every other width pair goes through
    // ConvertYCC and its 8-bit chroma tables.
    if (sourceWords && targetWords) return reverse ? &ConvertYCCWords<true> : &ConvertYCCWords<false>;
    if (sourceWords) return reverse ? &ConvertYCC<W, B, true> : &ConvertYCC<W, B, false>;
    if (targetWords) return reverse ? &ConvertYCC<B, W, true> : &ConvertYCC<B, W, false>;
    return reverse ? &ConvertYCC<B, B, true> : &ConvertYCC<B, B, false>;
}

} // namespace quorvix::color
