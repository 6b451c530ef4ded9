/*
 * Decodes ThunderScan 4-bit rows. The top two bits of each coded byte choose a run of the last
 * value (0), three 2-bit deltas (1), two 3-bit deltas (2) or a raw value (3), and TRowWriter packs
 * the pixels two to a byte. Coded bytes are read on across row ends, but each row starts a new
 * writer whose last value is 0.
 */
#include "formats/tiff/ThunderDecoder.h"

#include <algorithm>

namespace quorvix {
namespace {

// Deltas of the 2-bit codes (2 produces no pixel) and of the 3-bit codes (4 produces none).
constexpr int kNoPixel = 99;
constexpr int kDelta2[4] = {0, 1, kNoPixel, -1};
constexpr int kDelta3[8] = {0, 1, 2, 3, kNoPixel, -3, -2, -1};

// Writes the pixels of one row; pixels beyond the row are dropped.
class TRowWriter {
public:
    TRowWriter(std::uint8_t* row, std::uint32_t pixels) : row_(row), pixels_(pixels) {}
    bool Full() const { return count_ >= pixels_; }
    // last_ changes even when the row is full, so later deltas still build on it, and the mask
    // wraps deltas: a last value of 0 plus -1 gives 15.
    void Put(unsigned value) {
        last_ = value & 15u;
        if (Full()) return;
        // An even count writes the high nibble and clears the low one, and an odd count keeps the
        // high one: values 3 then 5 give 0x35.
        std::uint8_t& b = row_[count_ / 2];
        b = (count_ % 2 == 0) ? static_cast<std::uint8_t>(last_ << 4)
                              : static_cast<std::uint8_t>((b & 0xF0u) | last_);
        ++count_;
    }
    void PutDelta(int delta) {
        if (delta != kNoPixel) Put(static_cast<unsigned>(static_cast<int>(last_) + delta));
    }
    unsigned Last() const { return last_; }

private:
    std::uint8_t* row_;
    std::uint32_t pixels_;
    std::uint32_t count_ = 0;
    unsigned last_ = 0;
};

} // namespace

void TThunderDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target,
                             std::size_t packedSize, std::size_t unpackedSize) {
    const std::size_t rowBytes = (static_cast<std::size_t>(rowPixels_) + 1) / 2;
    // A width of 0 gives 0 row bytes, which would keep the row loop below from ever advancing.
    if (rowBytes == 0) return;
    const std::uint8_t* in = source.data();
    const std::uint8_t* const inEnd = in + std::min(packedSize, source.size());
    const std::size_t total = std::min(unpackedSize, target.size());
    // Only whole rows are written.
    for (std::size_t at = 0; at + rowBytes <= total; at += rowBytes) {
        TRowWriter row(target.data() + at, rowPixels_);
        // Once the coded data runs out, later rows get no pixels and keep their old bytes.
        while (in < inEnd && !row.Full()) {
            const unsigned c = *in++;
            switch (c >> 6) {
            case 0:
                // A run count of 0 writes nothing.
                for (unsigned i = c & 63u; i > 0 && !row.Full(); --i) row.Put(row.Last());
                break;
            case 1:
                row.PutDelta(kDelta2[(c >> 4) & 3u]);
                row.PutDelta(kDelta2[(c >> 2) & 3u]);
                row.PutDelta(kDelta2[c & 3u]);
                break;
            case 2:
                row.PutDelta(kDelta3[(c >> 3) & 7u]);
                row.PutDelta(kDelta3[c & 7u]);
                break;
            default: row.Put(c & 15u); break;
            }
        }
    }
}

} // namespace quorvix
