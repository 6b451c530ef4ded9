// Reading GIF files: block loop, frames, extensions, the LZW decoder and its tolerance rules,
// and hostile input.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "GifTestSupport.h"
#include "platform/Canvas.h"
#include "platform/PictureSize.h"
#include "platform/Warnings.h"

using namespace quorvix;
using namespace quorvix::test;

namespace {

// Packs (code, width) pairs least significant bit first.
Bytes PackCodes(std::initializer_list<std::pair<int, int>> codes) {
    Bytes out;
    std::uint32_t bucket = 0;
    int count = 0;
    for (auto [code, width] : codes) {
        bucket |= static_cast<std::uint32_t>(code) << count;
        count += width;
        while (count >= 8) {
            out.push_back(static_cast<std::uint8_t>(bucket));
            bucket >>= 8;
            count -= 8;
        }
    }
    if (count > 0) out.push_back(static_cast<std::uint8_t>(bucket));
    return out;
}

// Image data: code size, the data in one sub-block, terminator.
Bytes ImageData(int codeSize, const Bytes& data) {
    Bytes out = {static_cast<std::uint8_t>(codeSize), static_cast<std::uint8_t>(data.size())};
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(0);
    return out;
}

// Image data: code size, then the given sub-blocks, terminator.
Bytes ImageBlocks(int codeSize, std::initializer_list<Bytes> blocks) {
    Bytes out = {static_cast<std::uint8_t>(codeSize)};
    for (const Bytes& block : blocks) {
        out.push_back(static_cast<std::uint8_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    out.push_back(0);
    return out;
}

// Header of a w x h screen with a 4-entry global table (black, red, green, blue).
Bytes Header(int w, int h, const char* version = "GIF89a") {
    Bytes out(version, version + 6);
    out.insert(out.end(), {static_cast<std::uint8_t>(w), 0, static_cast<std::uint8_t>(h), 0, 0x91, 0, 0,
                           0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
    return out;
}

Bytes Descriptor(int left, int top, int w, int h, std::uint8_t packed = 0) {
    return {0x2C, static_cast<std::uint8_t>(left), 0, static_cast<std::uint8_t>(top), 0,
            static_cast<std::uint8_t>(w), 0, static_cast<std::uint8_t>(h), 0, packed};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Loaded {
    std::unique_ptr<TGIFImage> Image = std::make_unique<TGIFImage>();
    std::vector<std::string> Warnings;
};

Loaded Load(const Bytes& bytes) {
    Loaded result;
    result.Image->OnWarning = [&w = result.Warnings](TGIFImage&, TGIFSeverity, const std::string& m) { w.push_back(m); };
    TMemoryStream stream(bytes);
    result.Image->LoadFromStream(stream);
    return result;
}

std::string LoadError(const Bytes& bytes) {
    TGIFImage image;
    TMemoryStream stream(bytes);
    stream.SetPosition(0);
    try {
        image.LoadFromStream(stream);
    } catch (const Exception& e) {
        EXPECT_EQ(stream.Position(), 0) << "stream not restored";
        return e.what();
    }
    return "";
}

const Bytes kTrailer = {0x3B};

} // namespace

TEST(GifReader, WrittenImagesReadBackUnchanged) {
    // Two frames, global and local tables, extensions of every kind, both encoders.
    for (TGIFEncoderKind kind : {EncodeLZW, EncodeRLE}) {
        TGIFImage image;
        image.EncoderKind = kind;
        image.FileHeader.GlobalColors.FromPaletteHandle(DistinctPalette(8));
        auto first = std::make_unique<TGIFSubImage>(&image);
        first->SetWidth(23);
        first->SetHeight(17);
        first->PixelData = RandomIndices(23 * 17, 8, 5);
        first->SetInterlaced(true);
        auto loop = std::make_unique<TGIFAppExtNSLoop>(*first);
        loop->Loops = 7;
        loop->BufferSize = 1234;
        first->FrameExtensions.Add(std::move(loop));
        auto text = std::make_unique<TGIFTextExtension>(*first);
        text->Block.Width = 40;
        text->Text = {"hello", "world"};
        first->FrameExtensions.Add(std::move(text));
        image.AddFrame(std::move(first));
        auto second = std::make_unique<TGIFSubImage>(&image);
        second->LocalColors.FromPaletteHandle(DistinctPalette(100));
        second->SetLeft(3);
        second->SetTop(4);
        second->SetWidth(30);
        second->SetHeight(20);
        second->PixelData = RandomIndices(30 * 20, 100, 6);
        auto control = std::make_unique<TGIFGraphicControlExtension>(*second);
        control->SetDelay(25);
        control->SetDisposal(1);
        second->FrameExtensions.Add(std::move(control));
        auto app = std::make_unique<TGIFUnknownAppExtension>(*second);
        app->Identifier = MakeApplicationIdentifier("XMP Data", "XMP");
        app->Blocks.push_back(std::make_unique<TGIFBlock>(3));
        app->Blocks.back()->Data() = {1, 2, 3};
        second->FrameExtensions.Add(std::move(app));
        image.AddFrame(std::move(second));
        const Bytes file = SaveToBytes(image);

        Loaded loaded = Load(file);
        EXPECT_TRUE(loaded.Warnings.empty());
        TGIFImage& back = *loaded.Image;
        ASSERT_EQ(back.Frames.Count(), 2);
        EXPECT_EQ(back.Width(), 33);
        EXPECT_EQ(back.Frames[0].PixelData, image.Frames[0].PixelData);
        EXPECT_TRUE(back.Frames[0].Interlaced());
        EXPECT_EQ(back.Frames[1].PixelData, image.Frames[1].PixelData);
        EXPECT_EQ(back.Frames[1].LocalColors.Count(), 128);  // read as stored: padded
        auto* nsloop = dynamic_cast<TGIFAppExtNSLoop*>(back.Frames[0].FrameExtensions.Item(0));
        ASSERT_NE(nsloop, nullptr);
        EXPECT_EQ(nsloop->Loops, 7);
        EXPECT_EQ(nsloop->BufferSize, 1234u);
        auto* txt = dynamic_cast<TGIFTextExtension*>(back.Frames[0].FrameExtensions.Item(1));
        ASSERT_NE(txt, nullptr);
        EXPECT_EQ(txt->Text, (std::vector<std::string>{"hello", "world"}));
        EXPECT_EQ(txt->Block.Width, 40);
        ASSERT_NE(back.Frames[1].ControlExtension, nullptr);
        EXPECT_EQ(back.Frames[1].ControlExtension->Delay(), 25);
        auto* unknown = dynamic_cast<TGIFUnknownAppExtension*>(back.Frames[1].FrameExtensions.Item(1));
        ASSERT_NE(unknown, nullptr);
        EXPECT_EQ(unknown->Blocks.at(0)->Data(), (Bytes{1, 2, 3}));
        // Saving again reproduces the file (the local table is now 128 entries long).
        TGIFImage again;
        again.Assign(back);
        again.Frames[1].LocalColors.FromPaletteHandle(DistinctPalette(100));
        again.EncoderKind = kind;
        EXPECT_EQ(SaveToBytes(again), file);
    }
}

TEST(GifReader, ReadsWhatImageMagickWrites) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kGiftext);
    const std::string path = SharedTempDir() / "magick.gif";
    RunChecked(std::string(kConvert) + " -size 97x61 -seed 4 xc: +noise Random -colors 200 -interlace GIF " + ShellQuote(path));
    TGIFImage image;
    image.LoadFromFile(path);
    ASSERT_EQ(image.Frames.Count(), 1);
    const TGIFSubImage& frame = image.Frames[0];
    Bytes stored = frame.PixelData;
    if (frame.Interlaced()) {
        stored.clear();
        for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < frame.Height(); y += step)
                stored.insert(stored.end(), frame.PixelData.begin() + y * frame.Width(),
                              frame.PixelData.begin() + (y + 1) * frame.Width());
    }
    EXPECT_EQ(stored, GiflibIndices(path));

    // Drawn as the converter does, it shows ImageMagick's colours.
    TBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(image.Width(), image.Height());
    image.Draw(target.Canvas(), Rect(0, 0, image.Width(), image.Height()));
    Bytes rgb;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.Width()) * 3);
    for (int y = 0; y < image.Height(); ++y) {
        target.ReadRowBGR(y, 0, image.Width(), row.data());
        for (int x = 0; x < image.Width(); ++x) rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    }
    EXPECT_EQ(rgb, MagickDecode(path).value_or(RawImage{}).Pixels);
}

