// The silent converter on Photoshop and Paint Shop Pro input: a file that holds no raster layer
// ends with one error line and writes nothing; damaged image data converts with one warning.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace quorvix {
namespace {

using test::Bytes;
using test::ByteWriter;

// Version 5 Paint Shop Pro file of 2 x 2 pixels, 24 bits, whose layer start block begins with a
// block that is not a layer.
Bytes PspWithoutLayer() {
    ByteWriter w;
    w.Text("Paint Shop Pro Image File\n\x1a").Fill(5).U16LE(5).U16LE(0);
    w.Text("~BK").U8(0).U16LE(0).U32LE(46).U32LE(46);  // general image attributes
    w.U32LE(2).U32LE(2).Fill(8).U8(0).U16LE(0).U16LE(24).U16LE(1).U32LE(0).U8(0).Fill(14);
    w.Text("~BK").U8(0).U16LE(3).U32LE(13);  // layer start
    w.Text("~BK").U8(0).U16LE(9).U32LE(3).Fill(3);
    return std::move(w).Data();
}

TEST(LayeredInput, PaintShopProFileWithoutLayerIsNoPicture) {
    const test::TempDir dir;
    const std::string in = dir.Write("empty.psp", PspWithoutLayer()), out = dir / "out.bmp";
    const test::CommandResult r = test::RunCommand({QUORVIX_HUSH, "-i", in, "-o", out});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "Error: The file holds no picture this program can read\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"empty.psp"});
}

TEST(LayeredInput, CutPhotoshopFileConvertsWithAWarning) {
    // Grey, 2 x 2, raw; the second row is missing.
    ByteWriter w;
    w.Text("8BPS").U16BE(1).Fill(6).U16BE(1).U32BE(2).U32BE(2).U16BE(8).U16BE(1);
    w.U32BE(0).U32BE(0).U32BE(0).U16BE(0).U8(0).U8(255);
    const test::TempDir dir;
    const std::string in = dir.Write("cut.psd", w.Data()), out = dir / "out.bmp";
    const test::CommandResult r = test::RunCommand({QUORVIX_HUSH, "-i", in, "-o", out});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "Warning: PSD or PDD data is damaged or incomplete; the part that could not be read is left blank.\n");
    const auto decoded = test::MagickDecode(out);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Pixels, (Bytes{0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
}

} // namespace
} // namespace quorvix
