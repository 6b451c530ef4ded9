/*
 * Decodes CCITT fax data into rows of one bit per pixel, with black as 1. The codings are modified
 * Huffman, T.4 one- and two-dimensional, and T.6. TCCITTDecoder holds a bit reader over one block,
 * white and black code trees built once and shared by every decoder, and a writer that paints runs
 * into the current row; each subclass's Decode drives them. StartBlock, or StartRows for the
 * two-dimensional codings, must run before any bit is read. The two-dimensional decoders keep each
 * row's colour changes as the reference for the next row, and they move the caller's target past
 * the rows decoded before any damage.
 */
#include "formats/tiff/CCITTDecoders.h"

#include <algorithm>
#include <cstring>

#include "formats/ReaderHelpers.h"

namespace quorvix {
namespace {

// A code of the T.4 tables: its bits (the last `bits` bits of Code, most significant first) and
// the run length it stands for.
struct TCode {
    std::uint16_t Code;
    std::uint8_t Bits;
    std::uint16_t Run;
};

// Terminating codes 0 to 63 and make-up codes 64 to 1728 of white runs.
constexpr TCode kWhiteCodes[] = {
    {0x35, 8, 0},     {0x07, 6, 1},     {0x07, 4, 2},     {0x08, 4, 3},     {0x0B, 4, 4},     {0x0C, 4, 5},
    {0x0E, 4, 6},     {0x0F, 4, 7},     {0x13, 5, 8},     {0x14, 5, 9},     {0x07, 5, 10},    {0x08, 5, 11},
    {0x08, 6, 12},    {0x03, 6, 13},    {0x34, 6, 14},    {0x35, 6, 15},    {0x2A, 6, 16},    {0x2B, 6, 17},
    {0x27, 7, 18},    {0x0C, 7, 19},    {0x08, 7, 20},    {0x17, 7, 21},    {0x03, 7, 22},    {0x04, 7, 23},
    {0x28, 7, 24},    {0x2B, 7, 25},    {0x13, 7, 26},    {0x24, 7, 27},    {0x18, 7, 28},    {0x02, 8, 29},
    {0x03, 8, 30},    {0x1A, 8, 31},    {0x1B, 8, 32},    {0x12, 8, 33},    {0x13, 8, 34},    {0x14, 8, 35},
    {0x15, 8, 36},    {0x16, 8, 37},    {0x17, 8, 38},    {0x28, 8, 39},    {0x29, 8, 40},    {0x2A, 8, 41},
    {0x2B, 8, 42},    {0x2C, 8, 43},    {0x2D, 8, 44},    {0x04, 8, 45},    {0x05, 8, 46},    {0x0A, 8, 47},
    {0x0B, 8, 48},    {0x52, 8, 49},    {0x53, 8, 50},    {0x54, 8, 51},    {0x55, 8, 52},    {0x24, 8, 53},
    {0x25, 8, 54},    {0x58, 8, 55},    {0x59, 8, 56},    {0x5A, 8, 57},    {0x5B, 8, 58},    {0x4A, 8, 59},
    {0x4B, 8, 60},    {0x32, 8, 61},    {0x33, 8, 62},    {0x34, 8, 63},
    {0x1B, 5, 64},    {0x12, 5, 128},   {0x17, 6, 192},   {0x37, 7, 256},   {0x36, 8, 320},   {0x37, 8, 384},
    {0x64, 8, 448},   {0x65, 8, 512},   {0x68, 8, 576},   {0x67, 8, 640},   {0xCC, 9, 704},   {0xCD, 9, 768},
    {0xD2, 9, 832},   {0xD3, 9, 896},   {0xD4, 9, 960},   {0xD5, 9, 1024},  {0xD6, 9, 1088},  {0xD7, 9, 1152},
    {0xD8, 9, 1216},  {0xD9, 9, 1280},  {0xDA, 9, 1344},  {0xDB, 9, 1408},  {0x98, 9, 1472},  {0x99, 9, 1536},
    {0x9A, 9, 1600},  {0x18, 6, 1664},  {0x9B, 9, 1728},
};

// Terminating codes 0 to 63 and make-up codes 64 to 1728 of black runs.
constexpr TCode kBlackCodes[] = {
    {0x37, 10, 0},    {0x02, 3, 1},     {0x03, 2, 2},     {0x02, 2, 3},     {0x03, 3, 4},     {0x03, 4, 5},
    {0x02, 4, 6},     {0x03, 5, 7},     {0x05, 6, 8},     {0x04, 6, 9},     {0x04, 7, 10},    {0x05, 7, 11},
    {0x07, 7, 12},    {0x04, 8, 13},    {0x07, 8, 14},    {0x18, 9, 15},    {0x17, 10, 16},   {0x18, 10, 17},
    {0x08, 10, 18},   {0x67, 11, 19},   {0x68, 11, 20},   {0x6C, 11, 21},   {0x37, 11, 22},   {0x28, 11, 23},
    {0x17, 11, 24},   {0x18, 11, 25},   {0xCA, 12, 26},   {0xCB, 12, 27},   {0xCC, 12, 28},   {0xCD, 12, 29},
    {0x68, 12, 30},   {0x69, 12, 31},   {0x6A, 12, 32},   {0x6B, 12, 33},   {0xD2, 12, 34},   {0xD3, 12, 35},
    {0xD4, 12, 36},   {0xD5, 12, 37},   {0xD6, 12, 38},   {0xD7, 12, 39},   {0x6C, 12, 40},   {0x6D, 12, 41},
    {0xDA, 12, 42},   {0xDB, 12, 43},   {0x54, 12, 44},   {0x55, 12, 45},   {0x56, 12, 46},   {0x57, 12, 47},
    {0x64, 12, 48},   {0x65, 12, 49},   {0x52, 12, 50},   {0x53, 12, 51},   {0x24, 12, 52},   {0x37, 12, 53},
    {0x38, 12, 54},   {0x27, 12, 55},   {0x28, 12, 56},   {0x58, 12, 57},   {0x59, 12, 58},   {0x2B, 12, 59},
    {0x2C, 12, 60},   {0x5A, 12, 61},   {0x66, 12, 62},   {0x67, 12, 63},
    {0x0F, 10, 64},   {0xC8, 12, 128},  {0xC9, 12, 192},  {0x5B, 12, 256},  {0x33, 12, 320},  {0x34, 12, 384},
    {0x35, 12, 448},  {0x6C, 13, 512},  {0x6D, 13, 576},  {0x4A, 13, 640},  {0x4B, 13, 704},  {0x4C, 13, 768},
    {0x4D, 13, 832},  {0x72, 13, 896},  {0x73, 13, 960},  {0x74, 13, 1024}, {0x75, 13, 1088}, {0x76, 13, 1152},
    {0x77, 13, 1216}, {0x52, 13, 1280}, {0x53, 13, 1344}, {0x54, 13, 1408}, {0x55, 13, 1472}, {0x5A, 13, 1536},
    {0x5B, 13, 1600}, {0x64, 13, 1664}, {0x65, 13, 1728},
};

// Make-up codes 1792 to 2560 common to both colours.
constexpr TCode kExtendedCodes[] = {
    {0x08, 11, 1792}, {0x0C, 11, 1856}, {0x0D, 11, 1920}, {0x12, 12, 1984}, {0x13, 12, 2048},
    {0x14, 12, 2112}, {0x15, 12, 2176}, {0x16, 12, 2240}, {0x17, 12, 2304}, {0x1C, 12, 2368},
    {0x1D, 12, 2432}, {0x1E, 12, 2496}, {0x1F, 12, 2560},
};

} // namespace

// Walks the code's bits from the most significant one, creating missing nodes, and stores the
// value in the last node. A child index of 0 means none, since the root at index 0 is never a
// child. Nodes are reached by index because emplace_back may move them.
void TCCITTDecoder::AddCode(std::vector<TNode>& tree, std::uint32_t code, int bits, int value) {
    std::size_t node = 0;
    for (int i = bits - 1; i >= 0; --i) {
        const unsigned bit = (code >> i) & 1u;
        if (tree[node].Child[bit] == 0) {
            tree[node].Child[bit] = static_cast<std::int32_t>(tree.size());
            tree.emplace_back();
        }
        node = static_cast<std::size_t>(tree[node].Child[bit]);
    }
    tree[node].Value = value;
}

// The root is node 0. Besides the run codes, the end-of-line code and several zero-led patterns
// become leaves, so that DecodeRun returns kEndOfLine or kInvalidCode for them rather than a run
// length.
std::vector<TCCITTDecoder::TNode> TCCITTDecoder::BuildTree(bool white) {
    std::vector<TNode> tree(1);
    for (const TCode& c : white ? std::span<const TCode>(kWhiteCodes) : std::span<const TCode>(kBlackCodes))
        AddCode(tree, c.Code, c.Bits, c.Run);
    for (const TCode& c : kExtendedCodes) AddCode(tree, c.Code, c.Bits, c.Run);
    AddCode(tree, 0x001, 12, kEndOfLine);
    AddCode(tree, 0x001, 9, kInvalidCode);
    AddCode(tree, 0x001, 10, kInvalidCode);
    AddCode(tree, 0x001, 11, kInvalidCode);
    AddCode(tree, 0x000, 12, kInvalidCode);
    return tree;
}

// Function statics: each tree is built once, on first use, and every decoder refers to the same
// two.
const std::vector<TCCITTDecoder::TNode>& TCCITTDecoder::Tree(bool white) {
    static const std::vector<TNode> whiteTree = BuildTree(true);
    static const std::vector<TNode> blackTree = BuildTree(false);
    return white ? whiteTree : blackTree;
}

TCCITTDecoder::TCCITTDecoder(std::uint32_t options, bool reverseBits, bool wordAligned, std::uint32_t width)
    : codingOptions_(options), reverseBits_(reverseBits), wordAligned_(wordAligned), rowPixels_(width),
      whiteTree_(Tree(true)), blackTree_(Tree(false)) {}

// The target is cleared because white is 0 and runs only ever set black bits. Reversed input is
// copied into reversed_, and source then points into that copy, so reversed_ must stay untouched
// until the block is decoded. With no unread bits, the first read fetches a byte; a freeBits_ of 8
// means the current target byte is still empty.
void TCCITTDecoder::StartBlock(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) {
    std::fill(target.begin(), target.end(), std::uint8_t{0});
    if (reverseBits_) {
        reversed_.assign(source.begin(), source.end());
        ReverseBitOrder(reversed_);
        source = reversed_;
    }
    sourceStart_ = sourcePos_ = source.data();
    sourceEnd_ = source.data() + source.size();
    targetBegin_ = rowStart_ = targetPos_ = target.data();
    targetEnd_ = target.data() + target.size();
    unreadBits_ = 0;
    bitMask_ = 0;
    pixelsLeft_ = rowPixels_;
    freeBits_ = 8;
    paintingWhite_ = true;
}

void TCCITTDecoder::FetchByte() {
    currentByte_ = *sourcePos_++;
    bitMask_ = 0x80;
    unreadBits_ = 8;
}

// At the end of the data it returns false, as if a 0 bit had been read, so callers test BitsRemain
// first.
bool TCCITTDecoder::ReadBit() {
    if (unreadBits_ == 0) {
        if (!BytesRemain()) return false;
        FetchByte();
    }
    const bool bit = (currentByte_ & bitMask_) != 0;
    bitMask_ >>= 1;
    --unreadBits_;
    return bit;
}

// Follows the tree of the colour being painted, bit by bit, and adds up make-up and terminating
// codes: a white make-up of 64 followed by a terminating 3 returns 67.
int TCCITTDecoder::DecodeRun() {
    const std::vector<TNode>& tree = paintingWhite_ ? whiteTree_ : blackTree_;
    std::size_t node = 0;
    int sum = 0;
    for (;;) {
        if (unreadBits_ == 0) {
            if (!BytesRemain()) return sum;  // a code cut short by the end of the data
            FetchByte();
        }
        const unsigned bit = (currentByte_ & bitMask_) != 0 ? 1 : 0;
        const std::int32_t child = tree[node].Child[bit];
        // A node without the needed child ends the run as it stands; its bit stays unread.
        if (child == 0) return sum;
        bitMask_ >>= 1;
        --unreadBits_;
        node = static_cast<std::size_t>(child);
        const TNode& n = tree[node];
        if (n.Child[0] != 0 || n.Child[1] != 0) continue;
        // A whole code, known without looking at the bit after it: a row whose code ends on a
        // byte boundary leaves the next byte unfetched, for the next row to start on.
        sum += n.Value;
        // Values below 64 are terminating codes and end the run.
        if (n.Value < 64) return sum;
        node = 0;  // a make-up code: the terminating code follows
    }
}

// Paints n pixels of the current colour, clamped to what the row has left, and returns true once
// the row is full. freeBits_ counts the unused low bits of the byte being written. Writes never
// pass targetEnd_, though the pixel count still goes down.
bool TCCITTDecoder::WriteRun(std::uint32_t n) {
    n = std::min(n, pixelsLeft_);
    pixelsLeft_ -= n;
    const bool black = !paintingWhite_;
    // First the partly written byte: with freeBits_ at 5 and a black run of 2, m is 2, freeBits_
    // becomes 3, and the mask 3 << 3 sets bits 4 and 3.
    if (freeBits_ < 8 && n > 0) {
        const std::uint32_t m = std::min<std::uint32_t>(n, freeBits_);
        freeBits_ = static_cast<std::uint8_t>(freeBits_ - m);
        if (black && targetPos_ < targetEnd_)
            *targetPos_ |= static_cast<std::uint8_t>(((1u << m) - 1u) << freeBits_);
        if (freeBits_ == 0) {
            if (targetPos_ < targetEnd_) ++targetPos_;
            freeBits_ = 8;
        }
        n -= m;
    }
    const std::size_t room = targetPos_ < targetEnd_ ? static_cast<std::size_t>(targetEnd_ - targetPos_) : 0;
    const std::size_t whole = std::min<std::size_t>(n / 8, room);
    if (whole > 0) {
        if (black) std::memset(targetPos_, 0xFF, whole);
        targetPos_ += whole;
    }
    const std::uint32_t r = n % 8;
    if (r > 0) {
        freeBits_ = static_cast<std::uint8_t>(8 - r);
        // The rest opens a new byte from its top bit: an r of 3 gives 0xFF00 >> 3, which as a byte
        // is 0xE0, leaving 5 bits free.
        if (black && targetPos_ < targetEnd_) *targetPos_ |= static_cast<std::uint8_t>(0xFF00u >> r);
    }
    return pixelsLeft_ == 0;
}

void TCCITTDecoder::EndRow() {
    // The row start moves on by the row's byte count, rounded up (1728 pixels take 216 bytes, 10
    // pixels take 2), but only when the row got any pixels; an empty row is written again in the
    // same place.
    if (pixelsLeft_ < rowPixels_) {
        const std::size_t rowBytes = (static_cast<std::size_t>(rowPixels_) + 7) / 8;
        const std::size_t room = static_cast<std::size_t>(targetEnd_ - rowStart_);
        if (room > 0) rowStart_ += std::min(rowBytes, room);
    }
    targetPos_ = rowStart_;
    freeBits_ = 8;
    pixelsLeft_ = rowPixels_;
}

void TCCITTDecoder::AlignSource() {
    // Drops the bits left in the current byte so that the next row starts on a byte boundary. With
    // word alignment, a byte is also skipped to reach an even offset from the block's start.
    unreadBits_ = 0;
    if (wordAligned_ && (sourcePos_ - sourceStart_) % 2 != 0 && BytesRemain()) ++sourcePos_;
}

void TCCITTFax3Decoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target,
                               std::size_t packedSize, std::size_t unpackedSize) {
    // Source and target are cut to the block's packed and unpacked sizes wherever those are
    // shorter.
    StartBlock(source.first(std::min(packedSize, source.size())), target.first(std::min(unpackedSize, target.size())));
    bool endOfLine = false;
    do {
        // Synchronise on the end-of-line code (eleven 0 bits and a 1, fill bits before it) that
        // introduces the row, unless the last row ended on one: its bits are read already.
        if (!endOfLine) {
            // Eleven 0 bits in a row complete the count, and a 1 before that starts it over; the
            // loop after it skips fill zeros up to and including the closing 1.
            for (int zeros = 0; zeros < 11 && BitsRemain();) zeros = ReadBit() ? 0 : zeros + 1;
            while (BitsRemain() && !ReadBit()) {
            }
        }
        endOfLine = false;
        paintingWhite_ = true;
        while (BitsRemain()) {
            const int run = DecodeRun();
            if (run == kEndOfLine) {
                endOfLine = true;
                break;
            }
            // Runs alternate colour, starting from white; a negative value or a full row ends the
            // row, and so does running out of bits.
            if (run < 0 || WriteRun(static_cast<std::uint32_t>(run))) break;
            paintingWhite_ = !paintingWhite_;
        }
        EndRow();
    } while (BitsRemain() && InsideTarget());
}

void TCCITTMHDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target,
                             std::size_t packedSize, std::size_t unpackedSize) {
    StartBlock(source.first(std::min(packedSize, source.size())), target.first(std::min(unpackedSize, target.size())));
    // Modified Huffman rows have no end-of-line codes: a row ends when its pixels are full, and
    // the next row starts white on a byte boundary.
    while (BitsRemain() && InsideTarget()) {
        const int run = DecodeRun();
        // A run of 0 or less writes nothing and only switches colour, so a row whose first white
        // run is 0 starts black.
        if (run > 0 && WriteRun(static_cast<std::uint32_t>(run))) {
            EndRow();
            AlignSource();
            paintingWhite_ = true;
            continue;
        }
        paintingWhite_ = !paintingWhite_;
    }
}

// ---- two-dimensional codings ------------------------------------------------------------------

void TCCITT2DDecoder::StartRows(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) {
    StartBlock(source, target);
    const std::uint32_t width = RowPixels();
    // Changes of the reference row, closed by two positions at the row's end.
    reference_.assign({width, width});
    // coding_ collects the current row's changes. soundBytes_ counts the bytes of rows finished
    // before the first damage; damaged_ is set at that damage and stays set for the block.
    coding_.clear();
    soundBytes_ = 0;
    damaged_ = false;
}

