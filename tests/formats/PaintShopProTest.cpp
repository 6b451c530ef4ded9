// TPSPGraphic: no tool here writes Paint Shop Pro files, so the files are assembled block by
// block in versions 3, 4 and 5, with hand-computed pixels as the expected result.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/RoridedUv.h"
#include "platform/Warnings.h"
#include "tests/support/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;

namespace {

using test::Bytes;
using test::ByteWriter;

enum Compression : std::uint16_t { kNone = 0, kRunLength = 1, kLZ77 = 2, kJPEG = 3 };

// Builds the zlib stream (header and checksum included) that LZ77 channels carry. The buffer
// starts at compressBound's worst case, and compress writes the real length back into size before
// the resize.
Bytes Deflate(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

// Paint Shop Pro run length: every byte as a literal packet of at most 127 bytes.
Bytes RunLengthLiterals(const Bytes& data) {
    Bytes out;
    // Splits the data into packets of 127 bytes plus a remainder. For example, 300 bytes become
    // packets of 127, 127 and 46, each led by its count byte, giving 303 bytes. No count exceeds
    // 127, so every packet is a literal packet.
    for (std::size_t i = 0; i < data.size(); i += 127) {
        const std::size_t n = std::min<std::size_t>(127, data.size() - i);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i), data.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    return out;
}

// The contents of one channel block of a layer. The samples are rows of one byte per pixel (or
// packed nibbles at depth 4), compressed only when Layer writes them.
struct Channel {
    std::uint16_t Type;  // 0 composite, 1 red, 2 green, 3 blue
    Bytes Samples;       // uncompressed rows
    // Lets a test state an uncompressed length that differs from the bytes it brings, as the
    // oversized blue channel does with 100 for seven bytes.
    std::int64_t StoredLength = -1;       // the uncompressed length the file states; -1: the samples'
};

// Assembles files of one version: the header and blocks with the version's block header.
class PspFile {
public:
    // The signature field is padded with zeros to 32 bytes, so the version always sits at offset
    // 32 and the header is 36 bytes long. With the 24-character signature of the error test, the
    // padding is 8 bytes.
    explicit PspFile(unsigned version, const char* signature = "Paint Shop Pro Image File\n\x1a") : version_(version) {
        ByteWriter header;
        header.Text(signature).Fill(32 - std::string_view(signature).size()).U16LE(version).U16LE(0);
        bytes_ = std::move(header).Data();
    }

    // For a 10-byte payload this gives a 20-byte block in version 4 and later, and a 24-byte block
    // in version 3, where the length is written twice.
    Bytes Block(std::uint16_t type, const Bytes& data) const {
        ByteWriter w;
        w.Text("~BK").U8(0).U16LE(type);
        if (version_ == 3) w.U32LE(static_cast<std::uint32_t>(data.size()));
        w.U32LE(static_cast<std::uint32_t>(data.size())).Append(data);
        return std::move(w).Data();
    }
    // Version 4 and later put the length of a leading part before it.
    Bytes Leading(const Bytes& part) const {
        ByteWriter w;
        // The stated length counts its own four bytes: a 40-byte part is led by 44. Version 3
        // writes the part with no length at all.
        if (version_ >= 4) w.U32LE(static_cast<std::uint32_t>(part.size() + 4));
        return std::move(w.Append(part)).Data();
    }

    // Must be called before Layer, because it records the compression that Layer then applies to
    // every channel.
    PspFile& Attributes(std::int32_t width, std::int32_t height, Compression compression, std::uint16_t depth,
                        bool grey = false) {
        ByteWriter a;
        a.U32LE(static_cast<std::uint32_t>(width)).U32LE(static_cast<std::uint32_t>(height));
        // Together the two words are the little-endian IEEE double 72.0, low word first, which the
        // reader reports as the horizontal resolution.
        a.U32LE(0).U32LE(0x40520000);  // 72.0
        // The colour count is 2 to the power of the depth, or 2^24 at depth 24. The last byte
        // carries the grey flag.
        a.U8(1).U16LE(compression).U16LE(depth).U16LE(1).U32LE(depth == 24 ? 1u << 24 : 1u << depth).U8(grey ? 1 : 0);
        a.Fill(14);
        compression_ = compression;
        return Add(Block(0, Leading(a.Data())));
    }
    PspFile& Palette(std::uint32_t entries, std::uint8_t start = 0) {
        ByteWriter p;
        // In version 4 and later the leading length is 8: four bytes for itself and four for the
        // entry count.
        if (version_ >= 4) p.U32LE(8);
        p.U32LE(entries);
        // The values wrap in a byte. With 300 entries starting at 5, entry 255 is blue 4, green
        // 254 and red 253, which is the colour the indexed test expects for index 255.
        for (std::uint32_t i = 0; i < entries; ++i) p.U8(start + i).U8(2 * i).U8(3 * i).U8(0);  // blue, green, red
        return Add(Block(2, p.Data()));
    }
    // Returns a layer block (type 4) holding three things in order: the layer's info, a bitmap
    // part giving the channel count, and one channel block (type 5) per channel. The block is
    // returned rather than added, so LayerStart can wrap several layers, or mix them with other
    // blocks.
    Bytes Layer(std::uint8_t layerType, const std::vector<Channel>& channels) const {
        ByteWriter info;
        info.U8(layerType).Fill(114);
        ByteWriter layer;
        if (version_ == 3) {
            // In version 3 the name sits in a fixed field of 256 bytes: five characters and 251
            // zeros. In later versions it is a 16-bit length followed by the characters, inside a
            // length-led part.
            layer.Text("layer").Fill(251).Append(info.Data());
        } else {
            ByteWriter part;
            part.U16LE(5).Text("layer").Append(info.Data()).Fill(6);  // and fields this reader passes over
            layer.Append(Leading(part.Data()));
        }
        ByteWriter bitmapInfo;
        bitmapInfo.U16LE(1).U16LE(static_cast<std::uint16_t>(channels.size()));
        layer.Append(Leading(bitmapInfo.Data()));
        for (const Channel& c : channels) {
            // kJPEG matches neither branch, so a JPEG file carries its samples raw; the reader
            // refuses it before it gets that far.
            const Bytes stored = compression_ == kLZ77 ? Deflate(c.Samples)
                                 : compression_ == kRunLength ? RunLengthLiterals(c.Samples) : c.Samples;
            ByteWriter ch;
            // The channel header holds, in order: the compressed length, the uncompressed length,
            // a 1, and the channel type that decides which plane the samples fill.
            ch.U32LE(static_cast<std::uint32_t>(stored.size()))
                .U32LE(static_cast<std::uint32_t>(c.StoredLength >= 0 ? c.StoredLength : static_cast<std::int64_t>(c.Samples.size())))
                .U16LE(1)
                .U16LE(c.Type);
            ByteWriter data;
            data.Append(Leading(ch.Data())).Append(stored);
            layer.Append(Block(5, data.Data()));
        }
        return Block(4, layer.Data());
    }
    // Wraps the given sub-blocks in one layer start block (type 3) and appends it to the file,
    // after any attributes and palette already added.
    PspFile& LayerStart(const std::vector<Bytes>& subBlocks) {
        Bytes all;
        for (const Bytes& b : subBlocks) all.insert(all.end(), b.begin(), b.end());
        return Add(Block(3, all));
    }
    // Returns the file itself, so calls chain, as in Attributes(...).Palette(...).
    PspFile& Add(const Bytes& block) {
        bytes_.insert(bytes_.end(), block.begin(), block.end());
        return *this;
    }
    const Bytes& Data() const { return bytes_; }

private:
    unsigned version_;
    Compression compression_ = kNone;
    Bytes bytes_;
};

// Gives an empty string when the file loads, otherwise the message of the exception the load
// throws.
std::string LoadError(const Bytes& file) { return test::LoadErrorOf<TPSPGraphic>(file); }

// Two by two pixels of three channels: red 10.., green 20.., blue 30...
const std::vector<Channel> kColourChannels{{1, {10, 11, 12, 13}}, {2, {20, 21, 22, 23}}, {3, {30, 31, 32, 33}}};

TEST(PaintShopProReader, ColourLayersOfEveryVersionAndCompression) {
    // Covers nine files: each of the three versions with each of the three compressions. All of
    // them must decode to the same pixels.
    for (unsigned version : {3u, 4u, 5u})
        for (Compression compression : {kNone, kRunLength, kLZ77}) {
            SCOPED_TRACE(testing::Message() << "version " << version << ", compression " << compression);
            PspFile f(version);
            f.Attributes(2, 2, compression, 24);
            f.LayerStart({f.Layer(0, kColourChannels)});
            TPSPGraphic psp;
            test::LoadOrThrow(psp, f.Data());
            ASSERT_EQ(psp.PixelFormat(), pf24bit);
            ASSERT_EQ(psp.Width(), 2);
            EXPECT_EQ(psp.Pixel(0, 0), RGB(10, 20, 30));
            EXPECT_EQ(psp.Pixel(1, 0), RGB(11, 21, 31));
            EXPECT_EQ(psp.Pixel(1, 1), RGB(13, 23, 33));
            EXPECT_EQ(psp.ImageProperties().FormatVersion, version);
            EXPECT_FLOAT_EQ(psp.ImageProperties().HorzResolution, 72.0f);
        }
}

TEST(PaintShopProReader, FourthChannelIsAlpha) {
    PspFile f(5);
    f.Attributes(2, 2, kLZ77, 24);
    std::vector<Channel> channels = kColourChannels;
    // A fourth channel of type 0 adds alpha and turns the picture to 32 bits.
    channels.push_back({0, {40, 41, 42, 43}});
    f.LayerStart({f.Layer(0, channels)});
    TPSPGraphic psp;
    test::LoadOrThrow(psp, f.Data());
    ASSERT_EQ(psp.PixelFormat(), pf32bit);
    // Each pixel of row 1 is stored as blue, green, red, alpha: pixel (0, 1) is 32, 22, 12, 42.
    EXPECT_EQ(Bytes(psp.ScanLine(1), psp.ScanLine(1) + 8), (Bytes{32, 22, 12, 42, 33, 23, 13, 43}));
}

TEST(PaintShopProReader, IndexedAndGreyImages) {
    {
        // 8-bit indexed with 300 palette entries: the first 256 are used.
        PspFile f(4);
        // The palette's entry i is blue 5 + i, green 2i and red 3i. So index 1 reads as RGB(3, 2,
        // 6).
        f.Attributes(3, 1, kRunLength, 8).Palette(300, 5);
        f.LayerStart({f.Layer(0, {{0, {0, 1, 255}}})});
        TPSPGraphic psp;
        test::LoadOrThrow(psp, f.Data());
        ASSERT_EQ(psp.PixelFormat(), pf8bit);
        ASSERT_EQ(psp.Palette().size(), 256u);
        EXPECT_EQ(psp.Pixel(0, 0), RGB(0, 0, 5));
        EXPECT_EQ(psp.Pixel(1, 0), RGB(3, 2, 6));
        EXPECT_EQ(psp.Pixel(2, 0), RGB(3 * 255 % 256, 2 * 255 % 256, (5 + 255) % 256));
    }
    {
        // 4-bit rows: width 5 takes three bytes, width 4 two.
        for (int width : {5, 4}) {
            PspFile f(3);
            f.Attributes(width, 2, kNone, 4).Palette(16);
            // In the width-5 rows, each third byte's low nibble is padding.
            const Bytes rows = width == 5 ? Bytes{0x12, 0x34, 0x50, 0xFE, 0xDC, 0xB0} : Bytes{0x12, 0x34, 0xFE, 0xDC};
            f.LayerStart({f.Layer(0, {{0, rows}})});
            TPSPGraphic psp;
            test::LoadOrThrow(psp, f.Data());
            ASSERT_EQ(psp.PixelFormat(), pf4bit);
            // Checks the row stride. At width 5, reading rows two bytes apart would start row 1 at
            // 0x50 instead of 0xFE.
            EXPECT_EQ(psp.ScanLine(1)[0], 0xFE) << width;
            EXPECT_EQ(psp.ScanLine(0)[1], 0x34) << width;
        }
    }
    {
        // A grey image without a palette block shows its levels.
        PspFile f(5);
        // The grey flag is set and no palette block is added, so the levels map straight to grey.
        f.Attributes(2, 1, kNone, 8, true);
        f.LayerStart({f.Layer(0, {{0, {0, 200}}})});
        TPSPGraphic psp;
        test::LoadOrThrow(psp, f.Data());
        EXPECT_EQ(psp.Pixel(1, 0), RGB(200, 200, 200));
    }
}

TEST(PaintShopProReader, LayersTakenAndPassedOver) {
    // A vector layer first (type 2 in version 4 and later; any type but 0 in version 3): the next
    // raster layer loads.
    for (unsigned version : {3u, 5u}) {
        PspFile f(version);
        f.Attributes(2, 2, kNone, 24);
        // The first layer's channel of 99s must never reach the picture. Pixel (0, 0) shows the
        // second layer's red 10 instead.
        f.LayerStart({f.Layer(version == 3 ? 1 : 2, {{1, {99, 99, 99, 99}}}), f.Layer(version == 3 ? 0 : 1, kColourChannels)});
        TPSPGraphic psp;
        test::LoadOrThrow(psp, f.Data());
        EXPECT_EQ(psp.Pixel(0, 0), RGB(10, 20, 30)) << version;
    }
    // No pixels, however wide: an empty picture, without memory taken for the rows.
    PspFile wide(5);
    // Width 0x7FFFFFFF with height 0 describes no pixels at all.
    wide.Attributes(0x7FFFFFFF, 0, kNone, 24);
    wide.LayerStart({wide.Layer(0, kColourChannels)});
    TPSPGraphic empty;
    test::LoadOrThrow(empty, wide.Data());
    EXPECT_TRUE(empty.Empty());
    // A layer start block whose first sub-block is not a layer holds no picture.
    PspFile f(5);
    f.Attributes(2, 2, kNone, 24);
    // A type 9 block comes first, ahead of a well-formed raster layer. The picture still stays
    // empty.
    f.LayerStart({f.Block(9, {1, 2, 3}), f.Layer(0, kColourChannels)});
    TPSPGraphic psp;
    test::LoadOrThrow(psp, f.Data());
    EXPECT_TRUE(psp.Empty());
}

TEST(PaintShopProReader, MissingAndOversizedChannelsStayInsideTheirPlanes) {
    PspFile f(5);
    f.Attributes(2, 2, kNone, 24);
    // No green channel; blue says it holds more than a plane and brings more bytes; a second red
    // channel is passed over.
    f.LayerStart({f.Layer(0, {{1, {10, 11, 12, 13}}, {3, {30, 31, 32, 33, 34, 35, 36}, 100}, {1, {99, 99, 99, 99}}})});
    TPSPGraphic psp;
    test::LoadOrThrow(psp, f.Data());
    EXPECT_EQ(psp.Pixel(0, 0), RGB(10, 0, 30));
    EXPECT_EQ(psp.Pixel(1, 1), RGB(13, 0, 33));
}

TEST(PaintShopProReader, ErrorsAndDamage) {
    {
        // The signature is lower case and lacks the trailing line feed and 0x1A. The test expects
        // it to be recognised and loaded.
        PspFile lower(5, "paint shop pro image file");
        lower.Attributes(2, 2, kNone, 24);
        lower.LayerStart({lower.Layer(0, kColourChannels)});
        TMemoryStream stream(lower.Data());
        EXPECT_TRUE(TPSPGraphic::CanLoadStream(stream));
        EXPECT_EQ(LoadError(lower.Data()), "");
    }
    PspFile jpeg(5);
    jpeg.Attributes(2, 2, kJPEG, 24);
    jpeg.LayerStart({jpeg.Layer(0, kColourChannels)});
    EXPECT_EQ(LoadError(jpeg.Data()), "Cannot load image. The compression scheme is not supported for PSP files.");
    PspFile deep(5);
    // A depth of 16 is refused with the colour-format message. The file needs no layer to reach
    // that error.
    deep.Attributes(2, 2, kNone, 16);
    EXPECT_EQ(LoadError(deep.Data()), "Invalid color format in PSP file.");
    // The signature lacks its last four characters, so zero padding stands where they belong, and
    // the format error follows.
    EXPECT_EQ(LoadError(PspFile(5, "Paint Shop Pro Image Fil").Attributes(2, 2, kNone, 24).Data()),
              "Cannot load image. Invalid or unexpected PSP image format.");
    PspFile old(2);
    old.Attributes(2, 2, kNone, 24);
    TMemoryStream oldStream(old.Data());
    // Version 2 headers are not recognised.
    EXPECT_FALSE(TPSPGraphic::CanLoadStream(oldStream));
    // The header cut short: the stream's read error.
    PspFile whole(5);
    whole.Attributes(2, 2, kLZ77, 24);
    whole.LayerStart({whole.Layer(0, kColourChannels)});
    // Fifty bytes are the 36-byte header plus 14 bytes of the attributes block, so the load stops
    // inside that block.
    EXPECT_EQ(LoadError(Bytes(whole.Data().begin(), whole.Data().begin() + 50)), "Stream read error");

    // The last channel's data cut short: what is there loads, with one warning.
    PspFile plain(5);
    plain.Attributes(2, 2, kNone, 24);
    plain.LayerStart({plain.Layer(0, kColourChannels)});
    std::vector<std::string> warnings;
    // Collects each warning issued while the scope lives into the vector.
    TWarningScope scope([&](std::string_view w) { warnings.emplace_back(w); });
    TPSPGraphic psp;
    // The last two bytes are blue 32 and 33, the samples of row 1. So pixel (1, 1) loses its blue
    // while row 0 keeps all of its colour.
    test::LoadOrThrow(psp, Bytes(plain.Data().begin(), plain.Data().end() - 2));
    EXPECT_EQ(psp.Pixel(1, 0), RGB(11, 21, 31));
    EXPECT_EQ(psp.Pixel(1, 1), RGB(13, 23, 0));
    EXPECT_EQ(warnings, std::vector<std::string>{DamagedDataWarning("PSP")});
}

TEST(PaintShopProReader, MutatedFilesFailCleanly) {
    std::vector<Bytes> seeds;
    for (unsigned version : {3u, 5u})
        for (Compression compression : {kNone, kRunLength, kLZ77}) {
            PspFile f(version);
            // Version 3 seeds hold 24-bit colour channels; version 5 seeds are 8-bit indexed with
            // a four-entry palette and one channel.
            f.Attributes(2, 2, compression, version == 3 ? 24 : 8).Palette(4);
            f.LayerStart({f.Layer(0, version == 3 ? kColourChannels : std::vector<Channel>{{0, {1, 2, 3, 0}}})});
            seeds.push_back(f.Data());
        }
    // A copy passes when its load either succeeds or throws the library's Exception; any other
    // exception, or a crash, fails the test.
    test::ForEachCorruptedCopy(seeds, {.Rounds = 150, .Keep = 36}, [](const test::DamagedCopy& copy) {
        TPSPGraphic psp;
        try {
            test::LoadOrThrow(psp, copy.File);
        } catch (const Exception&) {
        }
    });
}

} // namespace
