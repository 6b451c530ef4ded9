// OptimizeImage: small multi-frame images built in memory, optimized with one option bit, saved,
// and read back by giflib's giftext (blocks, tables) and its raw pixel dump.
#include <gtest/gtest.h>

#include <functional>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "GifTestSupport.h"
#include "codecs/gif/GifOptimize.h"

namespace quorvix::test {
namespace {

// giftext -c as one line per item: "screen WxH", "global|local [sorted] rrggbb...",
// "gce disposal=D delay=N [transparent=I]", "ext CODE" for other extensions, "image L,T WxH".
std::vector<std::string> Summary(const std::string& text) {
    // Turns giftext -c output into the short item list above, so results can be compared as
    // strings.
    std::vector<std::string> out;
    // The control fields arrive on separate lines. They are emitted as one "gce" item only when
    // the next image or extension header appears, or at the end.
    std::string gce[4];  // disposal, delay, transparency on, index
    auto flushGce = [&] {
        if (gce[0].empty()) return;
        out.push_back("gce disposal=" + gce[0] + " delay=" + gce[1] + (gce[2] == "yes" ? " transparent=" + gce[3] : ""));
        for (auto& g : gce) g.clear();
    };
    // The text after "name: " on a field line.
    auto field = [](const std::string& line, const char* name, std::string& value) {
        // Finds "name: " anywhere in the line and stores the rest of the line in value.
        const std::size_t at = line.find(std::string(name) + ": ");
        if (at == std::string::npos) return false;
        value = line.substr(at + std::strlen(name) + 2);
        return true;
    };
    std::istringstream lines(text);
    std::string line;
    int a = 0, b = 0, c = 0, d = 0;
    while (std::getline(lines, line)) {
        const char* l = line.c_str();
        // sscanf starts at the found text, so any prefix is ignored; both numbers must parse.
        if (const char* p = std::strstr(l, "Screen Size - Width = "); p && std::sscanf(p, "Screen Size - Width = %d, Height = %d", &a, &b) == 2) {
            out.push_back("screen " + std::to_string(a) + "x" + std::to_string(b));
        } else if (const char* q = std::strstr(l, "Image Size - Left = "); q && std::sscanf(q, "Image Size - Left = %d, Top = %d, Width = %d, Height = %d", &a, &b, &c, &d) == 4) {
            flushGce();
            out.push_back("image " + std::to_string(a) + "," + std::to_string(b) + " " + std::to_string(c) + "x" + std::to_string(d));
        } else if (const char* e = std::strstr(l, "Ext Code = "); e && std::sscanf(e, "Ext Code = %d", &a) == 1) {
            flushGce();
            // Code 249 is the graphic control extension, already summed up as a gce item, so only
            // other codes get an "ext" item.
            if (a != 249) out.push_back("ext " + std::to_string(a));
        } else if (field(line, "Disposal Mode", gce[0]) || field(line, "DelayTime", gce[1]) ||
                   field(line, "Transparency on", gce[2]) || field(line, "Transparent Index", gce[3])) {
        } else if (line.find("Global Color Map:") != std::string::npos) {
            out.push_back("global");
        } else if (line.find("Image Has Color Map") != std::string::npos) {
            out.push_back("local");
        } else if (line.find("Sort Flag: on") != std::string::npos && !out.empty()) {
            out.back() += " sorted";
        } else {
            // Colour map entries: "  0: ffh 00h 00h     1: ..."
            unsigned index = 0, red = 0, green = 0, blue = 0;
            int used = 0;
            // %n records how many characters one entry used, so p steps along the line entry by
            // entry. Entries are appended only once some item exists.
            for (const char* p = l; !out.empty() && std::sscanf(p, " %u: %xh %xh %xh%n", &index, &red, &green, &blue, &used) == 4; p += used) {
                char hex[8];
                // Each entry becomes six lower-case hex digits, red first.
                std::snprintf(hex, sizeof hex, "%02x%02x%02x", red, green, blue);
                out.back() += std::string(" ") + hex;
            }
        }
    }
    // A control extension that no image follows is still reported.
    flushGce();
    return out;
}

// TColor keeps red in its low byte, so kRed is 0x0000FF while kGlobal writes it as ff0000.
constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;
const char* const kGlobal = "global ff0000 00ff00 0000ff ffffff";

// The image's screen, and a global table of red, green, blue, white.
void Screen(TGIFImage& image, int width, int height) {
    image.FileHeader.ScreenDescriptor.ScreenWidth = static_cast<std::uint16_t>(width);
    image.FileHeader.ScreenDescriptor.ScreenHeight = static_cast<std::uint16_t>(height);
    // Global indices: 0 red, 1 green, 2 blue, 3 white.
    for (TColor c : {kRed, kGreen, kBlue, kWhite}) image.FileHeader.GlobalColors.AddColor(c);
}

TGIFSubImage& Frame(TGIFImage& image, int left, int top, int width, int height, const Bytes& pixels) {
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetLeft(left);
    frame->SetTop(top);
    frame->SetWidth(width);
    frame->SetHeight(height);
    frame->PixelData = pixels;
    // The reference is taken before the unique_ptr is moved, so it names the frame the image
    // receives.
    TGIFSubImage& added = *frame;
    image.AddFrame(std::move(frame));
    return added;
}

// A negative transparent leaves transparency off.
void Control(TGIFSubImage& frame, int disposal, int delay, int transparent = -1) {
    auto control = std::make_unique<TGIFGraphicControlExtension>(frame);
    control->SetDisposal(disposal);
    control->SetDelay(delay);
    if (transparent >= 0) {
        control->SetTransparent(true);
        control->SetTransparentColorIndex(transparent);
    }
    frame.FrameExtensions.Add(std::move(control));
}

struct OptimizeCase {
    const char* Name;
    std::function<void(TGIFImage&)> Build;
    unsigned Options;
    std::vector<std::string> Expected;  // Summary of giftext -c
    Bytes Pixels;                       // every image's indices, as giftext -r dumps them
};

TEST(GifOptimize, EachOptionAsGiflibReadsTheResult) {
    REQUIRE_TOOL("/usr/bin/giftext");
    const OptimizeCase cases[] = {
        {"global table reordered by use, unused entry dropped",
         [](TGIFImage& image) {
             Screen(image, 2, 2);
             // Blue (2) is used five times, white (3) twice, red (0) once and green (1) never. The
             // table becomes blue, white, red plus one zero entry, and indices 2, 3, 0 become 0,
             // 1, 2.
             Frame(image, 0, 0, 2, 2, {2, 2, 2, 0});
             Frame(image, 0, 0, 2, 2, {2, 3, 3, 2});
         },
         ooColorMap,
         {"screen 2x2", "global sorted 0000ff ffffff ff0000 000000", "image 0,0 2x2", "image 0,0 2x2"},
         {0, 0, 0, 2, 0, 1, 1, 0}},
        {"local table reordered by use",
         [](TGIFImage& image) {
             // Only blue (twice) and red are used, so the local table shrinks to those two and the
             // pixels become 0, 0, 1. The screen size comes from the frame.
             TGIFSubImage& frame = Frame(image, 0, 0, 3, 1, {2, 2, 0});
             for (TColor c : {kRed, kGreen, kBlue}) frame.LocalColors.AddColor(c);
         },
         // giflib does not report the sort flag of a local table.
         ooColorMap, {"screen 3x1", "image 0,0 3x1", "local 0000ff ff0000"}, {0, 0, 1}},
        {"cleanup: unused transparency, covered disposal, needless extensions, empty frame",
         [](TGIFImage& image) {
             Screen(image, 2, 1);
             // The comment, the second loop extension and the empty third frame go. The second
             // control extension goes too: no pixel uses index 3, and its disposal and delay are
             // 0. The first frame's disposal 2 becomes 0 because the second frame covers it fully.
             TGIFSubImage& first = Frame(image, 0, 0, 2, 1, {0, 1});
             auto comment = std::make_unique<TGIFCommentExtension>(first);
             comment->Comment = {"made by hand"};
             first.FrameExtensions.Add(std::move(comment));
             first.FrameExtensions.Add(std::make_unique<TGIFAppExtNSLoop>(first));
             Control(first, 2, 10);
             TGIFSubImage& second = Frame(image, 0, 0, 2, 1, {2, 2});
             Control(second, 0, 0, 3);
             second.FrameExtensions.Add(std::make_unique<TGIFAppExtNSLoop>(second));
             image.AddFrame(std::make_unique<TGIFSubImage>(&image));
         },
         ooCleanup,
         {"screen 2x1", kGlobal, "ext 255", "gce disposal=0 delay=10", "image 0,0 2x1", "image 0,0 2x1"},
         {0, 1, 2, 2}},
        {"cleanup keeps a disposal the next frame does not cover",
         [](TGIFImage& image) {
             Screen(image, 4, 1);
             Control(Frame(image, 0, 0, 4, 1, {0, 1, 2, 3}), 2, 5);
             // The 2 x 1 frame leaves x 2-3 showing, so clearing them still matters.
             Frame(image, 0, 0, 2, 1, {0, 0});
         },
         ooCleanup, {"screen 4x1", kGlobal, "gce disposal=2 delay=5", "image 0,0 4x1", "image 0,0 2x1"},
         {0, 1, 2, 3, 0, 0}},
        {"merge with the frame on screen, past a frame restored to the previous state",
         [](TGIFImage& image) {
             Screen(image, 4, 1);
             Frame(image, 0, 0, 4, 1, {0, 1, 2, 3});
             // Frame 2 is restored, so frame 3 is compared with 0, 1, 2, 3. Its x 0 and x 2 are
             // unchanged and become transparent index 1, giving 1, 0, 1, 2. Frame 2 likewise turns
             // its unchanged x 3 into transparent index 0.
             Control(Frame(image, 0, 0, 4, 1, {3, 3, 3, 3}), 3, 0);
             Frame(image, 0, 0, 4, 1, {0, 0, 2, 2});
         },
         ooMerge,
         {"screen 4x1", kGlobal, "image 0,0 4x1", "gce disposal=3 delay=0 transparent=0", "image 0,0 4x1",
          "gce disposal=0 delay=0 transparent=1", "image 0,0 4x1"},
         {0, 1, 2, 3, 3, 3, 3, 0, 1, 0, 1, 2}},
        {"no merge with a frame cleared to the background",
         [](TGIFImage& image) {
             Screen(image, 4, 1);
             // Disposal 2 clears frame 1's area, so frame 2 cannot build on what lay beneath it.
             Control(Frame(image, 0, 0, 4, 1, {0, 1, 2, 3}), 2, 0);
             Frame(image, 0, 0, 4, 1, {0, 0, 2, 2});
         },
         ooMerge, {"screen 4x1", kGlobal, "gce disposal=2 delay=0", "image 0,0 4x1", "image 0,0 4x1"},
         {0, 1, 2, 3, 0, 0, 2, 2}},
        {"crop to the visible pixels; an invisible frame gives its delay to the one before",
         [](TGIFImage& image) {
             Screen(image, 4, 2);
             Frame(image, 0, 0, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0});
             // Through its transparent index 3, frame 2 shows only (1,1) = 0 and (2,1) = 1, so it
             // is cut to 2 x 1 at (1,1). Frame 3 is wholly transparent, so it is removed and its
             // 30 is added to the 20 before it.
             Control(Frame(image, 0, 0, 4, 2, {3, 3, 3, 3, 3, 0, 1, 3}), 1, 20, 3);
             Control(Frame(image, 0, 0, 4, 2, Bytes(8, 3)), 1, 30, 3);
         },
         ooCrop, {"screen 4x2", kGlobal, "image 0,0 4x2", "gce disposal=1 delay=50 transparent=3", "image 1,1 2x1"},
         {0, 1, 2, 3, 3, 2, 1, 0, 0, 1}},
        {"no crop of a frame cleared to the background",
         [](TGIFImage& image) {
             Screen(image, 4, 2);
             Frame(image, 0, 0, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0});
             // Disposal 2 clears the whole frame area afterwards, so cropping it would change what
             // gets cleared.
             Control(Frame(image, 0, 0, 4, 2, {3, 3, 3, 3, 3, 0, 1, 3}), 2, 20, 3);
         },
         ooCrop, {"screen 4x2", kGlobal, "image 0,0 4x2", "gce disposal=2 delay=20 transparent=3", "image 0,0 4x2"},
         {0, 1, 2, 3, 3, 2, 1, 0, 3, 3, 3, 3, 3, 0, 1, 3}},
    };
    for (const OptimizeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TGIFImage image;
        c.Build(image);
        // Each case applies its option set, saves, and has giflib read the file back, both as a
        // block summary and as raw indices.
        image.OptimizeImage(c.Options);
        const std::string path = SharedTempDir().Write("optimized.gif", SaveToBytes(image));
        EXPECT_EQ(Summary(RunChecked("/usr/bin/giftext -c '" + path + "'")), c.Expected);
        EXPECT_EQ(GiflibIndices(path), c.Pixels);
    }
}

