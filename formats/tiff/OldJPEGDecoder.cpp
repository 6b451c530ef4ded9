/*
 * Rebuilds one complete JPEG stream from the pieces of an old-style TIFF JPEG picture and decodes
 * it in one go. AssembleOldJPEG chains the interchange bytes and the strips. When they open with a
 * marker, it copies the file's own header segments; otherwise it writes a header from the
 * directory's quantisation and Huffman tables. It then appends the remaining coded bytes, with
 * restart markers between strips, and an end marker. TOldJPEGDecoder decodes that stream into a
 * row buffer at BeginDecode, and each Decode copies from the row named by RowIndex.
 */
#include "formats/tiff/OldJPEGDecoder.h"

#include <algorithm>
#include <cstring>

#include "formats/tiff/TIFFJPEGDecoder.h"
#include "platform/ByteOrder.h"

namespace quorvix {
namespace {

using TBytes = std::vector<std::uint8_t>;

// Marker codes, each following a 0xFF byte in the stream.
constexpr std::uint8_t kSOF0 = 0xC0, kSOF1 = 0xC1, kDHT = 0xC4, kRST0 = 0xD0, kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA,
                       kDQT = 0xDB, kDRI = 0xDD, kAPP0 = 0xE0, kAPP15 = 0xEF, kCOM = 0xFE;
constexpr std::size_t kQTableSize = 64;
// A Huffman table starts with 16 counts, one per code length, followed by that many values.
constexpr std::size_t kHuffmanCounts = 16;

// The bytes of the interchange stream and the strips, one after another.
class TByteChain {
public:
    // Pieces point into parts, which must outlive the chain. An empty interchange stream is left
    // out and remembered, so TakeRest can tell which piece is the first strip.
    explicit TByteChain(const TOldJPEGParts& parts) : interchange_(!parts.Interchange.empty()) {
        if (interchange_) pieces_.push_back(&parts.Interchange);
        for (const TBytes& strip : parts.Strips) pieces_.push_back(&strip);
    }

    // False only once every piece is spent; Settle first skips finished and empty pieces.
    bool Peek(std::uint8_t& b) {
        Settle();
        if (piece_ == pieces_.size()) return false;
        b = (*pieces_[piece_])[at_];
        return true;
    }
    bool Next(std::uint8_t& b) {
        if (!Peek(b)) return false;
        ++at_;
        return true;
    }
    // Appends count bytes to out (when out is given); false when the chain ends first.
    bool Take(std::size_t count, TBytes* out) {
        for (std::uint8_t b; count > 0; --count) {
            if (!Next(b)) return false;
            if (out) out->push_back(b);
        }
        return true;
    }
    // Appends everything left, with a restart marker between one strip and the next.
    void TakeRest(TBytes& out) {
        if (piece_ == pieces_.size()) return;
        const TBytes& current = *pieces_[piece_];
        out.insert(out.end(), current.begin() + static_cast<std::ptrdiff_t>(at_), current.end());
        int restart = 0;
        for (std::size_t i = piece_ + 1; i < pieces_.size(); ++i) {
            // Piece 1 is the first strip when an interchange stream holds index 0, and is joined
            // straight on; every other later piece follows a strip. With interchange and three
            // strips, RST0 goes before piece 2 and RST1 before piece 3; the number wraps after
            // RST7.
            const bool afterStrip = i > 1 || !interchange_;
            if (afterStrip) {
                out.push_back(0xFF);
                out.push_back(static_cast<std::uint8_t>(kRST0 + restart));
                restart = (restart + 1) % 8;
            }
            out.insert(out.end(), pieces_[i]->begin(), pieces_[i]->end());
        }
        piece_ = pieces_.size();
    }

private:
    void Settle() {
        while (piece_ < pieces_.size() && at_ == pieces_[piece_]->size()) {
            ++piece_;
            at_ = 0;
        }
    }

