/*
 * Tests the SysUtils integer conversion and path helpers, TMemoryStream and TFileStream, and
 * TPicture's extension registry and bitmap access. The integer table pins which texts TryStrToInt
 * accepts, and StrToInt's message for a rejected one. The Picture tests change the process-wide
 * registry, so the registration test withdraws the classes it added before it ends.
 */
#include <gtest/gtest.h>

#include "platform/Classes.h"
#include "platform/Picture.h"
#include "platform/SysUtils.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;

// Accepted: a leading sign, a leading space and '$' hex in either case. "$FFFFFFFF" wraps to -1 as
// a 32-bit value. Rejected: "2147483648" (one past the maximum), "0x10", a bare "$", trailing
// letters and the empty string.
TEST(StrToInt, ReadsDecimalAndDollarHex) {
    const struct {
        const char* text;
        bool ok;
        std::int32_t value;
    } cases[] = {
        {"0", true, 0},         {"640", true, 640},         {"-90", true, -90},    {"+5", true, 5},
        {"$FF", true, 255},     {"$ff", true, 255},         {"$FFFFFFFF", true, -1}, {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0}, {"", false, 0}, {"12a", false, 0},
        {"0x10", false, 0},     {"$", false, 0},            {"abc", false, 0},     {" 7", true, 7},
    };
    for (const auto& c : cases) {
        std::int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        // The value is checked only on success, so what v holds after a rejected text is not fixed
        // by these tests.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    try {
        StrToInt("abc");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
}

TEST(Paths, ExtensionAndDirectoryParts) {
    // The extension is looked for only after the last separator, so "/a.b/c" has none. Only the
    // last dot counts, and the case of the extension is kept.
    EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
    EXPECT_EQ(ExtractFileExt("/a/c.tar.GZ"), ".GZ");
    EXPECT_EQ(ExtractFilePath("x.bmp"), "");
    EXPECT_EQ(ExtractFilePath("/tmp/x.bmp"), "/tmp/");
    EXPECT_EQ(ChangeFileExt("/a/b.jpg", ".png"), "/a/b.png");
}

TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
    TMemoryStream m;
    // The bytes written are 01 02 03 04 05 06 in order. Read big-endian, they give 0x0102 and then
    // 0x03040506.
    m.WriteDWordLE(0x04030201);
    m.WriteWordLE(0x0605);
    EXPECT_EQ(m.Size(), 6);
    m.SetPosition(0);
    EXPECT_EQ(m.ReadWordBE(), 0x0102);
    EXPECT_EQ(m.ReadDWordBE(), 0x03040506u);
    // All six bytes have been read, so one more byte is an EReadError.
    EXPECT_THROW(m.ReadByte(), EReadError);
    // Two bytes before the end of six is position 4, which holds 5.
    m.Seek(-2, soEnd);
    EXPECT_EQ(m.ReadByte(), 5);
}

TEST(Streams, FileStreamErrorsNameTheFile) {
    try {
        TFileStream f("/nonexistent-dir/x.bin", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        // The message must contain the path in quotes.
        EXPECT_NE(std::string(e.what()).find("Cannot open file \"/nonexistent-dir/x.bin\""), std::string::npos);
    }
}

namespace {
// A TBitmap subclass whose loader ignores the stream and sets the size to 7 x 3. A width of 7
// after a load therefore shows that this class read the file.
class TFakeGraphic : public TBitmap {
public:
    static const TGraphicClass& StaticClass() {
        static const TGraphicClass cls{"TFakeGraphic", &CreateGraphic<TFakeGraphic>, &TBitmap::StaticClass(), nullptr};
        return cls;
    }
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }
    void LoadFromStream(TStream&) override { SetSize(7, 3); }
};
} // namespace

// "zzq" and ".ZZQ" count as the same extension, and the newer registration wins. Withdrawing the
// fake class shows the older bitmap entry again, and withdrawing TBitmap leaves the extension
// unknown. The saved file is empty because the fake reader reads nothing.
TEST(Picture, NewestRegistrationWinsAndLookupIgnoresCase) {
    TPicture::RegisterFileFormat("zzq", "Old", TBitmap::StaticClass());
    TPicture::RegisterFileFormat(".ZZQ", "New", TFakeGraphic::StaticClass());
    EXPECT_EQ(TPicture::FindGraphicClass("zZq"), &TFakeGraphic::StaticClass());
    const quorvix::test::TempDir dir;
    const std::string path = dir / "picture.Zzq";
    TMemoryStream().SaveToFile(path);
    TPicture picture;
    picture.LoadFromFile(path);
    EXPECT_EQ(picture.Width(), 7);
    EXPECT_NE(dynamic_cast<TFakeGraphic*>(picture.Graphic()), nullptr);
    TPicture::UnregisterGraphicClass(TFakeGraphic::StaticClass());
    EXPECT_EQ(TPicture::FindGraphicClass("zzq"), &TBitmap::StaticClass());
    TPicture::UnregisterGraphicClass(TBitmap::StaticClass());
    EXPECT_EQ(TPicture::FindGraphicClass("zzq"), nullptr);
}

TEST(Picture, UnknownExtensionIsReported) {
    TPicture picture;
    try {
        // The expected error is the unknown-extension one, naming the extension with its dot.
        picture.LoadFromFile("/tmp/photo.xyz9");
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Unknown picture file extension (.xyz9)");
    }
}

TEST(Picture, BitmapAccessReplacesOtherGraphicsAndAssignCopies) {
    TPicture picture;
    TBitmap& b = picture.Bitmap();
    b.SetSize(2, 2);
    TBitmap source;
    source.SetSize(5, 4);
    // SetBitmap replaces the 2 x 2 bitmap made through Bitmap() with a copy of source.
    picture.SetBitmap(source);
    EXPECT_EQ(picture.Width(), 5);
    source.SetSize(1, 1);
    EXPECT_EQ(picture.Height(), 4);  // the container holds its own copy
}
