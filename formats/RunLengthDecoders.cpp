/*
 * Run-length decoders for Targa, PackBits, PCX, SGI, Dr. Halo, Paint Shop Pro and Alias/Wavefront
 * data, plus the Targa packet encoder. Each Decode turns a packed span into bytes of its target,
 * bounded by both spans and, per format, by the packedSize or unpackedSize arguments. Most go
 * through ByteReader and ByteWriter, which clamp every copy and fill to the bytes left. Only the
 * Targa and Dr. Halo decoders move the source span forward. The Targa decoder also keeps an
 * unfinished packet between calls, so a caller can refill its buffer and call again. Completion is
 * reported through PixelsDecoded, BytesDecoded or RowComplete rather than through return values.
 */
#include "formats/RunLengthDecoders.h"

#include <algorithm>
#include <cstring>

namespace quorvix {

// Reports a compression error by throwing EGraphicCompression with the message, so it never
// returns normally.
void CompressionFailed(const std::string& message) { throw EGraphicCompression(message); }

// The base encoder writes nothing and leaves storedBytes as the caller set it; TTargaRLEDecoder
// overrides it.
void TDecoder::Encode(std::span<const std::uint8_t>, std::span<std::uint8_t>, std::size_t, std::size_t&) {}

namespace {

// Reads bytes of a packed buffer; every read is checked against the end.
class ByteReader {
public:
    // The readable size is the smaller of limit and the span, so a packedSize larger than the data
    // cannot widen it.
    ByteReader(std::span<const std::uint8_t> data, std::size_t limit)
        : data_(data.data()), size_(std::min(limit, data.size())) {}
    bool AtEnd() const { return pos_ >= size_; }
    std::size_t Left() const { return size_ - pos_; }
    std::size_t Position() const { return pos_; }
    // Next and Take do no bounds check themselves: callers test AtEnd or clamp n to Left first.
    std::uint8_t Next() { return data_[pos_++]; }
    const std::uint8_t* Take(std::size_t n) {
        const std::uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Writes bytes into an unpacked buffer; writes past the end are dropped.
class ByteWriter {
public:
    // The writable size is likewise min(limit, span size); Fill and Copy cut n to what is left, so
    // output past it is dropped silently instead of failing.
    ByteWriter(std::span<std::uint8_t> data, std::size_t limit)
        : data_(data.data()), size_(std::min(limit, data.size())) {}
    bool Full() const { return pos_ >= size_; }
    std::size_t Left() const { return size_ - pos_; }
    std::size_t Written() const { return pos_; }
    void Fill(std::uint8_t value, std::size_t n) {
        n = std::min(n, Left());
        std::memset(data_ + pos_, value, n);
        pos_ += n;
    }
    void Copy(const std::uint8_t* from, std::size_t n) {
        n = std::min(n, Left());
        std::memcpy(data_ + pos_, from, n);
        pos_ += n;
    }

private:
    std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Bytes per pixel for a Targa depth; 15 shares two bytes with 16, and any other depth gives 0,
// which makes Decode return at once.
inline unsigned TargaPixelBytes(std::uint32_t depth) {
    switch (depth) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
    }
}

// Writes n copies of a pixel of p bytes.
void FillPixels(std::uint8_t* dst, const std::uint8_t* pixel, unsigned p, std::size_t n) {
    // Any p other than 1, 2 or 3 is treated as 4 bytes.
    switch (p) {
    case 1:
        std::memset(dst, pixel[0], n);
        break;
    case 2:
        for (std::size_t i = 0; i < n; ++i, dst += 2) std::memcpy(dst, pixel, 2);
        break;
    case 3:
        for (std::size_t i = 0; i < n; ++i, dst += 3) {
            dst[0] = pixel[0];
            dst[1] = pixel[1];
            dst[2] = pixel[2];
        }
        break;
    default:
        for (std::size_t i = 0; i < n; ++i, dst += 4) std::memcpy(dst, pixel, 4);
        break;
    }
}

} // namespace

// ---- Targa ---------------------------------------------------------------------------------

TTargaRLEDecoder::TTargaRLEDecoder(std::uint32_t pixelDepth)
    : pixelDepth_(pixelDepth), pixelBytes_(TargaPixelBytes(pixelDepth)) {}

// Writes from the start of target, so the caller passes a target span positioned at the next
// unwritten pixel.
void TTargaRLEDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t,
                              std::size_t unpackedSize) {
    // pixelsDecoded_ counts only this call, while pendingCount_, pendingRun_ and runPixel_ carry
    // over from the previous call.
    pixelsDecoded_ = 0;
    const unsigned p = pixelBytes_;
    if (p == 0) return;
    const std::uint8_t* src = source.data();
    const std::uint8_t* const srcEnd = src + source.size();
    std::uint8_t* dst = target.data();
    // Capped by target room too: a 10-byte target with 3-byte pixels takes at most 3 pixels even
    // if 5 are asked.
    std::size_t remaining = std::min(unpackedSize, target.size() / p);
    while (remaining > 0) {
        if (pendingCount_ == 0) {
            if (src == srcEnd) break;
            const std::uint8_t header = *src;
            const bool run = (header & 0x80) != 0;
            if (run) {
                // A run packet is taken only once its pixel is there too.
                if (static_cast<std::size_t>(srcEnd - src) < 1 + p) break;
                std::memcpy(runPixel_.data(), src + 1, p);
                src += 1 + p;
            } else {
                // A raw packet's header is taken alone; its pixels may arrive in later calls,
                // since pendingCount_ remembers how many are still owed.
                ++src;
            }
            pendingRun_ = run;
            // Header 0x85 gives a run of 6 pixels; header 0x02 gives 3 raw pixels.
            pendingCount_ = (header & 0x7Fu) + 1u;
        }
        std::size_t n = std::min<std::size_t>(pendingCount_, remaining);
        if (pendingRun_) {
            FillPixels(dst, runPixel_.data(), p, n);
        } else {
            // Only whole pixels are copied: with 7 bytes left and p = 3, n is at most 2, and the
            // last byte waits for the next call.
            n = std::min(n, static_cast<std::size_t>(srcEnd - src) / p);
            // No whole pixel is left, so the loop stops with the packet still pending; after a
            // refill the next call resumes it.
            if (n == 0) break;
            std::memcpy(dst, src, n * p);
            src += n * p;
        }
        dst += n * p;
        remaining -= n;
        pendingCount_ -= static_cast<unsigned>(n);
        pixelsDecoded_ += n;
    }
    // Advances source by what was consumed, including a header whose pixels have not arrived yet.
    source = source.subspan(static_cast<std::size_t>(src - source.data()));
}

// Emits raw packets for stretches of unequal neighbours and run packets for equal ones, each at
// most 128 pixels. It stops early, with storedBytes giving the bytes written, when target has no
// room for the next whole packet.
void TTargaRLEDecoder::Encode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target,
                              std::size_t count, std::size_t& storedBytes) {
    storedBytes = 0;
    // Gives 1, 2, 2, 3 and 4 bytes for depths 8, 15, 16, 24 and 32.
    const std::size_t p = (pixelDepth_ + 1) / 8;
    if (p == 0) return;
    count = std::min(count, source.size() / p);
    const std::uint8_t* px = source.data();
    auto equal = [&](std::size_t a, std::size_t b) { return std::memcmp(px + a * p, px + b * p, p) == 0; };
    std::uint8_t* out = target.data();
    const std::size_t capacity = target.size();
    std::size_t i = 0;
    while (i < count) {
        const std::size_t left = count - i;
        // Raw length: the pixels before the first pair of equal neighbours, or all that remain.
        std::size_t raw = 0;
        while (raw < left - 1 && raw < 128 && !equal(i + raw, i + raw + 1)) ++raw;
        // The scan reached the last pixel without finding a pair, so that pixel joins the raw
        // packet. With A B C left, raw reaches 2 and becomes 3; with a single pixel left, raw is 0
        // and becomes 1.
        if (raw == left - 1) raw = left;
        // Only the line above can exceed 128: with left = 129, the scan stops at 128 = left - 1,
        // raw becomes 129 and is cut back here.
        raw = std::min<std::size_t>(raw, 128);
        if (raw > 0) {
            if (capacity - storedBytes < 1 + raw * p) return;
            // The header stores length - 1, so 128 pixels give 0x7F.
            out[storedBytes] = static_cast<std::uint8_t>(raw - 1);
            std::memcpy(out + storedBytes + 1, px + i * p, raw * p);
            storedBytes += 1 + raw * p;
            i += raw;
            continue;
        }
        // raw is 0 only when pixels i and i + 1 are equal, so every run here is at least 2 long.
        std::size_t run = 1;
        while (run < left && run < 128 && equal(i, i + run)) ++run;
        if (capacity - storedBytes < 1 + p) return;
        out[storedBytes] = static_cast<std::uint8_t>((run - 1) | 0x80);
        // Every pixel in the run equals pixel i, so storing the last one stores the same value.
        std::memcpy(out + storedBytes + 1, px + (i + run - 1) * p, p);
        storedBytes += 1 + p;
        i += run;
    }
}

// ---- PackBits ------------------------------------------------------------------------------

void TPackbitsRLEDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target,
                                 std::size_t packedSize, std::size_t unpackedSize) {
    ByteReader in(source, packedSize);
    ByteWriter out(target, unpackedSize);
    // Stops at whichever of packedSize or unpackedSize is reached first; a copy packet cut short
    // by the input copies what is there.
    while (!in.AtEnd() && !out.Full()) {
        const auto h = static_cast<std::int8_t>(in.Next());
        if (h >= 0) {
            const std::size_t n = std::min<std::size_t>(h + 1, in.Left());
            out.Copy(in.Take(n), n);
        } else if (h != -128) {
            if (in.AtEnd()) break;
            out.Fill(in.Next(), static_cast<std::size_t>(1 - h));
        }
    }
}

