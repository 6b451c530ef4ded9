// Byte layout of written GIF files: header, version, packed bytes, colour tables, extensions.
#include <gtest/gtest.h>

#include "GifTestSupport.h"

using namespace quorvix;
using namespace quorvix::test;

namespace {

// Builds a frame of the given size whose local table holds RGB(i, 0, 0) for each i below colors,
// so entry i has red component i. The frame names image as its owner but is not put in its frame
// list, so callers add it with AddFrame.
std::unique_ptr<TGIFSubImage> FrameWithColors(TGIFImage& image, int colors, int width, int height) {
    auto frame = std::make_unique<TGIFSubImage>(&image);
    for (int i = 0; i < colors; ++i) frame->LocalColors.AddColor(RGB(static_cast<std::uint8_t>(i), 0, 0));
    frame->SetWidth(width);
    frame->SetHeight(height);
    return frame;
}

// Copies count bytes starting at from; every caller picks offsets that lie inside b.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t count) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

} // namespace

TEST(GifFileLayout, OnePixelFrameIsWrittenByteForByte) {
    // A 1-bit surface of one white pixel: 2-entry local table, code size 2, codes clear,
    // pixel, end at 3 bits in one 2-byte sub-block.
    auto bitmap = MakeBitmap(1, 1, pf1bit, [](int, int) { return clWhite; });
    TGIFImage image;
    image.Assign(*bitmap);
    // With code size 2, clear is 4 and end is 5. Codes 4, 1 (white's index) and 5 are packed 3
    // bits each, least significant bit first: bits 0-2 hold 100, 3-5 hold 001 and 6-8 hold 101.
    // That gives 4 + 8 + 64 = 0x4C and one leftover bit, 0x01. Descriptor byte 0x80 is the
    // local-table flag with size field 0, so the table has 2^(0+1) = 2 entries.
    const Bytes expected = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0x00, 0, 0,
                            0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80,
                            0, 0, 0, 255, 255, 255,
                            2, 2, 0x4C, 0x01, 0,
                            0x3B};
    EXPECT_EQ(SaveToBytes(image), expected);
}

TEST(GifFileLayout, TrueColourBitmapWithDefaultsBecomesWebSafeFrame) {
    auto bitmap = MakeBitmap(10, 10, pf24bit, [](int x, int y) { return RGB(x * 25, y * 25, 128); });
    TGIFImage image;
    image.Assign(*bitmap);
    ASSERT_EQ(image.Frames.Count(), 1);
    const TGIFSubImage& frame = image.Frames[0];
    EXPECT_EQ(frame.Left(), 0);
    EXPECT_EQ(frame.Top(), 0);
    EXPECT_EQ(frame.Width(), 10);
    EXPECT_EQ(frame.Height(), 10);
    EXPECT_EQ(frame.FrameExtensions.Count(), 0);
    EXPECT_EQ(image.Width(), 10);
    EXPECT_EQ(image.Height(), 10);
    // The default reduction fills the first 216 entries with the web-safe colours and leaves the
    // other 40 as zero entries.
    ASSERT_EQ(frame.LocalColors.Count(), 256);
    const TPalette& web = WebSafePalette();
    for (int i = 0; i < 216; ++i)
        EXPECT_EQ(frame.LocalColors[i], (TGIFColor{web[i].peRed, web[i].peGreen, web[i].peBlue})) << i;
    for (int i = 216; i < 256; ++i) EXPECT_EQ(frame.LocalColors[i], TGIFColor{}) << i;

    const Bytes file = SaveToBytes(image);
    // 0x77 holds 7 in both the resolution and size fields, with the global-table flag clear.
    const Bytes head = {'G', 'I', 'F', '8', '7', 'a', 10, 0, 10, 0, 0x77, 0, 0};
    EXPECT_EQ(Slice(file, 0, 13), head);
    // 0x87 is the local-table flag with size 7, so the table has 2^8 = 256 entries and runs from
    // byte 23 for 768 bytes.
    const Bytes descriptor = {0x2C, 0, 0, 0, 0, 10, 0, 10, 0, 0x87};
    EXPECT_EQ(Slice(file, 13, 10), descriptor);
    EXPECT_EQ(file[23 + 3 * 180], 255);  // entry 180 is pure red
    EXPECT_EQ(file[23 + 768], 8);        // LZW code size
    EXPECT_EQ(file.back(), 0x3B);
}

