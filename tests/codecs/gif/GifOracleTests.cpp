// Reading GIF files made by ImageMagick and comparing every frame with giflib's decoder, and
// the first frame drawn the way the converter draws it with ImageMagick's and giflib's pictures.
#include <gtest/gtest.h>

#include "GifTestSupport.h"
#include "platform/Canvas.h"

using namespace quorvix;
using namespace quorvix::test;

namespace {

struct MagickGif {
    const char* Name;
    const char* Arguments;  // ImageMagick arguments (for the shell) before the output file
    bool SingleOpaqueFrame;  // one frame covering the screen, no transparency
};

const MagickGif kCorpus[] = {
    {"noise", "-size 211x97 -seed 3 xc: +noise Random -colors 256", true},
    {"interlaced", "-size 37x29 gradient:red-blue -colors 32 -interlace GIF", true},
    {"two-colour", "-size 40x30 pattern:checkerboard -colors 2", true},
    {"transparent", "-size 13x9 xc:none -fill yellow -draw 'rectangle 2,2 8,6'", false},
    {"offset", "-size 8x6 plasma: -colors 7 -page 30x20+5+7", false},
    {"animated", "-delay 4 -size 20x15 xc:navy \\( -size 6x5 xc:yellow -repage +3+4 \\) "
                 "\\( -size 4x4 plasma: -colors 5 -repage +10+2 \\) -loop 0 -set comment frames",
     false},
    {"animated-transparent", "-size 17x11 xc:red -fill blue -draw 'rectangle 3,3 9,8' -delay 5 "
                             "\\( -size 17x11 xc:none -fill green -draw 'circle 8,5 8,2' \\) -dispose Background -loop 3",
     false},
};

// Made once per test run.
std::string MakeGif(const MagickGif& gif) {
    const std::string path = SharedTempDir() / (std::string("oracle-") + gif.Name + ".gif");
    if (!std::filesystem::exists(path)) RunChecked(std::string(kConvert) + " " + gif.Arguments + " " + ShellQuote(path));
    return path;
}

// The frame's indices in the order they are stored in the file (interlaced rows by pass).
Bytes StoredOrder(const TGIFSubImage& frame) {
    if (!frame.Interlaced()) return frame.PixelData;
    Bytes stored;
    const auto width = static_cast<std::ptrdiff_t>(frame.Width());
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < frame.Height(); y += step)
            stored.insert(stored.end(), frame.PixelData.begin() + y * width, frame.PixelData.begin() + (y + 1) * width);
    return stored;
}

// The image drawn as the converter draws it: onto a white 24-bit surface of the screen size.
Bytes DrawnRGB(TGIFImage& image) {
    TBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(image.Width(), image.Height());
    target.Canvas().Draw(0, 0, image);
    Bytes rgb;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.Width()) * 3);
    for (int y = 0; y < image.Height(); ++y) {
        target.ReadRowBGR(y, 0, image.Width(), row.data());
        for (int x = 0; x < image.Width(); ++x) rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    }
    return rgb;
}

} // namespace

TEST(GifOracle, EveryFrameDecodesAsGiflibDecodesIt) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kGiftext);
    for (const MagickGif& gif : kCorpus) {
        SCOPED_TRACE(gif.Name);
        const std::string path = MakeGif(gif);
        TGIFImage image;
        std::vector<std::string> warnings;
        image.OnWarning = [&](TGIFImage&, TGIFSeverity, const std::string& m) { warnings.push_back(m); };
        image.LoadFromFile(path);
        EXPECT_TRUE(warnings.empty());
        Bytes ours;
        for (const auto& frame : image.Frames) {
            const Bytes stored = StoredOrder(*frame);
            ours.insert(ours.end(), stored.begin(), stored.end());
        }
        EXPECT_EQ(ours, GiflibIndices(path));
    }
}

TEST(GifOracle, FirstFrameOnWhiteMatchesImageMagickAndGiflib) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kGif2rgb);
    for (const MagickGif& gif : kCorpus) {
        SCOPED_TRACE(gif.Name);
        const std::string path = MakeGif(gif);
        TGIFImage image;
        image.LoadFromFile(path);
        const Bytes drawn = DrawnRGB(image);
        EXPECT_EQ(drawn, MagickDecode(path, {.Extra = "-background white -flatten"}).value_or(RawImage{}).Pixels);
        if (gif.SingleOpaqueFrame) {
            EXPECT_EQ(drawn, AsBytes(RunChecked(std::string(kGif2rgb) + " -1 " + ShellQuote(path))));
        }
    }
}