// ---- PCX -----------------------------------------------------------------------------------

void TPCXRLEDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t,
                            std::size_t unpackedSize) {
    // packedSize is not used; the whole source span is the input limit.
    ByteReader in(source, source.size());
    ByteWriter out(target, unpackedSize);
    while (!out.Full() && !in.AtEnd()) {
        const std::uint8_t b = in.Next();
        // Bytes 192 to 255 are counts: 0xC3 repeats the next byte 3 times, and 0xC0 writes nothing
        // yet still uses the next byte.
        if (b < 192) {
            out.Fill(b, 1);
        } else {
            if (in.AtEnd()) break;
            out.Fill(in.Next(), b & 63u);
        }
    }
    bytesDecoded_ = out.Written();
}

// ---- SGI -----------------------------------------------------------------------------------

void TSGIRLEDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t,
                            std::size_t) {
    // 16-bit samples: each control is a 2-byte word, and only its low byte, holding the flag and
    // the count, is read.
    if (sampleWidth_ == 16) {
        ByteReader in(source, source.size());
        ByteWriter out(target, target.size());
        while (in.Left() >= 2) {
            const std::uint8_t* control = in.Take(2);
            const unsigned n = control[1] & 0x7Fu;
            if (n == 0) break;
            if (control[1] & 0x80u) {
                // Copies 2n bytes, cut down to an even number when the input is short, in which
                // case the row ends there.
                const std::size_t bytes = std::min<std::size_t>(2u * n, in.Left() & ~std::size_t{1});
                out.Copy(in.Take(bytes), bytes);
                if (bytes < 2u * n) break;
            } else {
                if (in.Left() < 2) break;
                const std::uint8_t* value = in.Take(2);
                // A repeat writes whole 2-byte samples only, stopping when fewer than 2 bytes of
                // room remain.
                for (unsigned i = 0; i < n && out.Left() >= 2; ++i) out.Copy(value, 2);
            }
        }
        bytesDecoded_ = out.Written();
        return;
    }
    // While a whole run of the longest kind (127 bytes) fits in both buffers, runs are moved
    // without the checks of the careful loop below.
    const std::uint8_t* src = source.data();
    const std::uint8_t* const srcEnd = src + source.size();
    std::uint8_t* dst = target.data();
    std::uint8_t* const dstEnd = dst + target.size();
    // More than 128 input bytes cover a count byte plus a 127-byte copy, and also the 17 bytes
    // read by a short copy; 127 output bytes cover both the longest run and the fixed 16 bytes.
    while (srcEnd - src > 128 && dstEnd - dst >= 127) {
        const std::uint8_t b = *src++;
        const unsigned n = b & 0x7Fu;
        if (n == 0) {
            // A zero count ends the row inside the fast loop.
            bytesDecoded_ = static_cast<std::size_t>(dst - target.data());
            return;
        }
        // Short runs move a fixed 16 bytes (room is there); what lies past the run is
        // written again by the runs that follow.
        if (b & 0x80u) {
            if (n <= 16)
                std::memcpy(dst, src, 16);
            else
                std::memcpy(dst, src, n);
            src += n;
        } else {
            if (n <= 16)
                std::memset(dst, *src, 16);
            else
                std::memset(dst, *src, n);
            ++src;
        }
        dst += n;
    }
    const std::size_t done = static_cast<std::size_t>(dst - target.data());
    // The careful loop resumes where the fast one stopped; the limits passed exceed the subspans,
    // so ByteReader and ByteWriter cut them down to the subspan sizes.
    ByteReader in(source.subspan(static_cast<std::size_t>(src - source.data())), source.size());
    ByteWriter out(target.subspan(done), target.size());
    while (!in.AtEnd()) {
        const std::uint8_t b = in.Next();
        const unsigned n = b & 0x7Fu;
        if (n == 0) break;
        if (b & 0x80u) {
            const std::size_t bytes = std::min<std::size_t>(n, in.Left());
            out.Copy(in.Take(bytes), bytes);
        } else {
            if (in.AtEnd()) break;
            out.Fill(in.Next(), n);
        }
    }
    // Sums the bytes from both loops; the caller compares this with the row size to tell whether
    // the row is complete.
    bytesDecoded_ = done + out.Written();
}

