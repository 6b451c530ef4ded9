/*
 * Checks RegisterPlatformFormats and UnregisterPlatformFormats through TPicture's process-wide
 * format registry. The fixture registers before each test and withdraws after it. One test checks
 * the order and descriptions of the six platform entries and that lookup ignores case and a
 * leading dot. Another saves a bitmap and writes a hand-built icon, then loads each by its
 * extension. The last registers and withdraws on its own and checks that no platform class remains
 * and that a jpg extension is then unknown.
 */
#include "platform/PlatformFormats.h"

#include <gtest/gtest.h>

#include "platform/Bitmap.h"
#include "platform/Icon.h"
#include "platform/Jpeg.h"
#include "platform/Metafile.h"
#include "platform/Picture.h"
#include "platform/SysUtils.h"
#include "tests/support/TestSupport.h"

namespace quorvix {
namespace {

class PlatformFormats : public testing::Test {
protected:
    void SetUp() override { RegisterPlatformFormats(); }
    void TearDown() override { UnregisterPlatformFormats(); }
};

TEST_F(PlatformFormats, RegistersInOrderWithDescriptions) {
    const std::vector<TFileFormat> formats = TPicture::FileFormats();
    // The list can hold formats registered elsewhere, so only its last six entries are compared.
    // The test requires the platform registration to end the list, in exactly this order.
    ASSERT_GE(formats.size(), 6u);
    const std::vector<TFileFormat> last(formats.end() - 6, formats.end());
    const std::vector<std::tuple<std::string, std::string, const TGraphicClass*>> expected = {
        {"bmp", "Bitmaps", &TBitmap::StaticClass()},
        {"ico", "Icons", &TIcon::StaticClass()},
        {"emf", "Enhanced Metafiles", &TMetafile::StaticClass()},
        {"wmf", "Metafiles", &TMetafile::StaticClass()},
        {"jpeg", "JPEG Image File", &TJPEGImage::StaticClass()},
        {"jpg", "JPEG Image File", &TJPEGImage::StaticClass()},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(last[i].Extension, std::get<0>(expected[i]));
        EXPECT_EQ(last[i].Description, std::get<1>(expected[i]));
        EXPECT_EQ(last[i].GraphicClass, std::get<2>(expected[i]));
    }
    // Lookup accepts an upper-case extension and one with a leading dot.
    EXPECT_EQ(TPicture::FindGraphicClass("JPG"), &TJPEGImage::StaticClass());
    EXPECT_EQ(TPicture::FindGraphicClass(".Ico"), &TIcon::StaticClass());
}

TEST_F(PlatformFormats, PictureLoadsBitmapsAndIconsByExtension) {
    TBitmap bitmap;
    bitmap.SetSize(3, 2);
    bitmap.SetPixel(1, 1, clRed);
    const test::TempDir dir;
    // The upper-case .BMP extension must still reach TBitmap when loading.
    const std::string bmp = dir / "platform_formats.BMP";
    bitmap.SaveToFile(bmp);

    TPicture picture;
    picture.LoadFromFile(bmp);
    ASSERT_NE(dynamic_cast<TBitmap*>(picture.Graphic()), nullptr);
    // The red pixel set before saving must survive the round trip through the file.
    EXPECT_EQ(picture.Bitmap().Pixel(1, 1), clRed);

    // A one-pixel 24-bit icon: directory, entry, header with doubled height, pixel row, mask row.
    const std::vector<std::uint8_t> ico = {
        0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 24, 0, 48, 0, 0, 0, 22, 0, 0, 0,
        40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        255, 0, 0, 0, 0, 0, 0, 0};
    const std::string icoPath = dir / "platform_formats.ico";
    TMemoryStream(ico).SaveToFile(icoPath);
    picture.LoadFromFile(icoPath);
    // The ico extension must produce a TIcon graphic rather than keep the earlier bitmap.
    ASSERT_NE(dynamic_cast<TIcon*>(picture.Graphic()), nullptr);
    TBitmap painted;
    // The icon's pixel is read by copying the graphic into a bitmap, since pixels are read through
    // TBitmap.
    painted.Assign(*picture.Graphic());
    EXPECT_EQ(painted.Pixel(0, 0), clBlue);
}

// This test uses no fixture. It registers and withdraws the platform formats itself, then checks
// every remaining format.
TEST(PlatformFormatsWithdrawn, UnregisterForgetsEveryPlatformClass) {
    RegisterPlatformFormats();
    UnregisterPlatformFormats();
    for (const TFileFormat& f : TPicture::FileFormats()) {
        EXPECT_NE(f.GraphicClass, &TBitmap::StaticClass()) << f.Extension;
        EXPECT_NE(f.GraphicClass, &TIcon::StaticClass()) << f.Extension;
        EXPECT_NE(f.GraphicClass, &TJPEGImage::StaticClass()) << f.Extension;
    }
    TPicture picture;
    try {
        picture.LoadFromFile("picture.jpg");
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& e) {
        // The expected error is the unknown-extension one, with the extension's leading dot kept
        // in the message.
        EXPECT_STREQ(e.what(), "Unknown picture file extension (.jpg)");
    }
}

} // namespace
} // namespace quorvix
