// The CCITT, ThunderScan and JPEG-in-TIFF decoders on small hand-made blocks whose pixels are
// worked out by hand, and on JPEG strips written by cjpeg.
#include <gtest/gtest.h>

#include <cstdio>
// (cstdio first)
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/tiff/CCITTDecoders.h"
#include "formats/tiff/ThunderDecoder.h"
#include "formats/tiff/TIFFJPEGDecoder.h"
#include "platform/Warnings.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;
using namespace quorvix::test;

namespace {

// Bytes of a bit string ("0" and "1", spaces ignored), most significant bit first, the last
// byte padded with zeros.
Bytes BitBytes(const std::string& bits) {
    Bytes out;
    int n = 0;
    for (char c : bits) {
        if (c == ' ') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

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
    p.PixelScheme = schRGB;  // unknown colour space to RGB is no conversion libjpeg has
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