// Counts the 0 bits up to a 1 to tell the mode: 1 is vertical 0, 001 is horizontal and 0001 is
// pass. 01, 00001 and 000001 are vertical 1, 2 and 3, each followed by a bit that is 1 for right
// and 0 for left. Eleven or more zeros are an end-of-line code, read in full up to its 1.
TCCITT2DDecoder::TMode TCCITT2DDecoder::ReadMode(int& offset) {
    int zeros = 0;
    for (;;) {
        if (!BitsRemain()) return TMode::DataEnd;
        if (ReadBit()) break;
        ++zeros;
    }
    auto sign = [&](int size) {
        if (!BitsRemain()) return TMode::DataEnd;
        offset = ReadBit() ? size : -size;
        return TMode::Vertical;
    };
    switch (zeros) {
    case 0: offset = 0; return TMode::Vertical;
    case 1: return sign(1);
    case 2: return TMode::Horizontal;
    case 3: return TMode::Pass;
    case 4: return sign(2);
    case 5: return sign(3);
    default: return zeros >= 11 ? TMode::EndOfLine : TMode::Invalid;  // 6: extensions, not decoded
    }
}

// Paints the current colour from position_ up to position; a position at or before position_
// paints nothing.
void TCCITT2DDecoder::PaintTo(std::uint32_t position) {
    if (position > position_) {
        WriteRun(position - position_);
        position_ = position;
    }
}

