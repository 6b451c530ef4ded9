// The built QuorvixHush converting PCX, SGI and portable map files by every extension they are
// registered for; files that hold no picture and files cut short.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "tests/support/ReaderTestSupport.h"

namespace quorvix::test {
namespace {

using namespace std::string_literals;

// Runs the built program in the given directory with a 60-second limit, so relative names such as
// in.pcx and ./out.bmp resolve there; a timeout counts as a failure, but the result is still
// returned so the caller's checks run too.
CommandResult Hush(const TempDir& dir, const std::vector<std::string>& tokens) {
    std::vector<std::string> argv{QUORVIX_HUSH};
    argv.insert(argv.end(), tokens.begin(), tokens.end());
    const CommandResult result = RunCommand(argv, {.Directory = dir.Path(), .Limit = std::chrono::seconds(60)});
    EXPECT_FALSE(result.TimedOut) << "QuorvixHush did not end";
    return result;
}

// 4 x 2 pixels, red, green, blue and grey on top; below them their inverses.
const std::vector<std::uint8_t> kTopRow = {255, 0, 0, 0, 255, 0, 0, 0, 255, 100, 100, 100};
// Each byte is 255 minus the one above it, e.g. grey 100 becomes 155, so a picture written upside
// down or with rows mixed up fails the comparison.
const std::vector<std::uint8_t> kBottomRow = {0, 255, 255, 255, 0, 255, 255, 255, 0, 155, 155, 155};

Bytes Pcx() {
    // Three planes of 8 bits, uncompressed, rows of 4 bytes per plane.
    ByteWriter w;
    // The header fields are little-endian; these writes, the 4, 1 and Fill(58) below give 16 + 48
    // + 2 + 4 + 58 = 128 bytes before the pixels.
    w.U8(10).U8(5).U8(0).U8(8).U16LE(0).U16LE(0).U16LE(3).U16LE(1).U16LE(72).U16LE(72).Fill(48).U8(0).U8(3);
    w.U16LE(4).U16LE(1).Fill(58);
    // Each row is stored plane by plane: the top row gives red 255, 0, 0, 100, then green 0, 255,
    // 0, 100, then blue 0, 0, 255, 100, then the bottom row the same way; 24 pixel bytes in all.
    for (const auto* row : {&kTopRow, &kBottomRow})
        for (int plane = 0; plane < 3; ++plane)
            for (int x = 0; x < 4; ++x) w.U8((*row)[static_cast<std::size_t>(3 * x + plane)]);
    return std::move(w).Data();
}

Bytes Sgi() {
    // Three channels of 8 bits, verbatim, rows from the bottom up in each channel.
    ByteWriter w;
    // A big-endian header of 2 + 1 + 1 + 2 + 2 + 2 + 2 + 4 + 4 = 20 bytes, padded by Fill(512 -
    // 20) so the pixel data starts at byte 512.
    w.U16BE(474).U8(0).U8(1).U16BE(3).U16BE(4).U16BE(2).U16BE(3).U32BE(0).U32BE(255).Fill(512 - 20);
    // Channel by channel: all red bytes of both rows, bottom row first, then green, then blue; the
    // same top-first picture must come out as from the other formats, so the rows have to be
    // turned over on reading.
    for (int channel = 0; channel < 3; ++channel)
        for (const auto* row : {&kBottomRow, &kTopRow})
            for (int x = 0; x < 4; ++x) w.U8((*row)[static_cast<std::size_t>(3 * x + channel)]);
    return std::move(w).Data();
}

Bytes Ppm() {
    ByteWriter w;
    // Width 4, height 2, maximum 255, then the same 24 bytes as the expected pixels, top row
    // first.
    w.Text("P6\n4 2\n255\n").Append(kTopRow).Append(kBottomRow);
    return std::move(w).Data();
}

TEST(PcxSgiPortableMapRun, EveryRegisteredExtensionConverts) {
    // The P6 bytes are also stored as .pgm and .pbm, and the test expects the same colour picture
    // from them whatever the extension suggests.
    const std::pair<const char*, Bytes> inputs[] = {
        {"pcx", Pcx()}, {"pcc", Pcx()}, {"scr", Pcx()},  {"sgi", Sgi()}, {"rgba", Sgi()},
        {"rgb", Sgi()}, {"bw", Sgi()},  {"ppm", Ppm()}, {"pgm", Ppm()}, {"pbm", Ppm()},
    };
    // One directory for all ten inputs: the out.bmp of the previous extension is still there on
    // the next run, which is why each run passes -ow.
    TempDir dir;
    for (const auto& [extension, bytes] : inputs) {
        SCOPED_TRACE(extension);
        const std::string input = "in."s + extension;
        dir.Write(input, bytes);
        const CommandResult r = Hush(dir, {"-i", input, "-o", "./out.bmp", "-ow"});
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Err, "");
        TBitmap written;
        written.LoadFromFile(dir / "out.bmp");
        const RawImage got = SurfacePixels(written);
        // The expected pixels are both rows, top first, three bytes per pixel.
        Bytes want = kTopRow;
        want.insert(want.end(), kBottomRow.begin(), kBottomRow.end());
        EXPECT_EQ(FirstDifference(got, RawImage{4, 2, 3, 8, want}), "");
    }
}

TEST(PcxSgiPortableMapRun, FilesWithoutPictureOrCutShort) {
    // Shared by the two inputs that are rejected outright; both end with status 1.
    const std::string noPicture = "Error: The file holds no picture this program can read\n";
    struct Case {
        const char* Name;
        const char* Input;
        Bytes File;
        int Status;
        std::string Err;
    };
    Bytes foreignPcx = Pcx();
    foreignPcx[0] = 11;  // not a ZSoft file: the reader loads nothing
    // Drops the last 5 bytes, which lie inside the 24 pixel bytes of every fixture: PCX 152 to
    // 147, SGI 536 to 531, PPM 35 to 30, so the headers stay whole and only the picture is short.
    auto cut = [](Bytes file) {
        file.resize(file.size() - 5);
        return file;
    };
    const Case cases[] = {
        {"PCX of another maker", "in.pcx", foreignPcx, 1, noPicture},
        {"portable arbitrary map", "in.ppm", AsBytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01"), 1,
         noPicture},
        {"PCX cut short", "in.pcx", cut(Pcx()), 0,
         "Warning: PCX data is damaged or incomplete; the part that could not be read is left blank.\n"},
        {"SGI cut short", "in.sgi", cut(Sgi()), 0,
         "Warning: SGI data is damaged or incomplete; the part that could not be read is left blank.\n"},
        {"portable map cut short", "in.ppm", cut(Ppm()), 0,
         "Warning: PPM data is damaged or incomplete; the part that could not be read is left blank.\n"},
        {"SGI of the wrong magic", "in.sgi", Bytes(600, 7), 1,
         "Error: Cannot load image. Invalid or unexpected sgi, bw or rgb(a) image format.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh directory per case, so the listing checked below holds only this case's files.
        TempDir dir;
        dir.Write(c.Input, c.File);
        // No -ow here: each case's directory is new, so out.bmp never exists beforehand.
        const CommandResult r = Hush(dir, {"-i", c.Input, "-o", "./out.bmp", "-d"});
        // Status 1 for the rejected files; 0 for the truncated ones, which convert with a warning
        // and a blank remainder.
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.Err, c.Err);
        // A failed run writes nothing; a damaged input is kept although -d asks to delete it.
        const std::vector<std::string> expected =
            c.Status == 0 ? std::vector<std::string>{c.Input, "out.bmp"} : std::vector<std::string>{c.Input};
        EXPECT_EQ(dir.Entries(), expected);
    }
}

} // namespace
} // namespace quorvix::test