// What the animation shows, frame after frame as ImageMagick composes it, is the same before and
// after every pass but colour reduction.
TEST(GifOptimize, AnimationShowsTheSameFrames) {
    REQUIRE_TOOL("/usr/bin/convert");
    TGIFImage image;
    Screen(image, 6, 4);
    // 24 indices below 4, filling the 6 x 4 screen.
    const Bytes first = RandomIndices(24, 4, 11);
    Control(Frame(image, 0, 0, 6, 4, first), 1, 10);
    // Mostly what lies below it, with two changed pixels.
    Bytes patch(8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) patch[y * 4 + x] = first[(y + 1) * 6 + x + 1];
    patch[1] = static_cast<std::uint8_t>((patch[1] + 1) % 4);
    patch[6] = static_cast<std::uint8_t>((patch[6] + 2) % 4);
    Control(Frame(image, 1, 1, 4, 2, patch), 3, 10);
    Control(Frame(image, 0, 0, 6, 4, RandomIndices(24, 4, 12)), 2, 10, 3);
    Control(Frame(image, 2, 1, 3, 3, RandomIndices(9, 3, 13)), 0, 10);
    auto shown = [](TGIFImage& gif) {
        const std::string path = SharedTempDir().Write("animation.gif", SaveToBytes(gif));
        // -coalesce makes ImageMagick output each frame as it looks on the full screen, as 4 RGBA
        // bytes per pixel.
        return AsBytes(RunChecked("/usr/bin/convert '" + path + "' -coalesce -depth 8 rgba:-"));
    };
    const Bytes before = shown(image);
    // 4 frames of 6 x 4 pixels at 4 bytes each.
    ASSERT_EQ(before.size(), 4u * 6 * 4 * 4);
    image.OptimizeImage(ooCrop | ooMerge | ooCleanup | ooColorMap);
    ASSERT_EQ(image.Frames.Count(), 4);
    EXPECT_EQ(image.Frames[1].BoundsRect(), Rect(2, 1, 4, 3));  // merged, then cropped to the two changes
    EXPECT_EQ(shown(image), before);
}

TEST(GifOptimize, ReductionNeedingAPaletteIsRefusedBeforeAnyChange) {
    TGIFImage image;
    Screen(image, 2, 1);
    Frame(image, 0, 0, 2, 1, {1, 1});
    image.ReductionMethod = ReduceCustomPalette;
    try {
        // The refusal comes before any pass runs. The global table keeps all four entries,
        // although only green is used and the colour map pass would drop the other three.
        image.OptimizeImage(ooAll);
        ADD_FAILURE() << "no error";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Invalid reduction method");
    }
    EXPECT_EQ(image.FileHeader.GlobalColors.Count(), 4);  // not reordered
    // With web-safe reduction, the same image optimizes without error.
    image.ReductionMethod = ReduceWebSafe;
    EXPECT_NO_THROW(image.OptimizeImage(ooReduceColors));
}

} // namespace
} // namespace quorvix::test