TCCITT2DDecoder::TRowEnd TCCITT2DDecoder::FinishRow(TRowEnd end) {
    // A row cut short keeps white for its rest; its reference says so too. A damaged row still
    // takes its place, so that rows decoded after it stay where they belong.
    if (end != TRowEnd::Complete && !paintingWhite_) coding_.push_back(position_);
    const std::uint32_t width = RowPixels();
    if (end == TRowEnd::Invalid) {
        paintingWhite_ = true;
        // Painting white sets no bits but counts the row's pixels, so EndRow moves past even a row
        // that got nothing.
        PaintTo(width);
    }
    // The row just decoded becomes the reference, closed by the two width positions that keep b1
    // and b2 inside the list.
    reference_.swap(coding_);
    reference_.push_back(width);
    reference_.push_back(width);
    EndRow();
    if (end == TRowEnd::Invalid || end == TRowEnd::DataEnd) damaged_ = true;
    if (!damaged_) soundBytes_ = RowBytesDone();
    paintingWhite_ = true;
    return end;
}

TCCITT2DDecoder::TRowEnd TCCITT2DDecoder::DecodeModeRow() {
    const std::uint32_t width = RowPixels();
    const std::vector<std::uint32_t>& ref = reference_;
    coding_.clear();
    position_ = 0;
    paintingWhite_ = true;
    std::int64_t a0 = -1;  // before the first pixel
    std::size_t bi = 0;
    while (a0 < width) {
        // b1: the first change of the reference right of a0 to the colour opposite to the one
        // being painted (changes to black have even indexes); b2: the change after it. The
        // closing positions keep both inside the list.
        while (ref[bi] <= a0 && ref[bi] < width) ++bi;
        // Example: a reference of {3, 7, w, w} with a0 at -1, painting white, gives a b1 of 3 and
        // a b2 of 7. After a vertical 0 to 3 the colour is black, the search moves bi to 1, and b1
        // becomes 7.
        if ((bi & 1) != (paintingWhite_ ? 0u : 1u) && ref[bi] < width) ++bi;
        const std::uint32_t b1 = ref[bi], b2 = ref[bi + 1];
        const std::uint32_t start = a0 < 0 ? 0 : static_cast<std::uint32_t>(a0);
        int offset = 0;
        switch (ReadMode(offset)) {
        case TMode::Pass:
            // Pass mode paints to b2 without a change: the colour stays, and nothing is added to
            // coding_.
            PaintTo(b2);
            a0 = b2;
            break;
        case TMode::Horizontal: {
            const int first = DecodeRun();
            // The colour is switched around the second DecodeRun only to pick the tree: the first
            // run is in the current colour and the second in the other.
            paintingWhite_ = !paintingWhite_;
            const int second = first < 0 ? first : DecodeRun();
            paintingWhite_ = !paintingWhite_;
            if (first < 0 || second < 0) return FinishRow(TRowEnd::Invalid);
            // Both ends are clamped to the row's width; the two changes leave the colour as it
            // was.
            const std::uint32_t a1 = static_cast<std::uint32_t>(std::min<std::int64_t>(std::int64_t{start} + first, width));
            const std::uint32_t a2 = static_cast<std::uint32_t>(std::min<std::int64_t>(std::int64_t{a1} + second, width));
            PaintTo(a1);
            coding_.push_back(a1);
            paintingWhite_ = !paintingWhite_;
            PaintTo(a2);
            coding_.push_back(a2);
            paintingWhite_ = !paintingWhite_;
            a0 = a2;
            break;
        }
        case TMode::Vertical: {
            const std::int64_t a1 = std::int64_t{b1} + offset;
            // A vertical code may not move left of a0 or past the row's end; either makes the row
            // invalid.
            if (a1 < start || a1 > width) return FinishRow(TRowEnd::Invalid);
            PaintTo(static_cast<std::uint32_t>(a1));
            coding_.push_back(static_cast<std::uint32_t>(a1));
            paintingWhite_ = !paintingWhite_;
            a0 = a1;
            break;
        }
        case TMode::EndOfLine: return FinishRow(TRowEnd::EndOfLine);
        case TMode::Invalid: return FinishRow(TRowEnd::Invalid);
        case TMode::DataEnd: return FinishRow(TRowEnd::DataEnd);
        }
        // The next b1 lies at most one change before this one.
        if (bi > 0) --bi;
    }
    return FinishRow(TRowEnd::Complete);
}

