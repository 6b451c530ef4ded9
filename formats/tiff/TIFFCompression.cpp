/*
 * Maps the numeric Compression tag to a compression kind and builds the decoder for one strip or
 * tile. CompressionKindOf turns the tag value into the kind that the properties carry. MakeDecoder
 * reads that kind, together with the fill order and the block width from the properties, to pick
 * and set up a decoder. ReportsOutput tells the caller which of these decoders move the target, so
 * that a block they leave short can be found.
 */
#include "formats/tiff/TIFFCompression.h"

#include "formats/RunLengthDecoders.h"
#include "formats/tiff/CCITTDecoders.h"
#include "formats/tiff/LZ77Decoder.h"
#include "formats/tiff/LZWDecoder.h"
#include "formats/tiff/TIFFJPEGDecoder.h"
#include "formats/tiff/TIFFTags.h"
#include "formats/tiff/ThunderDecoder.h"
#include "formats/tiff/WebPDecoder.h"
#include "formats/tiff/ZstdDecoder.h"

namespace quorvix::tiff {

// Two tag values, 8 and 32946, both select Deflate. Any value not listed yields cmpUnknown, which
// MakeDecoder refuses through its default branch.
TCompressionKind CompressionKindOf(std::uint32_t compression) {
    switch (compression) {
    case 1: return cmpNone;
    case 2: return cmpCCITTHuffman;
    case 3: return cmpCCITTFax3;
    case 4: return cmpCCITTFax4;
    case 5: return cmpLZW;
    case 6: return cmpOldJPEG;
    case 7: return cmpJPEG;
    case 8:
    case 32946: return cmpDeflate;
    case 32766: return cmpNeXT;
    case 32771: return cmpCCITTWordRLE;
    case 32773: return cmpPackBits;
    case 32809: return cmpThunderScan;
    case 32895: return cmpIT8CTPad;
    case 32896: return cmpIT8LW;
    case 32897: return cmpIT8MP;
    case 32898: return cmpIT8BL;
    case 32908: return cmpPixarFilm;
    case 32909: return cmpPixarLog;
    case 32947: return cmpKodakDCS;
    case 34661: return cmpJBIG;
    case 50000: return cmpZstd;
    case 50001: return cmpWebP;
    default: return cmpUnknown;
    }
}

std::unique_ptr<TDecoder> MakeDecoder(const TImageProperties& p, std::uint32_t t4Options,
                                      std::optional<TOldJPEGStream> oldJPEG) {
    // FillOrder 2 sets ifBitsReversed in ReadProperties, and only the CCITT decoders below receive
    // it.
    const bool reversed = (p.ImageFlags & ifBitsReversed) != 0;
    const auto width = static_cast<std::uint32_t>(p.ImageWidth);
    // Uncompressed data gets a null decoder, so callers must test for null before using the
    // result.
    switch (p.CompressionKind) {
    case cmpNone: return nullptr;
    case cmpPackBits: return std::make_unique<TPackbitsRLEDecoder>();
    case cmpLZW: return std::make_unique<TLZWDecoder>();
    case cmpCCITTFax4: return std::make_unique<TCCITTFax4Decoder>(t4Options, reversed, width);
    case cmpCCITTFax3:
        // Bit 0 of T4Options picks the two-dimensional Group 3 decoder over the one-dimensional
        // one. For example, t4Options 5 has bit 0 set, while 4 does not.
        if (t4Options & kT4TwoDimensional) return std::make_unique<TCCITTFax3TwoDDecoder>(t4Options, reversed, width);
        return std::make_unique<TCCITTFax3Decoder>(t4Options, reversed, width);
    // The third argument is the only difference between the modified Huffman and the word-aligned
    // RLE decoders.
    case cmpCCITTHuffman: return std::make_unique<TCCITTMHDecoder>(t4Options, reversed, false, width);
    case cmpCCITTWordRLE: return std::make_unique<TCCITTMHDecoder>(t4Options, reversed, true, width);
    case cmpDeflate: return std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, true);
    case cmpJPEG: return std::make_unique<TTIFFJPEGDecoder>(p);
    case cmpOldJPEG:
        // Without the whole old-style JPEG stream the kind is refused before the optional is
        // dereferenced on the next line.
        if (!oldJPEG) UnsupportedCompression();
        return std::make_unique<TOldJPEGDecoder>(p, std::move(*oldJPEG));
    case cmpZstd: return std::make_unique<TZstdDecoder>();
    case cmpWebP:
        // libtiff writes WebP of 8-bit RGB or RGBA with samples together only.
        if (p.SampleBits != 8 || (p.SampleCount != 3 && p.SampleCount != 4) || (p.PlaneLayout == 2))
            UnsupportedCompression();
        // The first RowsPerStrip value is passed as the block height, or 0 when the list is empty.
        return std::make_unique<TWebPDecoder>(width, p.StripRows.empty() ? 0 : p.StripRows[0], p.SampleCount,
                                              p.LineBytes);
    case cmpThunderScan: return std::make_unique<TThunderDecoder>(width);
    default: UnsupportedCompression();
    }
}

bool ReportsOutput(TCompressionKind kind, std::uint32_t t4Options) {
    // Group 3 counts here only with the two-dimensional bit, matching the decoder that MakeDecoder
    // picks for it.
    return kind == cmpLZW || kind == cmpCCITTFax4 || kind == cmpZstd || kind == cmpWebP ||
           (kind == cmpCCITTFax3 && (t4Options & kT4TwoDimensional));
}

} // namespace quorvix::tiff