TEST(GifReader, HeaderRules) {
    const Bytes body = Concat({Descriptor(0, 0, 1, 1), ImageData(2, PackCodes({{4, 3}, {2, 3}, {5, 3}})), kTrailer});
    // A 4-byte prefix and a lower-case signature are accepted.
    Bytes prefixed = Concat({{9, 9, 9, 9}, Header(1, 1, "gif89a"), body});
    Loaded loaded = Load(prefixed);
    ASSERT_EQ(loaded.Image->Frames.Count(), 1);
    EXPECT_EQ(loaded.Image->Frames[0].PixelData, Bytes{2});

    EXPECT_EQ(LoadError(Concat({Bytes{'G', 'I', 'X', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, body})),
              "Invalid GIF signature");
    EXPECT_EQ(LoadError(Bytes{'G', 'I', 'F', '8', '9'}), "Premature end of data");
    const Bytes header = Header(1, 1);
    EXPECT_EQ(LoadError(Bytes(header.begin(), header.begin() + 15)), "Premature end of data");
}

TEST(GifReader, BlockLoopToleranceRules) {
    const Bytes image = Concat({Descriptor(0, 0, 2, 1), ImageData(2, PackCodes({{4, 3}, {1, 3}, {3, 3}, {5, 3}}))});
    struct Case {
        const char* Name;
        Bytes File;
        int Frames;
        std::vector<std::string> Warnings;
    };
    const Case cases[] = {
        {"no trailer", Concat({Header(2, 1), image}), 1, {}},
        {"zero then end", Concat({Header(2, 1), image, {0}}), 1, {}},
        {"stray zeros", Concat({Header(2, 1), {0, 0}, image, {0, 0, 0}, image, kTrailer}), 2, {}},
        {"unknown block", Concat({Header(2, 1), image, {0x2A}, image, kTrailer}), 1,
         {"Unknown GIF block type", "Invalid Image trailer"}},
        {"bad trailer", Concat({Header(2, 1), image, {0x3C}}), 1, {"Unknown GIF block type", "Invalid Image trailer"}},
        {"comment after last image", Concat({Header(2, 1), image, {0x21, 0xFE, 2, 'h', 'i', 0}, kTrailer}), 2, {}},
        {"zero width", Concat({Header(2, 1), Descriptor(0, 0, 0, 7), ImageData(2, PackCodes({{4, 3}, {5, 3}})), kTrailer}),
         1, {"Image exceeds Logical Screen size"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded loaded = Load(c.File);
        EXPECT_EQ(loaded.Image->Frames.Count(), c.Frames);
        EXPECT_EQ(loaded.Warnings, c.Warnings);
    }
    Loaded zeroWidth = Load(cases[6].File);
    EXPECT_EQ(zeroWidth.Image->Frames[0].Width(), 2);
    EXPECT_EQ(zeroWidth.Image->Frames[0].Height(), 1);
    Loaded comment = Load(cases[5].File);
    EXPECT_TRUE(comment.Image->Frames[1].Empty());
    EXPECT_EQ(comment.Image->Frames[1].FrameExtensions.Count(), 1);
}

TEST(GifReader, ExtensionRules) {
    auto withExtension = [](const Bytes& extension) {
        return Concat({Header(1, 1), extension, Descriptor(0, 0, 1, 1), ImageData(2, PackCodes({{4, 3}, {1, 3}, {5, 3}})), kTrailer});
    };
    EXPECT_EQ(LoadError(withExtension({0x21, 0x02, 0})), "Unknown extension type");
    EXPECT_EQ(LoadError(withExtension({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 2, 1, 0, 0})),
              "Invalid GIF data");
    EXPECT_EQ(LoadError(withExtension({0x21, 0xFF, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0})),
              "Unsupported Application Extension block size");

    // Comments: a 300-byte line comes back as two lines; an empty line is not written.
    TGIFImage image;
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->LocalColors.AddColor(clBlack);
    frame->SetWidth(1);
    frame->SetHeight(1);
    auto comment = std::make_unique<TGIFCommentExtension>(*frame);
    comment->Comment = {std::string(300, 'c'), ""};
    frame->FrameExtensions.Add(std::move(comment));
    image.AddFrame(std::move(frame));
    Loaded loaded = Load(SaveToBytes(image));
    auto* back = dynamic_cast<TGIFCommentExtension*>(loaded.Image->Frames[0].FrameExtensions.Item(0));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Comment, (std::vector<std::string>{std::string(255, 'c'), std::string(45, 'c')}));

    // "ANIMEXTS1.0" is read as a looping extension; a short control block only warns.
    Loaded anim = Load(withExtension({0x21, 0xFF, 11, 'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0', 3, 1, 5, 0, 0}));
    auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(anim.Image->Frames[0].FrameExtensions.Item(0));
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->Loops, 5);
    Loaded shortControl = Load(Concat({Header(1, 1), {0x21, 0xF9, 4, 1}}));
    EXPECT_EQ(shortControl.Warnings, std::vector<std::string>{"Premature end of data"});
}

TEST(GifReader, DecoderRules) {
    struct Case {
        const char* Name;
        Bytes Frame;  // descriptor and data
        Bytes Pixels;
    };
    const Case cases[] = {
        // No clear code at the start: the decoder starts cleared.
        {"implicit clear", Concat({Descriptor(0, 0, 3, 1), ImageData(2, PackCodes({{1, 3}, {2, 3}, {3, 3}, {5, 3}}))}), {1, 2, 3}},
        // Code 6 is not yet in the table: the previous string plus its own first pixel.
        {"KwKwK", Concat({Descriptor(0, 0, 4, 1), ImageData(2, PackCodes({{4, 3}, {2, 3}, {6, 3}, {2, 3}, {5, 4}}))}),
         {2, 2, 2, 2}},
        // Code sizes 9 to 11 are decoded as declared; a root above 255 gives its low 8 bits.
        {"code size 9", Concat({Descriptor(0, 0, 3, 1), ImageData(9, PackCodes({{512, 10}, {3, 10}, {200, 10}, {300, 10}, {513, 10}}))}),
         {3, 200, 44}},
        // Larger ones are taken as 8.
        {"code size 12", Concat({Descriptor(0, 0, 2, 1), ImageData(12, PackCodes({{256, 9}, {3, 9}, {200, 9}, {257, 9}}))}),
         {3, 200}},
        // Data for half of the frame: the rest stays 0.
        {"short data", Concat({Descriptor(0, 0, 4, 1), ImageData(2, PackCodes({{4, 3}, {1, 3}, {3, 3}, {5, 3}}))}),
         {1, 3, 0, 0}},
        // Interlaced height 5: rows in the order 0, 4, 2, 1, 3.
        {"interlaced", Concat({Descriptor(0, 0, 1, 5, 0x40),
                               ImageData(3, PackCodes({{8, 4}, {0, 4}, {4, 4}, {2, 4}, {1, 4}, {3, 4}, {9, 4}}))}),
         {0, 1, 2, 3, 4}},
        // More codes than pixels: the surplus is skipped and the next frame still read.
        {"surplus", Concat({Descriptor(0, 0, 1, 1), ImageData(2, PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 3}}))}), {1}},
        {"surplus in later sub-blocks", Concat({Descriptor(0, 0, 1, 1), ImageBlocks(2, {{0x0C}, {0x2C, 0x21}, {0x3B}})}), {1}},
        // An early end code followed by sub-blocks that look like blocks: skipped to the terminator.
        {"early end, then more data", Concat({Descriptor(0, 0, 4, 1), ImageBlocks(2, {PackCodes({{4, 3}, {1, 3}, {3, 3}, {5, 3}}),
                                                                                 {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0}, {0x21, 0xFE}})}),
         {1, 3, 0, 0}},
        // A string longer than the rest of the row continues in the next row (interlaced too).
        {"string across rows", Concat({Descriptor(0, 0, 2, 3, 0x40),
                                       ImageData(2, PackCodes({{4, 3}, {1, 3}, {2, 3}, {2, 3}, {6, 4}, {3, 4}, {5, 4}}))}),
         {1, 2, 2, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes second = Concat({Descriptor(0, 0, 1, 1), ImageData(2, PackCodes({{4, 3}, {3, 3}, {5, 3}}))});
        Loaded loaded = Load(Concat({Header(8, 8), c.Frame, second, kTrailer}));
        ASSERT_EQ(loaded.Image->Frames.Count(), 2);
        EXPECT_EQ(loaded.Image->Frames[0].PixelData, c.Pixels);
        EXPECT_EQ(loaded.Image->Frames[1].PixelData, Bytes{3});
    }

    // A transparent frame keeps the transparent index where the data ends.
    Loaded transparent = Load(Concat({Header(4, 1), {0x21, 0xF9, 4, 1, 0, 0, 2, 0}, Descriptor(0, 0, 4, 1),
                                      ImageData(2, PackCodes({{4, 3}, {1, 3}, {5, 3}})), kTrailer}));
    EXPECT_EQ(transparent.Image->Frames[0].PixelData, (Bytes{1, 2, 2, 2}));

    // An entry whose prefix is itself.
    EXPECT_EQ(LoadError(Concat({Header(8, 8), Descriptor(0, 0, 8, 1),
                                ImageData(2, PackCodes({{4, 3}, {7, 3}, {7, 3}, {7, 4}, {5, 4}})), kTrailer})),
              "Circular decoder table entry");
}

