// The CCITT, LZW, ThunderScan and JPEG-in-TIFF decoders on small hand-made blocks whose pixels
// are worked out by hand, and on JPEG strips written by cjpeg. Targets have exactly the size
// asked for, so that AddressSanitizer sees any write past them.
#include <gtest/gtest.h>

#include <cstdio>
// (cstdio first)
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/tiff/CCITTDecoders.h"
#include "formats/tiff/LZWDecoder.h"
#include "formats/tiff/ThunderDecoder.h"
#include "formats/tiff/TIFFJPEGDecoder.h"
#include "platform/Warnings.h"
#include "tests/formats/tiff/TiffFixtures.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;
using namespace quorvix::test;

namespace {

Bytes DecodeBlock(TDecoder& decoder, const Bytes& coded, std::size_t unpacked) {
    Bytes target(unpacked, 0xEE);
    std::span<const std::uint8_t> source(coded);
    std::span<std::uint8_t> out(target);
    decoder.BeginDecode();
    decoder.Decode(source, out, coded.size(), unpacked);
    decoder.EndDecode();
    return target;
}

enum class Kind { Fax3, MH, WordAligned };

struct FaxCase {
    const char* Name;
    Kind Coding;
    std::uint32_t Width;
    Bytes Coded;
    Bytes Rows;
    bool Reversed = false;
};

Bytes Reverse(Bytes bytes) {
    for (auto& b : bytes) {
        std::uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((b >> i) & 1) << (7 - i)));
        b = r;
    }
    return bytes;
}

TEST(CCITTDecoders, RowsWorkedOutByHand) {
    const std::string eol = "000000000001 ";
    const std::vector<FaxCase> cases = {
        {"group 3: EOL, white 0, black 8, EOL, white 8", Kind::Fax3, 8,
         BitBytes(eol + "00110101 000101 " + eol + "10011"), {0xFF, 0x00}},
        {"group 3: fill bits before a row", Kind::Fax3, 8,
         BitBytes("000000000000000 1 10011 " + eol + "00110101 000101"), {0x00, 0xFF}},
        // A row that an EOL ends early leaves its rest white; the next row starts on its own
        // row boundary.
        {"group 3: short row", Kind::Fax3, 16, BitBytes(eol + "10011 " + eol + "00110101 0000010111"),
         {0x00, 0x00, 0xFF, 0xFF}},
        {"modified Huffman: row complete mid-byte skips the rest of the byte", Kind::MH, 10,
         BitBytes("00111 111 00110101 0000100"), {0x00, 0x00, 0xFF, 0xC0}},
        // White 0, black 1, white 9 take 16 bits: the next row starts with the very next byte.
        {"modified Huffman: row complete on a byte boundary", Kind::MH, 10,
         BitBytes("00110101 010 10100 000111 010 10011"), {0x80, 0x00, 0x40, 0x00}},
        {"make-up and terminating codes add up", Kind::MH, 72, BitBytes("11011 1000 0011"),
         {0, 0, 0, 0, 0, 0, 0, 0, 0x1F}},
        {"word aligned: the next row starts at the next word", Kind::WordAligned, 8,
         Bytes{0x98, 0xFF, 0x35, 0x14}, {0x00, 0xFF}},
        {"fill order 2", Kind::MH, 8, Reverse(BitBytes("00110101 000101")), {0xFF}, true},
    };
    for (const FaxCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TDecoder> decoder;
        if (c.Coding == Kind::Fax3)
            decoder = std::make_unique<TCCITTFax3Decoder>(0, c.Reversed, c.Width);
        else
            decoder = std::make_unique<TCCITTMHDecoder>(0, c.Reversed, c.Coding == Kind::WordAligned, c.Width);
        EXPECT_EQ(DecodeBlock(*decoder, c.Coded, c.Rows.size()), c.Rows);
    }
}

TEST(CCITTDecoders, LongestMakeUpCodeForBothColours) {
    // White 2560 + 0, black 2560 + 1: a row of 5121 pixels.
    TCCITTMHDecoder decoder(0, false, false, 5121);
    const Bytes rows = DecodeBlock(decoder, BitBytes("000000011111 00110101 000000011111 010"), 641);
    Bytes want(641, 0x00);
    std::fill(want.begin() + 320, want.begin() + 640, 0xFF);
    want[640] = 0x80;
    EXPECT_EQ(rows, want);
}

