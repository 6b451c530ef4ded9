// The shared test helpers: the three independent decoders agree on hand-made pictures, the
// netpbm reader covers the stream kinds, commands report what they did, and damaged copies
// keep what they promise.
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace quorvix::test {
namespace {

// A 3 x 2 RGBA picture: opaque red, green, blue over half-transparent grey, white, clear black.
const Bytes kRgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 128, 128, 128, 128, 255, 255, 255, 255, 0, 0, 0, 0};

// The header always says MAXVAL 255 and TUPLTYPE RGB_ALPHA, whatever depth is passed; the sample
// bytes follow directly after ENDHDR.
std::string Pam(int width, int height, int depth, const Bytes& samples) {
    return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
           std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + AsText(samples);
}

// Keeps the first three bytes of each group of four, so the 24-byte kRgba becomes 18 bytes. The
// input size must be a multiple of four.
Bytes WithoutAlpha(const Bytes& rgba) {
    Bytes rgb;
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    return rgb;
}

TEST(Decoders, AllThreeReadAPngAndTheSecondFrameOfAGif) {
    // ImageMagick is required even when other decoders exist, because both fixtures below are made
    // with kConvert.
    REQUIRE_TOOL(Decoder::ImageMagick);
    const TempDir dir;
    const std::string pam = dir / "source.pam";
    ASSERT_TRUE(WriteFile(pam, Pam(3, 2, 4, kRgba)));
    const std::string png = dir / "p.png";
    // The PNG32: prefix asks for 8-bit RGBA output, so the half-transparent grey and clear black
    // survive as exact samples.
    ASSERT_EQ(RunCommand({kConvert, pam, "PNG32:" + png}).Status, 0);
    // Frame 0 red, frame 1 blue, both 2 x 1.
    const std::string gif = dir / "two.gif";
    ASSERT_EQ(RunShell(std::string(kConvert) + " -size 2x1 xc:red xc:blue " + ShellQuote(gif)).Status, 0);

    for (const Decoder decoder : {Decoder::ImageMagick, Decoder::Netpbm, Decoder::Pillow}) {
        SCOPED_TRACE(static_cast<int>(decoder));
        // A decoder whose tool is absent is skipped rather than failed; the others are still
        // checked.
        if (!MissingTool(decoder).empty()) continue;
        const auto rgba = Decode(decoder, png, {.Channels = 4});
        ASSERT_TRUE(rgba);
        EXPECT_EQ(rgba->Width, 3);
        EXPECT_EQ(rgba->Height, 2);
        EXPECT_EQ(rgba->Pixels, kRgba);
        // Without options the decoders are expected to return three channels. value_or turns a
        // failed decode into empty pixels, so the comparison fails instead of dereferencing an
        // empty optional.
        EXPECT_EQ(Decode(decoder, png).value_or(RawImage{}).Pixels, WithoutAlpha(kRgba));
        EXPECT_EQ(Decode(decoder, gif, {.Frame = 1}).value_or(RawImage{}).Pixels, (Bytes{0, 0, 255, 0, 0, 255}));
    }
    // Sixteen bits: each 8-bit sample v read as v x 257, most significant byte first.
    const auto wide = MagickDecode(png, {.Channels = 4, .Depth = 16});
    ASSERT_TRUE(wide);
    ASSERT_EQ(wide->SampleCount(), kRgba.size());
    // For example, grey 128 must read back as 32896 (0x8080).
    for (std::size_t i = 0; i < kRgba.size(); ++i) EXPECT_EQ(wide->Sample(i), kRgba[i] * 257) << i;
}

TEST(Decoders, NetpbmStreamsOfEveryKind) {
    struct Case {
        const char* Name;
        std::string Data;
        int Channels;
        std::optional<Bytes> Expected;
    };
    // Worked values: 0xA0 is bits 101 (black, white, black) and 0x40 is 010. Grey 7 gives 7 x 255
    // / 15 = 119. 0x8000 gives 127.5, rounded to 128, and 0x00FF gives 0.99, rounded to 1. A 2 x 2
    // colour image needs 12 bytes, so 11 must fail. Plain-text P3 is rejected.
    const Case cases[] = {
        // Set bits are black; rows are padded to whole bytes.
        {"bitmap", std::string("P4\n# comment\n3 2\n") + "\xA0" + "\x40", 3,
         Bytes{0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}},
        // Maximum 15 scaled to 255 with rounding; grey spread to three channels, alpha opaque.
        {"grey of 4 bits", std::string("P5 2 1 15\n") + "\x0F\x07", 4, Bytes{255, 255, 255, 255, 119, 119, 119, 255}},
        {"16-bit colour", std::string("P6 1 1 65535\n") + std::string("\xFF\xFF\x80\x00\x00\xFF", 6), 3, Bytes{255, 128, 1}},
        {"alpha dropped", Pam(1, 1, 4, {1, 2, 3, 4}), 3, Bytes{1, 2, 3}},
        {"cut short", std::string("P6 2 2 255\n") + std::string(11, 'x'), 3, std::nullopt},
        {"ascii", "P3 1 1 255\n1 2 3\n", 3, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto image = ParsePnm(c.Data, c.Channels);
        // Comparing has_value checks both directions: a stream that should fail must not decode,
        // and a good one must not be refused.
        EXPECT_EQ(image.has_value(), c.Expected.has_value()) << c.Name;
        if (image && c.Expected) {
            EXPECT_EQ(image->Pixels, *c.Expected) << c.Name;
        }
    }
}

TEST(Commands, StatusOutputsDirectoryAndTimeLimit) {
    const TempDir dir;
    // Standard input is empty, so cat prints nothing and only pwd's line reaches Out. The expected
    // path is made canonical so that a temporary directory reached through a symbolic link still
    // matches.
    const CommandResult r = RunShell("cat; pwd; echo oops >&2; exit 3", {.Directory = dir.Path()});
    EXPECT_EQ(r.Status, 3);
    EXPECT_EQ(r.Out, std::filesystem::canonical(dir.Path()).string() + "\n");  // standard input is empty
    EXPECT_EQ(r.Err, "oops\n");
    EXPECT_FALSE(r.TimedOut);

    // A program whose child keeps the output open is killed with the child at the limit.
    const CommandResult slow = RunShell("sleep 30 & sleep 30", {.Limit = std::chrono::seconds(1)});
    EXPECT_TRUE(slow.TimedOut);
    // A timed-out run reports status -1, the same value as a program that cannot be started.
    EXPECT_EQ(slow.Status, -1);

    EXPECT_EQ(RunCommand({"/nonexistent/program"}).Status, -1);
    // The arguments bypass the shell, so the quotes arrive literally.
    EXPECT_EQ(RunCommand({"printf", "%s", "it's a \"word\""}).Out, "it's a \"word\"");
    // ShellQuote keeps both the apostrophe and $HOME from being interpreted by the shell.
    EXPECT_EQ(CommandOutput("echo " + ShellQuote("it's $HOME")), "it's $HOME\n");
    EXPECT_THROW(RunChecked("exit 1"), std::runtime_error);
}

// The truncated copies come first and in increasing length, 0 to 7 bytes. Then come 50 same-length
// rounds, numbered from 0, in which the first Keep = 3 bytes are never edited.
TEST(DamagedCopies, PrefixesThenEditsAfterTheKeptBytesWithRepairOnEveryOtherRound) {
    const Bytes seed = {1, 2, 3, 4, 5, 6, 7, 8};
    std::size_t prefixes = 0;
    int rounds = 0, repaired = 0;
    ForEachCorruptedCopy({seed}, {.RngSeed = 5, .Rounds = 50, .MaxEdits = 2, .Keep = 3, .Repair = [](const Bytes& b) {
                                      Bytes mended = b;
                                      mended.back() = 0xEE;
                                      return mended;
                                  }},
                         [&](const DamagedCopy& copy) {
                             if (copy.Truncated) {
                                 EXPECT_EQ(copy.File.size(), prefixes++);
                                 EXPECT_TRUE(std::equal(copy.File.begin(), copy.File.end(), seed.begin()));
                                 return;
                             }
                             EXPECT_EQ(copy.Round, rounds++);
                             ASSERT_EQ(copy.File.size(), seed.size());
                             EXPECT_TRUE(std::equal(seed.begin(), seed.begin() + 3, copy.File.begin())) << copy.Describe();
                             if (copy.File.back() == 0xEE) ++repaired;
                         });
    EXPECT_EQ(prefixes, seed.size());
    EXPECT_EQ(rounds, 50);
    // The check is at least 25 rather than exactly 25, because a random edit can also leave 0xEE
    // in the last byte.
    EXPECT_GE(repaired, 25);
}

TEST(ByteWriter, BothByteOrdersAndPatches) {
    const Bytes bytes = ByteWriter()
                            .U8(0xAB)
                            .U16LE(0x1234)
                            .U16BE(0x1234)
                            .U32LE(0x01020304)
                            .U32BE(0x01020304)
                            .Text("ok")
                            .Fill(2, 9)
                            .PatchU32BE(0, 0xCAFEF00D)
                            .Data();
    // The patch overwrites the first four bytes (AB 34 12 12) with CA FE F0 0D. That leaves the
    // 0x34 from the big-endian U16 in place, followed by 04 03 02 01, then 01 02 03 04, then "ok"
    // and two 9s.
    EXPECT_EQ(bytes, (Bytes{0xCA, 0xFE, 0xF0, 0x0D, 0x34, 4, 3, 2, 1, 1, 2, 3, 4, 'o', 'k', 9, 9}));
}

} // namespace
} // namespace quorvix::test