// Codes of GIF LZW for pixels with the given minimum code size, least significant bit first,
// written from the GIF89a specification (appendix F) for these tests: a clear code first and
// whenever the table is full, the width growing when the next code no longer fits.
Bytes EncodeGifLzw(const Bytes& pixels, int codeSize) {
    const int clear = 1 << codeSize;
    std::map<std::pair<int, std::uint8_t>, int> table;
    int nextFree = clear + 2, width = codeSize + 1;
    Bytes out;
    std::uint32_t bucket = 0;
    int count = 0;
    auto put = [&](int code) {
        bucket |= static_cast<std::uint32_t>(code) << count;
        for (count += width; count >= 8; count -= 8, bucket >>= 8) out.push_back(static_cast<std::uint8_t>(bucket));
    };
    put(clear);
    int prefix = -1;
    for (std::uint8_t p : pixels) {
        if (prefix < 0) {
            prefix = p;
        } else if (const auto it = table.find({prefix, p}); it != table.end()) {
            prefix = it->second;
        } else {
            put(prefix);
            table[{prefix, p}] = nextFree++;
            if (nextFree > (1 << width) && width < 12) ++width;
            if (nextFree == 4096) {
                put(clear);
                table.clear();
                nextFree = clear + 2;
                width = codeSize + 1;
            }
            prefix = p;
        }
    }
    if (prefix >= 0) put(prefix);
    put(clear + 1);
    if (count > 0) out.push_back(static_cast<std::uint8_t>(bucket));
    return out;
}