TEST(GifFileLayout, VersionFollowsTheFramesNeeds) {
    TGIFImage image;
    // Saving an image with no frames fails. The inner catch checks the message and rethrows, so
    // EXPECT_THROW still sees GIFException.
    EXPECT_THROW(
        {
            try {
                TMemoryStream stream;
                image.SaveToStream(stream);
            } catch (const GIFException& e) {
                EXPECT_STREQ(e.what(), "Unsupported GIF version");
                throw;
            }
        },
        GIFException);

    // A plain frame needs only GIF87a. A graphic control extension raises the version to GIF89a,
    // and so does a sorted local table.
    image.AddFrame(FrameWithColors(image, 256, 2, 2));
    EXPECT_EQ(AsText(Slice(SaveToBytes(image), 0, 6)), "GIF87a");
    image.Frames[0].FrameExtensions.Add(std::make_unique<TGIFGraphicControlExtension>(image.Frames[0]));
    EXPECT_EQ(AsText(Slice(SaveToBytes(image), 0, 6)), "GIF89a");

    TGIFImage sorted;
    sorted.AddFrame(FrameWithColors(sorted, 4, 2, 2));
    sorted.Frames[0].LocalColors.SetSorted(true);
    EXPECT_EQ(AsText(Slice(SaveToBytes(sorted), 0, 6)), "GIF89a");
}

TEST(GifFileLayout, ColourTablesArePaddedToAPowerOfTwo) {
    TGIFImage image;
    image.AddFrame(FrameWithColors(image, 3, 1, 1));
    const Bytes file = SaveToBytes(image);
    // Screen packed byte: no global table, resolution 1, size 1.
    EXPECT_EQ(file[10], 0x11);
    // 0x81 is the local-table flag with size field 1, so the table has 2^(1+1) = 4 entries. The
    // three colours (0,0,0), (1,0,0) and (2,0,0) are padded with one zero entry.
    EXPECT_EQ(file[13 + 9], 0x81);
    const Bytes table = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0};
    EXPECT_EQ(Slice(file, 23, 12), table);
    EXPECT_EQ(file[35], 2);  // code size after the 4-entry table
}

TEST(GifFileLayout, PackedBytesAreRecomputed) {
    // Global table of 2 entries (sorted), a frame with a 16-entry local table, another that
    // uses the global table and asks for interlacing.
    TGIFImage image;
    image.FileHeader.GlobalColors.AddColor(clBlack);
    image.FileHeader.GlobalColors.AddColor(clWhite);
    image.FileHeader.GlobalColors.SetSorted(true);
    auto local = FrameWithColors(image, 16, 2, 2);
    // Frame 0 has a local table. Its descriptor is expected as 0x83 (local flag, 16 entries) with
    // 0x40 gone, and Interlaced() also reads false after the save.
    local->Descriptor.PackedFields = 0x40;  // interlaced, as read: written without
    image.AddFrame(std::move(local));
    auto global = FrameWithColors(image, 0, 2, 2);
    // This frame has no local table, so 0xFF ends as 0x58: the local-table flag 0x80, the sort
    // flag 0x20 and the size bits 0x07 are cleared, while 0x40 and 0x18 stay.
    global->Descriptor.PackedFields = 0xFF;
    image.AddFrame(std::move(global));
    const Bytes file = SaveToBytes(image);
    // Resolution from the largest table (16 entries); the size field is the global table's.
    EXPECT_EQ(file[10], 0x88 | 0x30 | 0x00);
    // Global table: 2 entries, then the first descriptor.
    const std::size_t first = 13 + 6;
    EXPECT_EQ(file[first], 0x2C);
    EXPECT_EQ(file[first + 9], 0x83);
    EXPECT_EQ(image.Frames[0].Interlaced(), false);
    EXPECT_EQ(image.Frames[1].Descriptor.PackedFields, 0x58);
}