// ---- Dr. Halo ------------------------------------------------------------------------------

void TCUTRLEDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t,
                            std::size_t) {
    ByteReader in(source, source.size());
    ByteWriter out(target, target.size());
    rowComplete_ = false;
    // Skips the length word without reading it; with fewer than 2 bytes it takes what there is.
    in.Take(std::min<std::size_t>(2, in.Left()));  // the row's byte count
    while (!in.AtEnd()) {
        const std::uint8_t b = in.Next();
        if (b == 0) {
            rowComplete_ = true;
            break;
        }
        const unsigned n = b & 0x7Fu;
        if (b & 0x80u) {
            if (in.AtEnd()) break;
            out.Fill(in.Next(), n);
        } else {
            const std::size_t bytes = std::min<std::size_t>(n, in.Left());
            out.Copy(in.Take(bytes), bytes);
        }
    }
    // Moves source past the bytes used, including the terminating zero when found; target is not
    // advanced.
    source = source.subspan(in.Position());
}

// ---- Paint Shop Pro ------------------------------------------------------------------------

void TPSPRLEDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target,
                            std::size_t packedSize, std::size_t) {
    // unpackedSize is not used; output stops only at the end of target.
    ByteReader in(source, packedSize);
    ByteWriter out(target, target.size());
    while (!in.AtEnd()) {
        const std::uint8_t b = in.Next();
        if (b >= 128) {
            if (in.AtEnd()) break;
            // 0x85 repeats the next byte 5 times; 0x80 repeats it zero times but still consumes
            // it.
            out.Fill(in.Next(), b - 128u);
        } else {
            const std::size_t bytes = std::min<std::size_t>(b, in.Left());
            out.Copy(in.Take(bytes), bytes);
        }
    }
}

// ---- Alias/Wavefront -----------------------------------------------------------------------

void TRLADecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target,
                         std::size_t packedSize, std::size_t) {
    ByteReader in(source, packedSize);
    ByteWriter out(target, target.size());
    while (!in.AtEnd()) {
        // -3 copies the next 3 bytes, 4 repeats the next byte 5 times, and 0 writes it once.
        const auto h = static_cast<std::int8_t>(in.Next());
        if (h < 0) {
            const std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(-h), in.Left());
            out.Copy(in.Take(bytes), bytes);
        } else {
            if (in.AtEnd()) break;
            out.Fill(in.Next(), static_cast<std::size_t>(h) + 1);
        }
    }
}

} // namespace quorvix