TCCITT2DDecoder::TRowEnd TCCITT2DDecoder::DecodeRunRow() {
    // A one-dimensional row in a two-dimensional stream: runs alternate from white, and each
    // change is kept for the next row's reference. Reaching the width completes the row; that last
    // position is not kept, because the closing positions stand for it.
    const std::uint32_t width = RowPixels();
    coding_.clear();
    position_ = 0;
    paintingWhite_ = true;
    for (;;) {
        if (!BitsRemain()) return FinishRow(TRowEnd::DataEnd);
        const int run = DecodeRun();
        if (run == kEndOfLine) return FinishRow(TRowEnd::EndOfLine);
        if (run < 0) return FinishRow(TRowEnd::Invalid);
        const auto to = static_cast<std::uint32_t>(std::min<std::int64_t>(std::int64_t{position_} + run, width));
        PaintTo(to);
        if (to >= width) return FinishRow(TRowEnd::Complete);
        coding_.push_back(to);
        paintingWhite_ = !paintingWhite_;
    }
}

void TCCITTFax4Decoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target,
                               std::size_t packedSize, std::size_t unpackedSize) {
    // T.6 rows carry no end-of-line codes; each row is decoded against the one before it, and the
    // first row that does not complete ends the block.
    StartRows(source.first(std::min(packedSize, source.size())), target.first(std::min(unpackedSize, target.size())));
    // The end-of-block code reads as an end of line where a row would start.
    while (InsideTarget() && DecodeModeRow() == TRowEnd::Complete) {
    }
    // The caller's target moves past the bytes of the rows decoded before any damage.
    target = target.subspan(soundBytes_);
}

void TCCITTFax3TwoDDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target,
                                   std::size_t packedSize, std::size_t unpackedSize) {
    StartRows(source.first(std::min(packedSize, source.size())), target.first(std::min(unpackedSize, target.size())));
    bool endOfLine = false;
    while (InsideTarget() && BitsRemain()) {
        // Synchronise on the end-of-line code unless the last row ended on one.
        if (!endOfLine) {
            for (int zeros = 0; zeros < 11 && BitsRemain();) zeros = ReadBit() ? 0 : zeros + 1;
            while (BitsRemain() && !ReadBit()) {
            }
        }
        if (!BitsRemain()) break;
        // After each end-of-line code, one bit tells the row's coding: 1 for runs and 0 for modes.
        const bool runs = ReadBit();
        endOfLine = (runs ? DecodeRunRow() : DecodeModeRow()) == TRowEnd::EndOfLine;
    }
    target = target.subspan(soundBytes_);
}

} // namespace quorvix
