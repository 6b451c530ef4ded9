/*
 * Turns picture rows held in memory into filtered PNG scanlines and streams them through
 * TParallelDeflate as one zlib stream. CompressPngRows cuts the rows into segments of about
 * kPngSegmentBytes of filtered data. For each segment, on whichever worker runs it, the source
 * lambda converts each row to file samples when the format needs it, picks and applies a filter,
 * and hands the filtered rows on a band at a time. Each segment reads the last row of the segment
 * before it as the row above its first row, so no segment waits for another.
 */
#include "PngImageData.h"

#include <algorithm>
#include <cstring>


namespace quorvix {

namespace {

// Bit flags for the set of filters allowed, separate from the filter type bytes written to the
// file below, so average is 4 here but 3 there.
enum : unsigned { kFilterSub = 1, kFilterUp = 2, kFilterAverage = 4 };
enum : std::uint8_t { kTypeNone = 0, kTypeSub = 1, kTypeUp = 2, kTypeAverage = 3 };

// The filters that can help: a single row has nothing above, a single column nothing left.
unsigned UsefulFilters(std::uint32_t width, std::size_t height) {
    unsigned filters = kFilterSub | kFilterUp | kFilterAverage;
    // One row: only sub is left, which FilterRow applies without measuring.
    if (height == 1) filters &= ~unsigned{kFilterUp | kFilterAverage};
    // One column: only up is left. One pixel clears all three flags, so the row is written
    // unfiltered.
    if (width == 1) filters &= ~unsigned{kFilterSub | kFilterAverage};
    return filters;
}

// Size of a filtered byte read as signed: v for 0..127, 256 - v for 128..255.
inline unsigned Cost(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// Writes the filter type and the filtered bytes of row (n bytes, prior: the row above, zeros for
// the top row) to out.
void FilterRow(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::size_t step, unsigned filters,
               std::uint8_t* out) {
    std::uint8_t type = kTypeNone;
    switch (filters) {
    case 0: break;
    case kFilterSub: type = kTypeSub; break;
    case kFilterUp: type = kTypeUp; break;
    default: {
        // The first pixel's bytes have no left neighbour: there a left value of zero is assumed,
        // so sub keeps them as they are and average subtracts half the byte above.
        const std::size_t lead = std::min(step, n);
        std::uint64_t sub = 0, up = 0, average = 0;
        for (std::size_t i = 0; i < lead; ++i) {
            sub += Cost(row[i]);
            up += Cost(static_cast<std::uint8_t>(row[i] - prior[i]));
            average += Cost(static_cast<std::uint8_t>(row[i] - (prior[i] >> 1)));
        }
        for (std::size_t i = lead; i < n; ++i) {
            const unsigned left = row[i - step];
            sub += Cost(static_cast<std::uint8_t>(row[i] - left));
            up += Cost(static_cast<std::uint8_t>(row[i] - prior[i]));
            // The sum is taken in unsigned before halving, so 200 + 100 gives 150 and not a
            // wrapped byte.
            average += Cost(static_cast<std::uint8_t>(row[i] - ((left + prior[i]) >> 1)));
        }
        // Strict comparisons keep the earlier filter on a tie, in the order sub, up, average.
        type = kTypeSub;
        std::uint64_t best = sub;
        if (up < best) {
            type = kTypeUp;
            best = up;
        }
        if (average < best) type = kTypeAverage;
    }
    }

    *out++ = type;
    // Recomputed here because the lead of the measuring branch is local to that branch.
    const std::size_t lead = std::min(step, n);
    switch (type) {
    case kTypeNone: std::memcpy(out, row, n); break;
    case kTypeSub:
        std::memcpy(out, row, lead);
        for (std::size_t i = lead; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - step]);
        break;
    case kTypeUp:
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        break;
    default:
        for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
        for (std::size_t i = lead; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - step] + prior[i]) >> 1));
    }
}

// Rows can be filtered straight from memory only when they are already in file samples with
// nothing to swap or invert.
bool NeedsConversion(const TPngRowFormat& f) {
    return f.Source != TPngRowSource::Samples || f.Swap16 || f.AlphaOffset >= 0;
}