TEST(GifFileLayout, EmptyFrameWritesHeaderAndTrailerOnly) {
    TBitmap empty;
    TGIFImage image;
    // A default TBitmap gives a 0 x 0 frame. The frame is listed but writes no descriptor or data,
    // so only the 13-byte header and the trailer remain.
    image.Assign(empty);
    ASSERT_EQ(image.Frames.Count(), 1);
    const Bytes expected = {'G', 'I', 'F', '8', '7', 'a', 0, 0, 0, 0, 0x77, 0, 0, 0x3B};
    EXPECT_EQ(SaveToBytes(image), expected);
}

TEST(GifFileLayout, ExtensionsAreWrittenInFrameOrder) {
    TGIFImage image;
    image.AddFrame(FrameWithColors(image, 2, 1, 1));
    TGIFSubImage& frame = image.Frames[0];
    auto control = std::make_unique<TGIFGraphicControlExtension>(frame);
    control->SetDisposal(2);
    control->SetDelay(0x1234);
    control->SetTransparent(true);
    control->SetTransparentColorIndex(1);
    frame.FrameExtensions.Add(std::move(control));
    auto comment = std::make_unique<TGIFCommentExtension>(frame);
    comment->Comment = {std::string(300, 'x'), "", "ab"};
    frame.FrameExtensions.Add(std::move(comment));
    auto loop = std::make_unique<TGIFAppExtNSLoop>(frame);
    loop->Loops = 3;
    frame.FrameExtensions.Add(std::move(loop));
    // Adding a graphic control extension sets IsTransparent and ControlExtension at once, with no
    // save needed in between.
    EXPECT_TRUE(frame.IsTransparent);
    EXPECT_EQ(frame.ControlExtension, frame.FrameExtensions.Item(0));

    const Bytes file = SaveToBytes(image);
    // With no global table, the extensions start right after the 13-byte header, in the order they
    // were added.
    std::size_t at = 13;
    // 0x09 is disposal 2 shifted into bits 2-4 (0x08) plus the transparency flag 0x01. The delay
    // 0x1234 is stored low byte first.
    const Bytes gce = {0x21, 0xF9, 4, 0x09, 0x34, 0x12, 1, 0};
    EXPECT_EQ(Slice(file, at, 8), gce);
    at += 8;
    // Each comment line is cut into sub-blocks of at most 255 bytes. The 300 x's become 255 + 45,
    // the empty line adds no block, and "ab" gets its own 2-byte block before the 0 terminator.
    EXPECT_EQ(Slice(file, at, 3), (Bytes{0x21, 0xFE, 255}));
    at += 3 + 255;
    EXPECT_EQ(file[at], 45);
    at += 1 + 45;
    EXPECT_EQ(Slice(file, at, 4), (Bytes{2, 'a', 'b', 0}));
    at += 4;
    // The identifier block is 11 bytes, followed by a 3-byte sub-block: 1, then the loop count 3
    // as a little-endian 16-bit value.
    const Bytes netscape = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 3, 0, 0};
    EXPECT_EQ(Slice(file, at, netscape.size()), netscape);
    at += netscape.size();
    EXPECT_EQ(file[at], 0x2C);

    // The checks below run giflib's giftext on the same bytes to confirm it decodes each block.
    REQUIRE_TOOL(kGiftext);
    const std::string path = SharedTempDir().Write("extensions.gif", file);
    const std::string text = RunChecked(std::string(kGiftext) + " -e " + ShellQuote(path));
    EXPECT_NE(text.find("Disposal Mode: 2"), std::string::npos) << text;
    EXPECT_NE(text.find("Transparent Index: 1"), std::string::npos) << text;
    EXPECT_NE(text.find("comment"), std::string::npos) << text;
    EXPECT_NE(text.find("application block"), std::string::npos) << text;
}