TEST(CCITTDecoders, DamagedDataStaysInsideTheTarget) {
    // Long runs, codes that lead nowhere and a target that ends mid-row.
    const Bytes coded = BitBytes("000000011111 000000011111 000000011111 000000001 0000001111 0000001111 11011");
    for (std::size_t unpacked : {0u, 1u, 3u}) {
        TCCITTFax3Decoder fax3(0, false, 100);
        TCCITTMHDecoder mh(0, false, true, 100);
        Bytes target(unpacked);
        std::span<const std::uint8_t> source(coded);
        std::span<std::uint8_t> out(target);
        fax3.Decode(source, out, coded.size(), unpacked);
        mh.Decode(source, out, coded.size(), unpacked);
    }
}

// ---- two-dimensional fax --------------------------------------------------------------------

// Bytes produced by a decoder that moves the target, and the target itself.
struct Produced {
    std::size_t Done;
    Bytes Rows;
};

Produced DecodeMoving(TDecoder& decoder, const Bytes& coded, std::size_t unpacked) {
    Bytes target(unpacked);
    std::span<const std::uint8_t> source(coded);
    std::span<std::uint8_t> out(target);
    decoder.Decode(source, out, coded.size(), unpacked);
    return {unpacked - out.size(), target};
}

// Rows of 8 pixels: 0x3C (white 2, black 4, white 2) coded horizontally against a white
// reference, the same row by three V0, 0x18 by VR1, VL1, V0, white by a pass and V0.
const std::string kModeRows[] = {"001 0111 011 1", "111", "011 010 1", "0001 1"};
const Bytes kModePixels{0x3C, 0x3C, 0x18, 0x00};
const std::string kEol = "000000000001 ";