// Some encoders write code sizes above 8 (outside the GIF standard). A hand-built picture of
// 256 colours with code size 11 (12-bit codes from the start) decodes as declared, with one
// warning, as ImageMagick and Pillow read it (giflib refuses code sizes above 8).
TEST(GifReader, CodeSizeElevenDecodesAsDeclared) {
    const int w = 48, h = 40;
    Bytes pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels.push_back(static_cast<std::uint8_t>(x < 20 ? (x * 5 + y / 4) : (y * 6 + x / 8)));
    Bytes file = {'G', 'I', 'F', '8', '9', 'a', w, 0, h, 0, 0xF7, 0, 0};
    for (int i = 0; i < 256; ++i) file.insert(file.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7)});
    file = Concat({file, Descriptor(0, 0, w, h), {11}});
    const Bytes data = EncodeGifLzw(pixels, 11);
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        file.push_back(static_cast<std::uint8_t>(n));
        file.insert(file.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    file.insert(file.end(), {0, 0x3B});

    std::vector<std::string> shared;
    TWarningScope scope([&](std::string_view m) { shared.emplace_back(m); });
    Loaded loaded = Load(file);
    // The warning reaches the image's own listeners and the shared channel, once.
    EXPECT_EQ(loaded.Warnings, std::vector<std::string>{"Nonstandard LZW code size 11"});
    EXPECT_EQ(shared, std::vector<std::string>{"Nonstandard LZW code size 11"});
    ASSERT_EQ(loaded.Image->Frames.Count(), 1);
    EXPECT_EQ(loaded.Image->Frames[0].PixelData, pixels);

    Bytes rgb;
    for (std::uint8_t p : pixels) rgb.insert(rgb.end(), {p, static_cast<std::uint8_t>(255 - p), static_cast<std::uint8_t>(p * 7)});
    TempDir dir;
    const std::string path = dir.Write("size11.gif", file);
    for (Decoder oracle : {Decoder::ImageMagick, Decoder::Pillow}) {
        if (!MissingTool(oracle).empty()) continue;
        const auto want = Decode(oracle, path);
        ASSERT_TRUE(want);
        EXPECT_EQ(want->Pixels, rgb);
    }
}