// Copies one row held in memory to dst as file samples.
void ToFileRow(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, const TPngRowFormat& f) {
    const std::size_t n = f.FileRowBytes;
    switch (f.Source) {
    case TPngRowSource::BgrToRgb:
        for (std::uint32_t x = 0; x < width; ++x, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        return;
    case TPngRowSource::BgraToRgba:
        for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = src[3];
        }
        return;
    case TPngRowSource::BgraToGreyAlpha:
        for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 2) {
            dst[0] = src[1];
            dst[1] = src[3];
        }
        return;
    case TPngRowSource::BgrToGrey:
        // The grey value is the green sample, which the writer picks only for pixels whose three
        // colours are equal.
        for (std::uint32_t x = 0; x < width; ++x, src += 3) *dst++ = src[1];
        return;
    case TPngRowSource::Samples: break;
    }
    std::memcpy(dst, src, n);
    if (f.Swap16)
        for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(dst[i], dst[i + 1]);
    // Inverted alpha is restored by flipping every bit, one pixel at a time, both bytes of a
    // 16-bit sample: a held 0x00 becomes 0xFF.
    if (f.AlphaOffset >= 0)
        for (std::size_t p = static_cast<std::size_t>(f.AlphaOffset); p < n; p += f.FilterStep)
            for (int k = 0; k < f.SampleBytes; ++k) dst[p + static_cast<std::size_t>(k)] ^= 0xFF;
}

} // namespace

void CompressPngRows(std::span<std::uint8_t* const> rows, std::uint32_t width, const TPngRowFormat& format,
                     const TParallelDeflate::TSink& sink) {
    const std::size_t height = rows.size();
    const std::size_t n = format.FileRowBytes;
    const std::size_t step = std::max<std::size_t>(format.FilterStep, 1);
    // The extra byte per row is the filter type. Example: 3000-byte rows give 1048576 / 3001 = 349
    // rows per segment; a row longer than a segment still forms a segment of its own.
    const std::size_t perSegment = std::max<std::size_t>(1, kPngSegmentBytes / (n + 1));
    // Rounded up, so the last segment may be short; no rows give no segments.
    const std::size_t segments = (height + perSegment - 1) / perSegment;
    const unsigned filters = UsefulFilters(width, height);
    const bool convert = NeedsConversion(format);

    // Filtered rows go to the deflater a band at a time, so a thread holds a band, not a segment.
    const std::size_t perBand = std::max<std::size_t>(1, kPngBandBytes / (n + 1));
    // Captures the locals by reference; Compress joins every thread before it returns, so they
    // outlive each call.
    const TParallelDeflate::TSegmentSource source = [&](std::size_t segment, const TParallelDeflate::TPieceSink& put) {
        const std::size_t first = segment * perSegment;
        const std::size_t last = std::min(height, first + perSegment);
        // Sized for the smaller of a band and the segment, so a short segment does not allocate a
        // whole band.
        std::vector<std::uint8_t> band(std::min(perBand, last - first) * (n + 1));
        // Rows in file samples: the one being filtered and the one above it.
        std::vector<std::uint8_t> current(convert ? n : 0);
        // Needed to hold converted rows, or zeros as the row above the top row; otherwise prior
        // points into the caller's rows.
        std::vector<std::uint8_t> above(first == 0 || convert ? n : 0);
        const std::uint8_t* prior = above.data();
        if (first > 0) {
            if (convert)
                ToFileRow(rows[first - 1], above.data(), width, format);
            else
                prior = rows[first - 1];
        }
        for (std::size_t bandFirst = first; bandFirst < last; bandFirst += perBand) {
            const std::size_t bandLast = std::min(last, bandFirst + perBand);
            std::uint8_t* dst = band.data();
            for (std::size_t y = bandFirst; y < bandLast; ++y, dst += n + 1) {
                const std::uint8_t* row = rows[y];
                if (convert) {
                    ToFileRow(row, current.data(), width, format);
                    row = current.data();
                }
                FilterRow(row, prior, n, step, filters, dst);
                if (convert) {
                    // The row just converted becomes the row above, and the old buffer is reused
                    // for the next row, with no copy.
                    std::swap(current, above);
                    prior = above.data();
                } else {
                    prior = row;
                }
            }
            // Only the filled rows are handed on; the last band of a segment may be shorter.
            put(std::span(band).first((bandLast - bandFirst) * (n + 1)));
        }
    };
    // Each segment has at most perSegment rows of n + 1 bytes, which lets a segment held whole
    // take its memory at once.
    TParallelDeflate().Compress(segments, source, sink, perSegment * (n + 1));
}

} // namespace quorvix
