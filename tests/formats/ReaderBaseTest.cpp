// The readers' base class and the helpers they share.
#include <gtest/gtest.h>

#include <vector>

#include "formats/RoridedUv.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;

namespace {

using test::Bytes;

// A real reader accepts these bytes first, so the refusal below comes from the base class itself;
// its properties then show zero width, unknown scheme and compression, no strip rows and a gamma
// of 1.0.
TEST(ReaderBase, ReadPropertiesResetsEverythingButGamma) {
    TTargaGraphic tga;
    TMemoryStream stream(Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 0, 24, 0});
    ASSERT_TRUE(tga.ReadProperties(stream, 0));
    TRoridedUvGraphic base;
    // Rewinding hands the base reader the same bytes from the start that the Targa reader was
    // given.
    stream.SetPosition(0);
    EXPECT_FALSE(base.ReadProperties(stream, 0));
    const TImageProperties& p = base.ImageProperties();
    EXPECT_EQ(p.ImageWidth, 0);
    EXPECT_EQ(p.PixelScheme, schUnknown);
    EXPECT_EQ(p.CompressionKind, cmpUnknown);
    EXPECT_FLOAT_EQ(p.GammaValue, 1.0f);
    EXPECT_TRUE(p.StripRows.empty());
}

// Assign between two readers carries the image properties along with the pixels; from a plain
// bitmap it takes the size and pixels but keeps the properties the copy already had.
TEST(ReaderBase, AssignCopiesPropertiesOnlyFromReaders) {
    TTargaGraphic source;
    TMemoryStream stream(Bytes{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 0x80, 0, 0, 255});
    source.LoadFromStream(stream);

    TTargaGraphic copy;
    copy.Assign(source);
    EXPECT_EQ(copy.ImageProperties().CompressionKind, cmpRLE);
    EXPECT_EQ(copy.Pixel(0, 0), clRed);

    TBitmap plain;
    plain.SetSize(2, 2);
    copy.Assign(plain);
    EXPECT_EQ(copy.Width(), 2);
    EXPECT_EQ(copy.ImageProperties().CompressionKind, cmpRLE);  // left as it was
}

// A reader's class descriptor reaches both the base class and the bitmap class through
// InheritsFrom, and Create builds an object of the reader's own type; the base descriptor's
// content test refuses forty zero bytes.
TEST(ReaderBase, ClassDescriptorsChainToTheBitmap) {
    const TGraphicClass& targa = TTargaGraphic::StaticClass();
    EXPECT_TRUE(targa.InheritsFrom(TRoridedUvGraphic::StaticClass()));
    EXPECT_TRUE(targa.InheritsFrom(TBitmap::StaticClass()));
    auto made = targa.Create();
    EXPECT_NE(dynamic_cast<TTargaGraphic*>(made.get()), nullptr);
    TMemoryStream stream(Bytes(40));
    EXPECT_FALSE(TRoridedUvGraphic::StaticClass().CanLoadStream(stream));
}

// The same header the Targa reader accepts from a stream is accepted from a file through the Targa
// descriptor and refused through the base descriptor.
TEST(ReaderBase, CanLoadFileAsksTheClassTest) {
    const test::TempDir dir;
    const std::string path = dir / "canload.tga";
    test::WriteBytes(path, Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3});
    EXPECT_TRUE(CanLoadFile(TTargaGraphic::StaticClass(), path));
    EXPECT_FALSE(CanLoadFile(TRoridedUvGraphic::StaticClass(), path));
}

TEST(ReaderHelpers, ErrorRaisersFillTheirPlaceholders) {
    try {
        // Placeholders are filled in order from the list; FAIL is reached only if nothing is
        // thrown.
        LoadFailedFmt("Cannot load image. %s not supported for %s files.", {"The compression scheme is", "PSP"});
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Cannot load image. The compression scheme is not supported for PSP files.");
    }
    // Text from a file never acts as a placeholder.
    EXPECT_EQ(FormatMessage("%s and %s", {"%s%d", "x"}), "%s%d and x");
    EXPECT_THROW(LoadFailed("x"), EInvalidGraphic);
}

TEST(ReaderHelpers, PeekHeaderNeedsMoreThanItsMinimumAndPutsThePositionBack) {
    struct Case {
        const char* Name;
        std::int64_t Start;
        std::size_t HeaderSize;
        std::uint64_t MoreThan;
        bool Expected;
    };
    const Case cases[] = {
        {"one byte beyond the minimum", 0, 4, 5, true},
        {"exactly the minimum", 0, 4, 6, false},
        {"counted from the position", 2, 4, 3, true},
        {"minimum reached only from the start", 2, 4, 4, false},
        {"minimum below the header, header cut short", 3, 4, 0, false},
        {"position past the end", 9, 1, 0, false},
    };
    // The stream holds the six bytes 1 to 6; it must hold more than MoreThan bytes from the
    // current position and enough for the whole header: from position 2 four remain, which passes
    // MoreThan 3 but not MoreThan 4.
    for (const Case& c : cases) {
        TMemoryStream stream(Bytes{1, 2, 3, 4, 5, 6});
        stream.SetPosition(c.Start);
        std::vector<std::uint8_t> header(c.HeaderSize);
        EXPECT_EQ(PeekHeader(stream, header, c.MoreThan), c.Expected) << c.Name;
        // Every case, passing or failing, must leave the position where it started.
        EXPECT_EQ(stream.Position(), c.Start) << c.Name;
        if (c.Expected) {
            // A successful peek reads from the current position, and the byte at position Start
            // holds Start + 1.
            EXPECT_EQ(header[0], c.Start + 1) << c.Name;
        }
    }
}

TEST(ReaderHelpers, ByteSwaps) {
    EXPECT_EQ(SwapLong(0x01020304u), 0x04030201u);
    Bytes words{1, 2, 3, 4, 5};
    SwapWords(words, 5);  // only the two whole words
    EXPECT_EQ(words, (Bytes{2, 1, 4, 3, 5}));
    Bytes longs{1, 2, 3, 4, 5, 6, 7};
    // Seven bytes hold only one whole long, so only the first four are reversed and the last three
    // stay.
    SwapLongs(longs, 2);
    EXPECT_EQ(longs, (Bytes{4, 3, 2, 1, 5, 6, 7}));
}

TEST(ReaderHelpers, AddPreviousUndoesDifferencing) {
    Bytes one{10, 5, 250, 10};
    // Each of the three bytes after the first gains the byte before it, modulo 256: 5 + 10 = 15,
    // 250 + 15 = 265 kept as 9, then 10 + 9 = 19.
    AddPrevious1(one, 3);
    EXPECT_EQ(one, (Bytes{10, 15, 9, 19}));
    Bytes three{1, 2, 3, 1, 1, 1, 1, 1, 1};
    // Each byte gains the byte three places back, and a count of 2 covers the second and third
    // pixels: 1 + 1 = 2, then 1 + 2 = 3 for the last pixel's first byte.
    AddPrevious3(three, 2);
    EXPECT_EQ(three, (Bytes{1, 2, 3, 2, 3, 4, 3, 4, 5}));
    Bytes four{1, 2, 3, 4, 1, 1, 1, 1};
    // With four bytes per pixel, a count of 1 adds the first pixel to the second.
    AddPrevious4(four, 1);
    EXPECT_EQ(four, (Bytes{1, 2, 3, 4, 2, 3, 4, 5}));
    // A count reaching past the row stops at its end.
    Bytes shortRow{1, 1, 1};
    AddPrevious1(shortRow, 100);
    EXPECT_EQ(shortRow, (Bytes{1, 2, 3}));
}

} // namespace