    std::vector<const TBytes*> pieces_;
    bool interchange_;
    std::size_t piece_ = 0;
    std::size_t at_ = 0;
};

void PutSegmentStart(TBytes& out, std::uint8_t marker, std::size_t length) {
    // The length is written big-endian and counts its own two bytes: a quantisation segment is 3 +
    // 64 = 67 (2 length bytes, 1 table byte, 64 entries).
    out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
}

bool YCbCrSampled(const TImageProperties& p) { return p.PixelScheme == schYCbCr && p.SampleCount == 3; }

// The header as the file's own markers give it, up to and including the start of scan.
bool CopyMarkers(TByteChain& chain, const TImageProperties& p, TOldJPEGStream& stream) {
    TBytes& out = stream.Bytes;
    bool frame = false;
    for (;;) {
        std::uint8_t b = 0, marker = 0;
        // Every segment must begin with 0xFF. The loop below skips repeated 0xFF fill bytes before
        // the marker code.
        if (!chain.Next(b) || b != 0xFF) return false;
        do {
            if (!chain.Next(marker)) return false;
        } while (marker == 0xFF);
        // Start of image carries no length, and the stream already opens with one.
        if (marker == kSOI) continue;
        std::uint8_t high = 0, low = 0;
        if (!chain.Next(high) || !chain.Next(low)) return false;
        const std::size_t length = std::size_t{high} << 8 | low;
        // The length includes its own two bytes, so anything below 2 is malformed.
        if (length < 2) return false;
        // Application and comment segments are dropped, not copied.
        if ((marker >= kAPP0 && marker <= kAPP15) || marker == kCOM) {
            if (!chain.Take(length - 2, nullptr)) return false;
            continue;
        }
        // Any other marker (another frame type, for instance) makes assembly fail.
        if (marker != kDQT && marker != kDHT && marker != kDRI && marker != kSOF0 && marker != kSOF1 && marker != kSOS)
            return false;
        const std::size_t start = out.size();
        PutSegmentStart(out, marker, length);
        if (!chain.Take(length - 2, &out)) return false;
        // The payload just copied into out, after its marker and length bytes.
        const std::span<const std::uint8_t> segment(out.data() + start + 4, length - 2);
        if (marker == kSOF0 || marker == kSOF1) {
            // The frame must be the picture: its size, 8-bit samples, its sample count.
            if (segment.size() < 6 || segment[0] != 8 || GetU16BE(segment, 1) != p.ImageHeight ||
                GetU16BE(segment, 3) != p.ImageWidth || segment[5] != p.SampleCount || segment.size() < 9)
                return false;
            // Byte 6 is the first component's id and byte 7 holds its sampling factors, horizontal
            // in the high nibble. Only this component's factors are kept.
            stream.HorzSampling = static_cast<std::uint8_t>(segment[7] >> 4);
            stream.VertSampling = static_cast<std::uint8_t>(segment[7] & 0x0F);
            frame = true;
        }
        // Stops after the whole scan header; a frame must have come first. What follows in the
        // chain is coded data.
        if (marker == kSOS) return frame;
    }
}

// The header made from the tables of the directory.
bool MakeHeader(const TOldJPEGParts& parts, const TImageProperties& p, TOldJPEGStream& stream) {
    TBytes& out = stream.Bytes;
    const std::size_t samples = p.SampleCount;
    // One quantisation, DC and AC table is needed per sample, with at most 4 samples and both
    // dimensions within 16 bits.
    if (samples == 0 || samples > 4 || parts.QTables.size() != samples ||
        parts.DCTables.size() != samples || parts.ACTables.size() != samples || p.ImageWidth > 0xFFFF ||
        p.ImageHeight > 0xFFFF)
        return false;
    for (std::size_t m = 0; m < samples; ++m) {
        const TBytes& q = parts.QTables[m];
        if (q.size() < kQTableSize) return false;
        // Table id m at 8-bit precision (high nibble 0).
        PutSegmentStart(out, kDQT, 3 + kQTableSize);
        out.push_back(static_cast<std::uint8_t>(m));
        out.insert(out.end(), q.begin(), q.begin() + kQTableSize);
    }
    for (std::size_t m = 0; m < samples; ++m)
        for (int ac = 0; ac < 2; ++ac) {
            const TBytes& h = ac ? parts.ACTables[m] : parts.DCTables[m];
            if (h.size() < kHuffmanCounts) return false;
            std::size_t values = 0;
            // Counts summing to 12 need 28 table bytes and give a segment length of 3 + 16 + 12 =
            // 31.
            for (std::size_t i = 0; i < kHuffmanCounts; ++i) values += h[i];
            if (values > 256 || h.size() < kHuffmanCounts + values) return false;
            PutSegmentStart(out, kDHT, 3 + kHuffmanCounts + values);
            // Class in the high nibble (0 for DC, 1 for AC), table id m in the low one.
            out.push_back(static_cast<std::uint8_t>(ac << 4 | m));
            out.insert(out.end(), h.begin(), h.begin() + static_cast<std::ptrdiff_t>(kHuffmanCounts + values));
        }
    // An interval of 0 writes no restart segment; one beyond 16 bits is left out.
    if (parts.RestartInterval > 0 && parts.RestartInterval <= 0xFFFF) {
        PutSegmentStart(out, kDRI, 4);
        out.push_back(static_cast<std::uint8_t>(parts.RestartInterval >> 8));
        out.push_back(static_cast<std::uint8_t>(parts.RestartInterval));
    }
    // Baseline frame: 2 length bytes, precision, height, width and count make 8, plus 3 bytes per
    // component, which uses quantisation table m.
    PutSegmentStart(out, kSOF0, 8 + 3 * samples);
    out.insert(out.end(), {8, static_cast<std::uint8_t>(p.ImageHeight >> 8), static_cast<std::uint8_t>(p.ImageHeight),
                           static_cast<std::uint8_t>(p.ImageWidth >> 8), static_cast<std::uint8_t>(p.ImageWidth),
                           static_cast<std::uint8_t>(samples)});
    for (std::size_t m = 0; m < samples; ++m) {
        std::uint8_t sampling = 0x11;
        // Only the first component of a 3-sample YCbCr picture takes ChromaSampling's factors;
        // every other component is 1x1.
        if (m == 0 && YCbCrSampled(p) && p.ChromaSampling.size() >= 2) {
            stream.HorzSampling = static_cast<std::uint8_t>(p.ChromaSampling[0] & 0x0F);
            stream.VertSampling = static_cast<std::uint8_t>(p.ChromaSampling[1] & 0x0F);
            sampling = static_cast<std::uint8_t>(stream.HorzSampling << 4 | stream.VertSampling);
        }
        out.insert(out.end(), {static_cast<std::uint8_t>(m), sampling, static_cast<std::uint8_t>(m)});
    }
    PutSegmentStart(out, kSOS, 6 + 2 * samples);
    out.push_back(static_cast<std::uint8_t>(samples));
    for (std::size_t m = 0; m < samples; ++m)
        out.insert(out.end(), {static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(m << 4 | m)});
    // Spectral range 0 to 63 with no successive approximation, as a baseline scan has.
    out.insert(out.end(), {0, 63, 0});
    return true;
}

} // namespace

std::optional<TOldJPEGStream> AssembleOldJPEG(const TOldJPEGParts& parts, const TImageProperties& p) {
    TByteChain chain(parts);
    TOldJPEGStream stream;
    stream.Bytes = {0xFF, kSOI};
    // An empty chain fails. A leading 0xFF means the file holds its own header; any other byte
    // means the coded data starts at once and the header is built.
    std::uint8_t first = 0;
    if (!chain.Peek(first)) return std::nullopt;
    if (first == 0xFF ? !CopyMarkers(chain, p, stream) : !MakeHeader(parts, p, stream)) return std::nullopt;
    chain.TakeRest(stream.Bytes);
    stream.Bytes.insert(stream.Bytes.end(), {0xFF, kEOI});
    return stream;
}

TOldJPEGDecoder::TOldJPEGDecoder(const TImageProperties& p, TOldJPEGStream stream)
    : properties_(p), stream_(std::move(stream)) {}

void TOldJPEGDecoder::BeginDecode() {
    // The picture is one JPEG image: a single strip of all rows, samples together, sampled as
    // its frame says.
    TImageProperties whole = properties_;
    whole.StripRows = {static_cast<std::uint32_t>(whole.ImageHeight)};
    whole.RowIndex = 0;
    whole.PlaneLayout = 1;
    whole.JPEGTableData.clear();
    whole.ChromaSampling = {stream_.HorzSampling, stream_.VertSampling};
    // The buffer holds the whole picture and is zero-filled first, so any part the JPEG decoder
    // leaves unwritten reads as 0.
    rows_.assign(std::size_t{whole.LineBytes} * static_cast<std::size_t>(whole.ImageHeight), 0);
    TTIFFJPEGDecoder decoder(whole);
    decoder.SetFancyUpsampling(false);
    decoder.BeginDecode();
    std::span<const std::uint8_t> in(stream_.Bytes);
    std::span<std::uint8_t> out(rows_);
    decoder.Decode(in, out, in.size(), rows_.size());
}

void TOldJPEGDecoder::Decode(std::span<const std::uint8_t>&, std::span<std::uint8_t>& target, std::size_t,
                             std::size_t unpackedSize) {
    // A negative RowIndex counts as row 0. With LineBytes 300 and RowIndex 4, copying starts at
    // byte 1200.
    const std::size_t from = std::size_t{properties_.LineBytes} * static_cast<std::size_t>(std::max(properties_.RowIndex, 0));
    if (from >= rows_.size()) return;
    // Copies what the buffer still has, up to the room given. Unlike other decoders, it moves
    // neither source nor target.
    const std::size_t count = std::min({unpackedSize, target.size(), rows_.size() - from});
    std::memcpy(target.data(), rows_.data() + from, count);
}

} // namespace quorvix
