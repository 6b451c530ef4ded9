// CCITT fax decoding into rows of 1-bit pixels, most significant bit first, 1 for black; every
// row starts on a byte boundary: one-dimensional T.4 (TIFF compressions 2, 3 and 32771),
// two-dimensional T.4 (compression 3 with T4Options bit 0) and T.6 (compression 4).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/Decoder.h"

namespace quorvix {

// What the CCITT decoders share: the white and black code trees, the bit reader and the run
// writer. A decoder of another coding (two-dimensional T.4, T.6) derives from it and writes its
// own row loop on ReadBit/DecodeRun/WriteRun.
class TCCITTDecoder : public TDecoder {
public:
    // options: the TIFF T4Options value; reverseBits: fill order 2 (every coded byte is bit
    // reversed first); wordAligned: rows of coded data start at even byte offsets.
    TCCITTDecoder(std::uint32_t options, bool reverseBits, bool wordAligned, std::uint32_t width);

    std::uint32_t CodingOptions() const { return codingOptions_; }

protected:
    // Run values of the code trees besides run lengths.
    static constexpr int kEndOfLine = -1;
    static constexpr int kInvalidCode = -2;

    // Sets up a block: clears the target; under fill order 2 the decoder reads a bit-reversed
    // copy of the source.
    void StartBlock(std::span<const std::uint8_t> source, std::span<std::uint8_t> target);
    // Coded bytes not yet fetched; coded bits not yet read.
    bool BytesRemain() const { return sourcePos_ < sourceEnd_; }
    bool BitsRemain() const { return unreadBits_ > 0 || BytesRemain(); }
    bool InsideTarget() const { return targetPos_ < targetEnd_; }
    // Next coded bit; 0 once the coded bytes have run out.
    bool ReadBit();
    // One run of the current colour: make-up codes add up until a terminating code (or an
    // end-of-line or invalid code, which is returned as it adds); the bit after it stays unread.
    int DecodeRun();
    // Writes n pixels of the current colour; false when that completed the row.
    bool WriteRun(std::uint32_t n);
    // Moves the target to the start of the next row when the current one has begun, and
    // refills PixelsLeft.
    void EndRow();
    // Drops the unread bits of a partly read coded byte; with word-aligned rows also a byte
    // that would start the next row at an odd offset.
    void AlignSource();
    // Target bytes of the rows begun so far (ended by EndRow).
    std::size_t RowBytesDone() const { return static_cast<std::size_t>(rowStart_ - targetBegin_); }
    std::uint32_t RowPixels() const { return rowPixels_; }

    bool paintingWhite_ = true;

private:
    struct TNode {
        std::int32_t Child[2] = {0, 0};
        std::int32_t Value = 0;
    };
    static void AddCode(std::vector<TNode>& tree, std::uint32_t code, int bits, int value);
    static std::vector<TNode> BuildTree(bool white);
    static const std::vector<TNode>& Tree(bool white);
    void FetchByte();

    std::uint32_t codingOptions_;
    bool reverseBits_;
    bool wordAligned_;
    std::uint32_t rowPixels_;
    const std::vector<TNode>& whiteTree_;
    const std::vector<TNode>& blackTree_;

    std::uint8_t unreadBits_ = 0;
    std::uint8_t bitMask_ = 0;
    std::uint8_t currentByte_ = 0;
    const std::uint8_t* sourceStart_ = nullptr;
    const std::uint8_t* sourcePos_ = nullptr;
    const std::uint8_t* sourceEnd_ = nullptr;
    std::vector<std::uint8_t> reversed_;
    std::uint8_t* targetBegin_ = nullptr;
    std::uint8_t* rowStart_ = nullptr;
    std::uint8_t* targetPos_ = nullptr;
    std::uint8_t* targetEnd_ = nullptr;
    std::uint32_t pixelsLeft_ = 0;
    std::uint8_t freeBits_ = 8;
};

// TIFF compression 3, one-dimensional: rows introduced by end-of-line codes.
class TCCITTFax3Decoder : public TCCITTDecoder {
public:
    TCCITTFax3Decoder(std::uint32_t options, bool reverseBits, std::uint32_t width)
        : TCCITTDecoder(options, reverseBits, false, width) {}
    // No pointer moves.
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;
};

// TIFF compression 2 (modified Huffman, every row on a byte boundary) and, word aligned, 32771.
class TCCITTMHDecoder : public TCCITTDecoder {
public:
    using TCCITTDecoder::TCCITTDecoder;
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;
};

// What the two-dimensional codings share: the coding modes of T.4 section 4.2 / T.6 against a
// reference row kept as the positions where its colour changes.
class TCCITT2DDecoder : public TCCITTDecoder {
public:
    TCCITT2DDecoder(std::uint32_t options, bool reverseBits, std::uint32_t width)
        : TCCITTDecoder(options, reverseBits, false, width) {}

protected:
    enum class TRowEnd { Complete, EndOfLine, Invalid, DataEnd };
    // Starts a block with an all-white reference row.
    void StartRows(std::span<const std::uint8_t> source, std::span<std::uint8_t> target);
    // One row coded in modes, or one coded in runs (a one-dimensional row of two-dimensional
    // T.4); either becomes the reference of the next. The row is ended (EndRow) in all cases.
    TRowEnd DecodeModeRow();
    TRowEnd DecodeRunRow();

private:
    enum class TMode { Pass, Horizontal, Vertical, EndOfLine, Invalid, DataEnd };
    // The next mode code; for Vertical the offset of a1 from b1 in offset.
    TMode ReadMode(int& offset);
    // Paints from the current position up to (not including) position in the current colour.
    void PaintTo(std::uint32_t position);
    // Ends the row: the changes found become the reference.
    TRowEnd FinishRow(TRowEnd end);

    std::vector<std::uint32_t> reference_;
    std::vector<std::uint32_t> coding_;
    std::uint32_t position_ = 0;

protected:
    // Target bytes of the rows decoded before the first damaged one.
    std::size_t soundBytes_ = 0;
    bool damaged_ = false;
};

// TIFF compression 4 (T.6): rows follow each other without end-of-line codes; the first row's
// reference is white. Decoding ends at the end-of-block code (two end-of-line codes), a code
// that is not valid there, the end of the coded bytes or a full target. Moves target past the
// rows decoded.
class TCCITTFax4Decoder : public TCCITT2DDecoder {
public:
    using TCCITT2DDecoder::TCCITT2DDecoder;
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;
};

// TIFF compression 3 with T4Options bit 0: every row follows an end-of-line code and a tag bit,
// 1 for a row coded in runs, 0 for one coded in modes. A damaged row ends where the damage is
// and decoding resumes at the next end-of-line code. Moves target past the rows decoded.
class TCCITTFax3TwoDDecoder : public TCCITT2DDecoder {
public:
    using TCCITT2DDecoder::TCCITT2DDecoder;
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;
};

} // namespace quorvix