TEST(GifReader, SubBlocksOfAnySizeDecode) {
    // 12-bit codes cut into sub-blocks of 1 to 3 bytes: a code may span three sub-blocks.
    const int w = 61, h = 37;
    const Bytes pixels = RandomIndices(static_cast<std::size_t>(w) * h, 256, 11);
    TMemoryStream encoded;
    TLZWEncoder().Encode(encoded, 8, 256, pixels, false, h, w);
    const Bytes& lzw = encoded.Data();
    Bytes data;
    for (std::size_t at = 1; lzw[at] != 0; at += 1 + lzw[at]) data.insert(data.end(), lzw.begin() + at + 1, lzw.begin() + at + 1 + lzw[at]);
    Bytes file = Concat({Bytes{'G', 'I', 'F', '8', '9', 'a', w, 0, h, 0, 0x87, 0, 0}, Bytes(768, 0), Descriptor(0, 0, w, h), {8}});
    for (std::size_t at = 0, size = 1; at < data.size(); at += size, size = size % 3 + 1) {
        const std::size_t n = std::min(size, data.size() - at);
        file.push_back(static_cast<std::uint8_t>(n));
        file.insert(file.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    file.insert(file.end(), {0, 0x3B});
    Loaded loaded = Load(file);
    EXPECT_TRUE(loaded.Warnings.empty());
    EXPECT_EQ(loaded.Image->Frames[0].PixelData, pixels);
    if (HaveTool(kGiftext)) {
        EXPECT_EQ(GiflibIndices(SharedTempDir().Write("tiny-blocks.gif", file)), pixels);
    }
}

TEST(GifReader, DrawingShowsTheFrameAtItsPlaceWithTransparency) {
    // A 10 x 10 frame at (5, 5) on a 20 x 20 screen; index 3 is transparent.
    TGIFImage image;
    image.FileHeader.GlobalColors.FromPaletteHandle({{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}});
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetLeft(5);
    frame->SetTop(5);
    frame->SetWidth(10);
    frame->SetHeight(10);
    for (int i = 0; i < 100; ++i) frame->PixelData[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 3 : 1 + i % 2);
    auto control = std::make_unique<TGIFGraphicControlExtension>(*frame);
    control->SetTransparent(true);
    control->SetTransparentColorIndex(3);
    frame->FrameExtensions.Add(std::move(control));
    image.AddFrame(std::move(frame));
    image.SetWidth(20);
    image.SetHeight(20);
    Loaded loaded = Load(SaveToBytes(image));

    TBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(20, 20);
    target.Canvas().Brush.Color = RGB(9, 9, 9);
    target.Canvas().FillRect(Rect(0, 0, 20, 20));
    loaded.Image->Draw(target.Canvas(), Rect(0, 0, 20, 20));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            TColor expected = RGB(9, 9, 9);
            if (x >= 5 && x < 15 && y >= 5 && y < 15) {
                const int i = (y - 5) * 10 + (x - 5);
                if (i % 7 != 0) expected = i % 2 ? RGB(0, 255, 0) : RGB(255, 0, 0);
            }
            ASSERT_EQ(target.Pixel(x, y), expected) << x << "," << y;
        }
}

TEST(GifReader, CutFilesWarnOnceThroughTheWarningChannel) {
    // A frame whose data spans several sub-blocks, plain and interlaced, cut at the places a
    // file can end: the warning channel hears one damaged-data warning, whatever the codec's
    // own warnings were; a cut that leaves every pixel (only the terminator and trailer gone)
    // is silent.
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        TGIFImage image;
        image.FileHeader.GlobalColors.FromPaletteHandle(DistinctPalette(256));
        auto frame = std::make_unique<TGIFSubImage>(&image);
        frame->SetWidth(40);
        frame->SetHeight(30);
        frame->PixelData = RandomIndices(1200, 256, 3);
        frame->SetInterlaced(interlaced);
        image.AddFrame(std::move(frame));
        const Bytes file = SaveToBytes(image);
        const std::size_t descriptor = 13 + 3 * 256, codeSize = descriptor + 10, firstBlock = codeSize + 1;
        ASSERT_EQ(file[descriptor], 0x2C);
        const std::size_t secondBlock = firstBlock + 1 + file[firstBlock];
        ASSERT_LT(secondBlock, file.size() - 2);
        struct Cut {
            const char* Name;
            std::size_t Size;
            bool Damaged;
            std::vector<std::string> CodecWarnings;
        };
        const Cut cuts[] = {
            {"after the header", descriptor, true, {}},
            {"before the code size", codeSize, true, {}},
            {"after the code size", firstBlock, true, {}},
            {"inside a sub-block", firstBlock + 100, true, {"Premature end of data", "Decoder bit buffer under-run"}},
            {"at a sub-block boundary", secondBlock, true, {}},
            {"without terminator and trailer", file.size() - 2, false, {}},
        };
        for (const Cut& c : cuts) {
            SCOPED_TRACE(c.Name);
            std::vector<std::string> channel;
            const TWarningScope scope([&](std::string_view message) { channel.emplace_back(message); });
            const Loaded loaded = Load(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.Size)));
            EXPECT_EQ(loaded.Warnings, c.CodecWarnings);
            EXPECT_EQ(channel, c.Damaged ? std::vector<std::string>{DamagedDataWarning("GIF")} : std::vector<std::string>{});
            EXPECT_EQ(loaded.Image->Width(), 40);
        }
    }

    // The codec's other warnings reach the channel once per load, as they are.
    const Bytes zeroWidth = Concat({Descriptor(0, 0, 0, 7), ImageData(2, PackCodes({{4, 3}, {1, 3}, {1, 3}, {5, 3}}))});
    std::vector<std::string> channel;
    const TWarningScope scope([&](std::string_view message) { channel.emplace_back(message); });
    const Loaded loaded = Load(Concat({Header(2, 1), zeroWidth, zeroWidth, kTrailer}));
    EXPECT_EQ(loaded.Warnings, (std::vector<std::string>{"Image exceeds Logical Screen size", "Image exceeds Logical Screen size"}));
    EXPECT_EQ(channel, std::vector<std::string>{"Image exceeds Logical Screen size"});
}

