// The built QuorvixHush converting Autodesk, Dr. Halo, Alias/Wavefront and Photo-CD files: the
// colours reach the output, damaged files convert with one warning, and files whose reader loads
// nothing end with one error line, exit status 1 and no output.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "tests/formats/HandMadeFixtures.h"

namespace quorvix::test {
namespace {

struct RunCase {
    const char* Name;
    std::vector<std::pair<std::string, Bytes>> Files;  // written into the working directory
    std::string Input;
    int Status;
    std::string Err;
    // Checks the written BMP; null when no output may exist.
    std::function<void(const TBitmap&)> CheckOutput;
};

Bytes CelFixture() {
    Bytes palette(768);
    palette[3 * 7] = 63;       // entry 7: red
    palette[3 * 9 + 2] = 16;   // entry 9: dark blue
    return MakeCel({.Width = 3, .Height = 2, .Palette = palette, .Pixels = {7, 9, 7, 9, 9, 9}});
}

RlaFile RlaFixture(const std::string& channelType) {
    RlaFile f{.Right = 1, .Bottom = 0, .Top = 1, .ChannelType = channelType};
    f.Rows = {{RlaLiteral({10, 20}), RlaLiteral({30, 40}), RlaLiteral({50, 60})},
              {RlaLiteral({200, 210}), RlaLiteral({220, 230}), RlaLiteral({240, 250})}};
    return f;
}

Bytes PcdFixture(std::uint8_t rotation, bool signed_ = true) {
    // Luma 120 on the left half, 40 on the right; neutral chroma: grey levels.
    Bytes luma;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 768; ++x) luma.push_back(x < 384 ? 120 : 40);
    Bytes file = MakePcd(768, 512, luma, Bytes(384 * 256, 156), Bytes(384 * 256, 137), rotation);
    if (!signed_) file[2048] = 'X';
    return file;
}

TEST(AutodeskHaloRlaPcdRun, ConvertsEachFormat) {
    const std::string noPicture = "Error: The file holds no picture this program can read\n";
    const RunCase cases[] = {
        {"Autodesk cel", {{"in.cel", CelFixture()}}, "in.cel", 0, "",
         [](const TBitmap& out) {
             EXPECT_EQ(out.Pixel(0, 0), RGB(252, 0, 0));
             EXPECT_EQ(out.Pixel(1, 1), RGB(0, 0, 64));
         }},
        {"Autodesk picture with a wrong magic", {{"in.pic", MakeCel({.Magic = 0x1234})}}, "in.pic", 1,
         "Error: Cannot load image. Invalid or unexpected Autodesk image format.\n", nullptr},
        {"Dr. Halo with its palette file",
         {{"in.cut", MakeCut(2, 1, {{0x01, 0, 0x81, 1, 0x00}})}, {"in.pal", MakeHaloPalette({{255, 0, 0}, {0, 0, 255}})}},
         "in.cut", 0, "",
         [](const TBitmap& out) {
             EXPECT_EQ(out.Pixel(0, 0), clRed);
             EXPECT_EQ(out.Pixel(1, 0), clBlue);
         }},
        {"Dr. Halo cut short", {{"in.cut", MakeCut(2, 2, {{0x82, 100, 0x00}})}}, "in.cut", 0,
         "Warning: Dr. Halo data is damaged or incomplete; the part that could not be read is left blank.\n",
         [](const TBitmap& out) { EXPECT_EQ(out.Pixel(1, 0), RGB(100, 100, 100)); }},
        {"Alias/Wavefront", {{"in.rla", MakeRla(RlaFixture("rgb"))}}, "in.rla", 0, "",
         [](const TBitmap& out) {
             EXPECT_EQ(out.Pixel(0, 1), RGB(10, 30, 50));  // first stored row at the bottom
             EXPECT_EQ(out.Pixel(1, 0), RGB(210, 230, 250));
         }},
        {"Alias/Wavefront xyz", {{"in.rpf", MakeRla(RlaFixture("xyz"))}}, "in.rpf", 1, noPicture, nullptr},
        {"Photo-CD turned a quarter", {{"in.pcd", PcdFixture(1)}}, "in.pcd", 0, "",
         [](const TBitmap& out) {
             ASSERT_EQ(out.Width(), 512);
             ASSERT_EQ(out.Height(), 768);
             EXPECT_EQ(out.Pixel(10, 700), RGB(120, 120, 120));  // the left half, now at the bottom
             EXPECT_EQ(out.Pixel(500, 10), RGB(40, 40, 40));
         }},
        {"Photo-CD without signatures", {{"in.pcd", PcdFixture(0, false)}}, "in.pcd", 1, noPicture, nullptr},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir work;
        for (const auto& [name, bytes] : c.Files) work.Write(name, bytes);
        const CommandResult r =
            RunCommand({QUORVIX_HUSH, "-i", c.Input, "-o", "./out.bmp"}, {.Directory = work.Path()});
        EXPECT_EQ(r.Status, c.Status) << r.Err;
        EXPECT_EQ(r.Err, c.Err);
        EXPECT_EQ(r.Out, "");
        const bool written = FileExists(work / "out.bmp");
        EXPECT_EQ(written, c.CheckOutput != nullptr);
        if (written && c.CheckOutput) {
            TBitmap out;
            out.LoadFromFile(work / "out.bmp");
            c.CheckOutput(out);
        }
    }
}

} // namespace
} // namespace quorvix::test