TEST(GifFileLayout, ControlExtensionRejectsIndexOutsideTable) {
    TGIFImage image;
    std::vector<std::string> warnings;
    image.OnWarning = [&](TGIFImage&, TGIFSeverity, const std::string& m) { warnings.push_back(m); };
    image.AddFrame(FrameWithColors(image, 4, 1, 1));
    // The control is built on the frame but not added to it. Index 4 lies outside the 4-entry
    // table (0-3), so it is refused, 0 is kept, and the message goes through OnWarning.
    TGIFGraphicControlExtension control(image.Frames[0]);
    control.SetTransparentColorIndex(4);
    EXPECT_EQ(control.TransparentColorIndex(), 0);
    EXPECT_EQ(warnings, std::vector<std::string>{"Invalid color index"});
}

TEST(GifFileLayout, ColorMapOperations) {
    TGIFImage image;
    TGIFGlobalColorMap& map = image.FileHeader.GlobalColors;
    // AddColor always appends, even a duplicate, so red sits at both 0 and 2. Three entries
    // already report a capacity of 16.
    EXPECT_EQ(map.AddColor(clRed), 0);
    EXPECT_EQ(map.AddColor(clBlue), 1);
    EXPECT_EQ(map.AddColor(clRed), 2);
    EXPECT_EQ(map.Capacity(), 16);
    EXPECT_EQ(map.FindColor(clRed), 2);  // unsorted: last match wins
    map.SetSorted(true);
    EXPECT_EQ(map.FindColor(clRed), 0);  // sorted: first match wins
    EXPECT_EQ(map.AddColorOnce(clBlue), 1);
    EXPECT_EQ(map.FindColor(static_cast<TColor>(0xFF000000u | clBlue)), 1);  // high byte ignored
    // Removing index 0 shifts the later entries down, leaving blue then red, so index 5 is out of
    // range.
    map.RemoveColor(0);
    EXPECT_EQ(map.ColorAt(0), clBlue);
    EXPECT_THROW(map.RemoveColor(5), GIFException);
    // Fills the table up to 256 entries; the next AddColor overflows.
    for (int i = map.Count(); i < 256; ++i) map.AddColor(i);
    EXPECT_EQ(map.Capacity(), 256);
    try {
        map.AddColor(clWhite);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Color table overflow");
    }
    // After Clear, the empty-table error comes first, whatever the index.
    map.Clear();
    try {
        map.ColorAt(3);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Color table is empty");
    }
    // Gives the smallest n with 2^n >= count, but at least 1 for any non-zero count. So 3 needs 2
    // bits, 5 needs 3, 129 needs 8, and 0 gives 0.
    for (auto [count, bits] : {std::pair{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {129, 8}, {256, 8}})
        EXPECT_EQ(ColorTableBits(count), bits) << count;
}

TEST(GifFileLayout, ImageSizeCannotCutFrames) {
    TGIFImage image;
    // A 4 x 3 frame at left 2 reaches x = 6, so FitScreenToFrames sets the width to 6. A width
    // below 6 or a height below 3 would cut the frame and throws; 8 only adds space.
    auto frame = FrameWithColors(image, 2, 4, 3);
    frame->SetLeft(2);
    image.AddFrame(std::move(frame));
    image.FitScreenToFrames();
    EXPECT_EQ(image.Width(), 6);
    EXPECT_THROW(image.SetWidth(5), GIFException);
    EXPECT_THROW(image.SetHeight(2), GIFException);
    image.SetWidth(8);
    EXPECT_EQ(image.Width(), 8);
    EXPECT_THROW(image.AddFrame(image.FileHeader.GlobalColors), GIFException);
}