TEST(GifReader, DamagedFilesFailWithAMessage) {
    // Every truncation and many byte changes of a valid file either load or raise one of the
    // codec's exceptions; none may crash or hang (run under the sanitizers too).
    TGIFImage image;
    image.FileHeader.GlobalColors.FromPaletteHandle(DistinctPalette(16));
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetWidth(20);
    frame->SetHeight(12);
    frame->PixelData = RandomIndices(240, 16, 9);
    auto comment = std::make_unique<TGIFCommentExtension>(*frame);
    comment->Comment = {"abc"};
    frame->FrameExtensions.Add(std::move(comment));
    frame->FrameExtensions.Add(std::make_unique<TGIFAppExtNSLoop>(*frame));
    image.AddFrame(std::move(frame));
    const Bytes file = SaveToBytes(image);

    auto tryLoad = [](const Bytes& bytes) {
        TGIFImage loaded;
        TMemoryStream stream(bytes);
        try {
            loaded.LoadFromStream(stream);
            // Drawing is checked on screens of sane size only: a damaged screen size makes
            // the target surface itself huge.
            if (loaded.Width() * loaded.Height() > 4096) return;
            TBitmap target;
            target.SetSize(loaded.Width(), loaded.Height());
            if (!target.Empty()) loaded.Draw(target.Canvas(), Rect(0, 0, loaded.Width(), loaded.Height()));
        } catch (const Exception&) {
        }
    };
    ForEachCorruptedCopy({file}, {.RngSeed = 1, .Rounds = 3000, .MaxEdits = 4},
                         [&](const DamagedCopy& copy) { tryLoad(copy.File); });

    // A huge frame declared by a tiny file is refused before anything is allocated.
    const Bytes huge = Concat({Header(1, 1), {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}, ImageData(2, {0}), kTrailer});
    EXPECT_EQ(LoadError(huge), "Invalid image dimensions");
    // Many large frames in a small file: together they may not exceed what one picture may
    // have. With a 64 MiB budget, four 2048 x 2048 frames fit and the fifth does not.
    {
        SetPictureBudget(64 << 20);
        Bytes many = Header(1, 1);
        for (int i = 0; i < 5; ++i) many = Concat({many, {0x2C, 0, 0, 0, 0, 0x00, 0x08, 0x00, 0x08, 0}, ImageData(2, {0})});
        EXPECT_EQ(LoadError(Concat({many, kTrailer})), "Invalid image dimensions");
        SetPictureBudget(0);
    }

    // The screen that gets drawn has the same limit: declared huge, or grown by a frame
    // placed far out. A 4096 x 4096 screen from a small file is still accepted.
    auto screen = [](int w, int h, int left, int top) {
        Bytes file = Header(0, 0);
        file[6] = static_cast<std::uint8_t>(w);
        file[7] = static_cast<std::uint8_t>(w >> 8);
        file[8] = static_cast<std::uint8_t>(h);
        file[9] = static_cast<std::uint8_t>(h >> 8);
        return Concat({file,
                       {0x2C, static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(left >> 8),
                        static_cast<std::uint8_t>(top), static_cast<std::uint8_t>(top >> 8), 1, 0, 1, 0, 0},
                       ImageData(2, PackCodes({{4, 3}, {1, 3}, {5, 3}})), kTrailer});
    };
    EXPECT_EQ(LoadError(screen(0xFFFF, 0xFFFF, 0, 0)), "Invalid image dimensions");
    EXPECT_EQ(LoadError(screen(1, 1, 65000, 65000)), "Invalid image dimensions");
    const Loaded large = Load(screen(4096, 4096, 4095, 4095));
    EXPECT_EQ(large.Image->Width(), 4096);
    EXPECT_EQ(large.Image->Height(), 4096);
}

TEST(GifReader, FuzzFindingsLoadOrFailWithAMessage) {
    // Inputs that once crashed or hung the fuzz target: "gif", a line feed, the file.
    const std::filesystem::path dir = std::filesystem::path(QUORVIX_SOURCE_DIR) / "fuzz" / "regressions";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind("gif-", 0) != 0) continue;
        SCOPED_TRACE(entry.path().filename().string());
        Bytes bytes = ReadBytes(entry.path().string());
        ASSERT_GE(bytes.size(), 4u);
        bytes.erase(bytes.begin(), bytes.begin() + 4);
        TGIFImage image;
        TMemoryStream stream(bytes);
        try {
            image.LoadFromStream(stream);
            TBitmap target;
            target.SetPixelFormat(pf24bit);
            target.SetSize(image.Width(), image.Height());
            target.Canvas().Draw(0, 0, image);
        } catch (const Exception&) {
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}