TEST(CCITT2DDecoders, ModesWorkedOutByHand) {
    std::string g4;
    for (const std::string& row : kModeRows) g4 += row + " ";
    const Bytes g4Coded = BitBytes(g4 + kEol + kEol);
    // Two-dimensional T.4: the first row coded in runs (tag 1), the others in modes (tag 0).
    const std::string g3 = kEol + "1 0111 011 0111 " + kEol + "0" + kModeRows[1] + kEol + "0" + kModeRows[2] + kEol + "0" +
                           kModeRows[3] + " " + kEol + "1" + kEol + "1";
    const Bytes g3Coded = BitBytes(g3);
    const struct {
        const char* Name;
        bool Fax4;
        Bytes Coded;
        bool Reversed;
    } cases[] = {
        {"group 4", true, g4Coded, false},
        {"group 4, fill order 2", true, Reverse(g4Coded), true},
        {"two-dimensional group 3", false, g3Coded, false},
        {"two-dimensional group 3, fill order 2", false, Reverse(g3Coded), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TDecoder> decoder;
        if (c.Fax4)
            decoder = std::make_unique<TCCITTFax4Decoder>(0, c.Reversed, 8);
        else
            decoder = std::make_unique<TCCITTFax3TwoDDecoder>(1, c.Reversed, 8);
        const Produced p = DecodeMoving(*decoder, c.Coded, 4);
        EXPECT_EQ(p.Rows, kModePixels);
        EXPECT_EQ(p.Done, 4u);
        // A target ending after one row takes one row.
        const Produced one = DecodeMoving(*decoder, c.Coded, 1);
        EXPECT_EQ(one.Rows, Bytes{0x3C});
        EXPECT_EQ(one.Done, 1u);
    }
}

TEST(CCITT2DDecoders, WideRowsAndMakeUpCodes) {
    // 2000 pixels: white 1000 (make-up 960 + 40), black 1000 (make-up 960 + 40), then the
    // same row by V0 twice, then end of block.
    const std::string horizontal = "001 011010100 00101001 0000001110011 000001101100 ";
    TCCITTFax4Decoder decoder(0, false, 2000);
    const Produced p = DecodeMoving(decoder, BitBytes(horizontal + "1 1 " + kEol + kEol), 500);
    Bytes row(250, 0x00);
    std::fill(row.begin() + 125, row.end(), 0xFF);
    Bytes want = row;
    want.insert(want.end(), row.begin(), row.end());
    EXPECT_EQ(p.Done, 500u);
    EXPECT_EQ(p.Rows, want);
}

TEST(CCITT2DDecoders, DamagedDataEndsTheSoundRows) {
    const struct {
        const char* Name;
        bool Fax4;
        std::string Coded;
        std::size_t SoundBytes;
        Bytes Rows;
    } cases[] = {
        {"group 4: extension code in the second row", true, kModeRows[0] + " 0000001 000", 1, {0x3C, 0, 0, 0}},
        {"group 4: a1 left of a0", true, kModeRows[0] + " 1 1 0000010", 1, {0x3C, 0x3C, 0, 0}},
        {"group 4: a1 right of the row", true, kModeRows[0] + " 1 1 0000011", 1, {0x3C, 0x3C, 0, 0}},
        {"group 4: end of block after two rows", true, kModeRows[0] + " " + kModeRows[1] + kEol + kEol, 2,
         {0x3C, 0x3C, 0, 0}},
        {"group 4: data ends mid-row", true, kModeRows[0] + " 001 0111", 1, {0x3C, 0, 0, 0}},
        // A bad row of two-dimensional group 3 ends at the damage; the next row decodes after
        // its end-of-line code, but the block counts as damaged from the bad row on.
        {"group 3: bad mode row, good run row after it", false,
         kEol + "1 0111 011 0111 " + kEol + "0 0000001 000 " + kEol + "1 0111 011 0111 " + kEol + "0 111", 1,
         {0x3C, 0x00, 0x3C, 0x3C}},
        {"group 3: no end-of-line code at all", false, "0000000", 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TDecoder> decoder;
        if (c.Fax4)
            decoder = std::make_unique<TCCITTFax4Decoder>(0, false, 8);
        else
            decoder = std::make_unique<TCCITTFax3TwoDDecoder>(1, false, 8);
        const Produced p = DecodeMoving(*decoder, BitBytes(c.Coded), 4);
        EXPECT_EQ(p.Done, c.SoundBytes);
        EXPECT_EQ(p.Rows, c.Rows);
    }
}

TEST(CCITT2DDecoders, TargetsOfAnySizeAndLongRuns) {
    // Runs far longer than the row, passes against a busy reference, targets ending mid-row.
    const Bytes coded = BitBytes("001 000000011111 000000011111 00110101 0000110111 0001 0001 011 010 0000011 "
                                 "001 000000011111 00110101 0000001111 10 1 1 1 " + kEol + kEol);
    for (std::uint32_t width : {1u, 7u, 9u, 100u})
        for (std::size_t unpacked : {0u, 1u, 2u, 5u}) {
            TCCITTFax4Decoder g4(0, false, width);
            TCCITTFax3TwoDDecoder g3(1, false, width);
            DecodeMoving(g4, coded, unpacked);
            DecodeMoving(g3, coded, unpacked);
        }
}

// ---- LZW ------------------------------------------------------------------------------------

constexpr std::uint32_t kClear = 256, kEoi = 257;

// Widths of the codes of a stream of single bytes after a Clear, as TIFF 6.0 gives them: code
// j is written after j - 1 table entries were added (none for the first); new-style streams
// widen when the next free entry reaches 511 (1023, 2047), old-style ones at 512 (1024, 2048).
std::vector<LzwCode> LiteralCodes(const Bytes& bytes, bool oldStyle, bool endCode = true) {
    std::vector<LzwCode> codes{{kClear, 9}};
    auto width = [&](std::size_t nextFree) {
        const std::size_t limit = oldStyle ? nextFree : nextFree + 1;
        return limit < 512 ? 9 : limit < 1024 ? 10 : limit < 2048 ? 11 : 12;
    };
    for (std::size_t j = 0; j < bytes.size(); ++j) codes.push_back({bytes[j], width(j == 0 ? 258 : 258 + j - 1)});
    if (endCode) codes.push_back({kEoi, width(bytes.empty() ? 258 : 258 + bytes.size() - 1)});
    return codes;
}

TEST(LZWDecoder, StreamsWorkedOutByHand) {
    // A, B, AB (258), ABA (260: the entry being made) gives ABABABA.
    const std::vector<LzwCode> abab{{kClear, 9}, {'A', 9}, {'B', 9}, {258, 9}, {260, 9}, {kEoi, 9}};
    const Bytes text{'A', 'B', 'A', 'B', 'A', 'B', 'A'};
    Bytes literals(700);
    for (std::size_t i = 0; i < literals.size(); ++i) literals[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const struct {
        const char* Name;
        Bytes Coded;
        std::size_t Unpacked;
        Bytes Want;
    } cases[] = {
        {"new style", PackCodes(abab), 7, text},
        {"old style (least significant bit first)", PackCodes(abab, true), 7, text},
        {"target shorter than the last string", PackCodes(abab), 5, {'A', 'B', 'A', 'B', 'A'}},
        {"target ends inside a string", PackCodes(abab), 3, {'A', 'B', 'A'}},
        {"new style widens one entry early", PackCodes(LiteralCodes(literals, false)), literals.size(), literals},
        {"old style widens at 512", PackCodes(LiteralCodes(literals, true), true), literals.size(), literals},
        {"Clear restarts the table and the width",
         PackCodes({{kClear, 9}, {'x', 9}, {'y', 9}, {kClear, 9}, {'z', 9}, {'z', 9}, {258, 9}, {kEoi, 9}}), 6,
         {'x', 'y', 'z', 'z', 'z', 'z'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLZWDecoder decoder;
        const Produced p = DecodeMoving(decoder, c.Coded, c.Unpacked);
        EXPECT_EQ(p.Rows, c.Want);
        EXPECT_EQ(p.Done, c.Want.size());
    }
    EXPECT_FALSE(TLZWDecoder::OldStyle(PackCodes(abab)));
    EXPECT_TRUE(TLZWDecoder::OldStyle(PackCodes(abab, true)));
}

// New-style codes of bytes as a plain LZW encoder writes them (a Clear first and whenever the
// table is full, widths one entry early), written from TIFF 6.0 section 13 for these tests.
std::vector<LzwCode> EncodeLzw(const Bytes& bytes) {
    std::map<std::pair<std::uint32_t, std::uint8_t>, std::uint32_t> table;
    std::uint32_t nextFree = 258;
    int width = 9;
    std::vector<LzwCode> codes{{kClear, 9}};
    std::optional<std::uint32_t> prefix;
    for (std::uint8_t b : bytes) {
        if (!prefix) {
            prefix = b;
            continue;
        }
        if (const auto it = table.find({*prefix, b}); it != table.end()) {
            prefix = it->second;
            continue;
        }
        codes.push_back({*prefix, width});
        table[{*prefix, b}] = nextFree++;
        if (nextFree >= (1u << width) && width < 12) ++width;
        if (nextFree == 4094) {
            codes.push_back({kClear, width});
            table.clear();
            nextFree = 258;
            width = 9;
        }
        prefix = b;
    }
    if (prefix) codes.push_back({*prefix, width});
    codes.push_back({kEoi, width});
    return codes;
}

TEST(LZWDecoder, LongStringsCopyForwardsAndStopAtTheTarget) {
    // Runs and repeated stretches make strings of up to some hundred bytes, including many
    // that repeat their own first byte; the table is cleared twice on the way.
    Bytes data;
    for (int block = 0; block < 60; ++block) {
        data.insert(data.end(), static_cast<std::size_t>(block * 7 % 300), static_cast<std::uint8_t>(block));
        for (int i = 0; i < 40 + block; ++i) data.push_back(static_cast<std::uint8_t>(i * i % 7 + block % 3));
    }
    const Bytes coded = PackCodes(EncodeLzw(data));
    // Targets of exactly the size asked for, cut anywhere: the bytes beyond what was produced
    // keep their value.
    for (std::size_t size : {data.size(), data.size() - 1, std::size_t{1000}, std::size_t{9}, std::size_t{1}}) {
        SCOPED_TRACE(size);
        TLZWDecoder decoder;
        const Bytes got = DecodeBlock(decoder, coded, size);
        EXPECT_EQ(got, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)));
    }
    // A target longer than the data: up to 31 bytes after those produced may be overwritten,
    // the rest keep their value.
    Bytes wide(data.size() + 100, 0xEE);
    std::span<const std::uint8_t> source(coded);
    std::span<std::uint8_t> out(wide);
    TLZWDecoder decoder;
    decoder.Decode(source, out, coded.size(), wide.size());
    EXPECT_EQ(out.size(), 100u);
    EXPECT_TRUE(std::all_of(out.begin() + 31, out.end(), [](std::uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(Bytes(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(data.size())), data);
}

TEST(LZWDecoder, DamagedStreamsStopInsideTheTable) {
    // 3838 entries fill the table to 4095; one more code without a Clear cannot be added.
    Bytes full(3840);
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(i);
    const struct {
        const char* Name;
        Bytes Coded;
        std::size_t Unpacked;
        std::size_t Produced;
    } cases[] = {
        {"code beyond the next free entry", PackCodes({{kClear, 9}, {'A', 9}, {260, 9}, {'B', 9}, {kEoi, 9}}), 4, 1},
        {"first code after Clear is a table entry", PackCodes({{kClear, 9}, {258, 9}, {kEoi, 9}}), 4, 0},
        {"first code after Clear is the next free one", PackCodes({{kClear, 9}, {'A', 9}, {kClear, 9}, {258, 9}}), 4, 1},
        {"stream cut short", PackCodes({{kClear, 9}, {'A', 9}, {'B', 9}}), 4, 2},
        {"no data", Bytes{}, 4, 0},
        {"table full without Clear", PackCodes(LiteralCodes(full, false, false)), full.size(), 3839},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLZWDecoder decoder;
        const Produced p = DecodeMoving(decoder, c.Coded, c.Unpacked);
        EXPECT_EQ(p.Done, c.Produced);
    }
}

TEST(ThunderDecoder, CodesWorkedOutByHand) {
    const struct {
        const char* Name;
        std::uint32_t Width;
        Bytes Coded;
        Bytes Rows;
    } cases[] = {
        {"run repeats the last value", 4, {0xC5, 0x03}, {0x55, 0x55}},
        {"2-bit deltas 0, +1, -1", 4, {0xC5, 0x47}, {0x55, 0x65}},
        {"2-bit delta code 2 gives no pixel", 3, {0xC5, 0x64}, {0x56, 0x60}},
        {"3-bit deltas -3, +3", 3, {0xC5, 0xAB}, {0x52, 0x50}},
        {"deltas wrap modulo 16", 4, {0xCF, 0x44}, {0xFF, 0x00}},
        {"odd width: two bytes a row, each row starts at 0", 3, {0xC1, 0xC2, 0xC3, 0xC4, 0x02}, {0x12, 0x30, 0x44, 0x40}},
        {"pixels beyond the row are dropped", 2, {0xC1, 0x05, 0xC7}, {0x11, 0x70}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TThunderDecoder decoder(c.Width);
        EXPECT_EQ(DecodeBlock(decoder, c.Coded, c.Rows.size()), c.Rows);
    }
    // Data that ends early leaves the rest as the target held it.
    TThunderDecoder decoder(4);
    EXPECT_EQ(DecodeBlock(decoder, {0xC3}, 4), (Bytes{0x30, 0xEE, 0xEE, 0xEE}));
}

// ---- JPEG strips -----------------------------------------------------------------------------

// A JPEG of width x height pixels written by cjpeg with the sampling given.
Bytes CJpeg(const TempDir& dir, int width, int height, const std::string& sample, bool grey = false) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string name = "s";
    name += size;
    name += sample;
    if (grey) name += "g";
    std::string command = "cd ";
    command += ShellQuote(dir.Path());
    command += " && convert -size " + size + " -seed 5 plasma:fractal ";
    if (grey) command += "-colorspace gray ";
    command += name + ".ppm && ";
    command += kCjpeg;
    command += " -sample " + sample + " " + name + ".ppm > " + name + ".jpg";
    RunChecked(command);
    return ReadBytes(dir / (name + ".jpg"));
}

TImageProperties StripProperties() {
    TImageProperties p;
    p.ImageWidth = 8;
    p.ImageHeight = 40;
    p.StripRows = {16};
    p.RowIndex = 32;
    p.SampleCount = 3;
    p.SampleBits = 8;
    p.PlaneLayout = 1;
    p.ChromaSampling = {2, 2};
    p.PixelScheme = schYCbCr;
    p.LineBytes = 24;
    return p;
}

std::string DecodeError(const TImageProperties& p, const Bytes& strip, std::size_t rows) {
    TTIFFJPEGDecoder decoder(p);
    try {
        DecodeBlock(decoder, strip, rows * p.LineBytes);
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

TEST(TIFFJPEGDecoder, StripsAreCheckedAgainstTheProperties) {
    REQUIRE_TOOL(kCjpeg);
    REQUIRE_TOOL(kConvert);
    TempDir dir;
    const Bytes last = CJpeg(dir, 8, 8, "2x2");  // the last strip of 40 rows by 16
    EXPECT_EQ(DecodeError(StripProperties(), last, 8), "");
    EXPECT_EQ(DecodeError(StripProperties(), CJpeg(dir, 8, 16, "2x2"), 8), "Improper JPEG strip/tile size.");
    TImageProperties p = StripProperties();
    p.ChromaSampling = {1, 1};
    EXPECT_EQ(DecodeError(p, last, 8), "Improper JPEG sampling factors.");
    p = StripProperties();
    p.SampleCount = 4;
    EXPECT_EQ(DecodeError(p, last, 8), "Improper JPEG component count.");
    p = StripProperties();
    p.PlaneLayout = 0;
    EXPECT_EQ(DecodeError(p, last, 8), "Improper JPEG component count.");
    p = StripProperties();
    p.SampleBits = 12;
    EXPECT_EQ(DecodeError(p, last, 8), "Improper JPEG data precision.");
    p = StripProperties();
    p.PixelScheme = schCIELab;  // unknown colour space to RGB is no conversion libjpeg has
    EXPECT_EQ(DecodeError(p, last, 8), "JPEG error #" + std::to_string(JERR_CONVERSION_NOTIMPL));
    p = StripProperties();
    p.JPEGTableData = last;  // a whole image where tables belong
    EXPECT_EQ(DecodeError(p, last, 8), "Bogus JPEG tables field.");
    EXPECT_EQ(DecodeError(StripProperties(), Bytes{1, 2, 3}, 8).rfind("JPEG error #", 0), 0u);
}

TEST(TIFFJPEGDecoder, RowsAreBlueGreenRedAndShortDataWarnsOnce) {
    REQUIRE_TOOL(kCjpeg);
    REQUIRE_TOOL(kDjpeg);
    TempDir dir;
    const Bytes strip = CJpeg(dir, 8, 8, "2x2");
    const auto want = ParsePnm(RunChecked(std::string(kDjpeg) + " -pnm " + ShellQuote(dir / "s8x82x2.jpg")));
    ASSERT_TRUE(want);
    std::vector<std::string> warnings;
    TWarningScope scope([&](std::string_view m) { warnings.emplace_back(m); });
    const TImageProperties properties = StripProperties();  // read by the decoders, not copied
    TTIFFJPEGDecoder decoder(properties);
    const Bytes rows = DecodeBlock(decoder, strip, 8 * 24);
    ASSERT_EQ(rows.size(), want->Pixels.size());
    int worst = 0;
    for (std::size_t i = 0; i < rows.size(); i += 3)
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int{rows[i + k]} - int{want->Pixels[i + 2 - k]}));
    EXPECT_LE(worst, 1);
    EXPECT_TRUE(warnings.empty());

    // Cut in the middle of the scan: decoded with an early end of image, one warning.
    const std::uint8_t sos[] = {0xFF, 0xDA};
    const auto scan = std::search(strip.begin(), strip.end(), std::begin(sos), std::end(sos));
    ASSERT_NE(scan, strip.end());
    const Bytes cut(strip.begin(), scan + (strip.end() - scan) / 2);
    TTIFFJPEGDecoder cutDecoder(properties);
    cutDecoder.BeginDecode();
    for (int i = 0; i < 2; ++i) {
        Bytes target(8 * 24);
        std::span<const std::uint8_t> source(cut);
        std::span<std::uint8_t> out(target);
        cutDecoder.Decode(source, out, cut.size(), target.size());
    }
    cutDecoder.EndDecode();
    EXPECT_EQ(warnings, std::vector<std::string>{"JPEG decompression error. Unexpected end of input."});
}

} // namespace
