// The PNG graphic class: registration with the picture container, drawing, sharing and the
// operations it refuses.
#include <gtest/gtest.h>

#include "PngTestSupport.h"
#include "codecs/png/PngImage.h"
#include "platform/Canvas.h"
#include "platform/Picture.h"

namespace quorvix {
namespace {

using namespace test;

// Two rows: opaque red, transparent, half-transparent blue / opaque grey, green, white.
Bytes RgbaPng() {
    PngRecipe recipe;
    recipe.Width = 3;
    recipe.Height = 2;
    recipe.ColorType = 6;
    // Each row holds three pixels of four bytes (red, green, blue, alpha), as colour type 6
    // requires: 12 bytes per row.
    recipe.Rows = {{255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 128}, {90, 90, 90, 255, 0, 200, 0, 255, 255, 255, 255, 255}};
    return BuildPng(recipe);
}

// Pixels after drawing over white: the transparent pixel gives white, and the half-transparent
// blue gives 0 × 128/255 + 255 × 127/255 = 127 for red and green and 255 for blue.
const TColor kExpected[2][3] = {{RGB(255, 0, 0), RGB(255, 255, 255), RGB(127, 127, 255)},
                                {RGB(90, 90, 90), RGB(0, 200, 0), RGB(255, 255, 255)}};

void ExpectPicture(const TBitmap& bitmap) {
    ASSERT_EQ(bitmap.Width(), 3);
    ASSERT_EQ(bitmap.Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(bitmap.Pixel(x, y), kExpected[y][x]) << x << "," << y;
}

TEST(PngGraphic, RegisteredLastItReadsPngFilesThroughThePictureContainer) {
    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir / "a.PnG", RgbaPng()));
    const TGraphicClass& earlier = TBitmap::StaticClass();
    // Another class is registered for the same extension first, so the PNG registration must take
    // the extension over and its removal must hand it back.
    TPicture::RegisterFileFormat("png", "earlier reader", earlier);
    RegisterPngFormat();
    // The extension is looked up here in upper case, below in lower case, and the file itself has
    // a mixed-case one.
    EXPECT_EQ(TPicture::FindGraphicClass("PNG"), &TPngGraphic::StaticClass());

    TPicture picture;
    picture.LoadFromFile(dir / "a.PnG");
    auto* graphic = dynamic_cast<TPngGraphic*>(picture.Graphic());
    ASSERT_NE(graphic, nullptr);
    EXPECT_EQ(graphic->Width(), 3);
    EXPECT_EQ(graphic->Height(), 2);

    bool described = false;
    for (const TFileFormat& f : TPicture::FileFormats())
        if (f.GraphicClass == &TPngGraphic::StaticClass()) described = f.Description == "Portable Network Graphics";
    EXPECT_TRUE(described);

    UnregisterPngFormat();
    EXPECT_EQ(TPicture::FindGraphicClass("png"), &earlier);
    // The registry is static and outlives this test, so the earlier class is removed again.
    TPicture::UnregisterGraphicClass(earlier);
}

// The converter sizes a white 24-bit surface to the picture and draws the graphic at (0, 0).
TEST(PngGraphic, DrawCompositesOverWhiteAtTheOrigin) {
    TPngGraphic graphic;
    TMemoryStream stream(RgbaPng());
    graphic.LoadFromStream(stream);
    EXPECT_TRUE(graphic.Transparent());

    for (TPixelFormat format : {pf24bit, pf32bit}) {
        TBitmap surface;
        surface.SetSize(3, 2);
        surface.SetPixelFormat(format);
        // A black fill, so any white in the result can only come from the compositing and not from
        // the surface as it was.
        surface.Canvas().Brush.Color = clBlack;
        surface.Canvas().FillRect(Rect(0, 0, 3, 2));
        surface.Canvas().Draw(0, 0, graphic);
        ExpectPicture(surface);
    }

    TBitmap small;  // clipped to the surface; the rectangle is not used
    small.SetSize(2, 1);
    // The target rectangle starts at (1, 1) and is larger than the picture, yet the first row
    // still lands at the surface's origin.
    graphic.Draw(small.Canvas(), Rect(1, 1, 9, 9));
    EXPECT_EQ(small.Pixel(0, 0), kExpected[0][0]);
    EXPECT_EQ(small.Pixel(1, 0), kExpected[0][1]);

    TBitmap assigned;  // a bitmap taking the graphic receives the same picture
    assigned.Assign(graphic);
    ExpectPicture(assigned);
}

TEST(PngGraphic, AssignSharesTheImage) {
    TPngGraphic a;
    TMemoryStream stream(RgbaPng());
    a.LoadFromStream(stream);
    TPngGraphic b;
    b.Assign(a);
    EXPECT_EQ(b.Image(), a.Image());
    // Two owners of one image: the assignment shares the pointer and copies no pixels.
    EXPECT_EQ(a.Image().use_count(), 2);
    EXPECT_EQ(b.Width(), 3);

    TBitmap bitmap;
    // Assigning from a bitmap is rejected with a conversion error.
    EXPECT_THROW(b.Assign(bitmap), EConvertError);
}

TEST(PngGraphic, RefusedOperations) {
    TPngGraphic graphic;
    std::uint16_t format = 0;
    // Out-parameters the clipboard save call needs.
    std::uintptr_t data = 0, palette = 0;
    const std::vector<std::pair<std::function<void()>, std::string>> cases{
        {[&] { graphic.SetWidth(5); }, "Cannot set width on a TPngGraphic"},
        {[&] { graphic.SetHeight(5); }, "Cannot set height on a TPngGraphic"},
        {[&] { graphic.LoadFromClipboardFormat(2, 0, 0); }, "Cannot load a TPngGraphic from the Clipboard"},
        {[&] { graphic.SaveToClipboardFormat(format, data, palette); }, "Cannot save a TPngGraphic to the Clipboard"},
    };
    for (const auto& [call, message] : cases) {
        // Each call must throw EInvalidGraphicOperation with exactly its message; a call that
        // returns records a failure, and any other exception type ends the test.
        try {
            call();
            ADD_FAILURE() << "no error for " << message;
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(PngGraphic, SaveWritesTheHeldImageAndLoadErrorsPropagate) {
    TPngGraphic graphic;
    TMemoryStream in(RgbaPng());
    graphic.LoadFromStream(in);
    TMemoryStream out;
    graphic.SaveToStream(out);
    out.SetPosition(0);
    // The format check reads the signature but must leave the stream where it was, so the load
    // below starts at byte 0.
    EXPECT_TRUE(TPngGraphic::StaticClass().CanLoadStream(out));
    EXPECT_EQ(out.Position(), 0);

    TPngGraphic copy;
    copy.LoadFromStream(out);
    EXPECT_EQ(Bytes(copy.Image()->PixelData().begin(), copy.Image()->PixelData().end()),
              Bytes(graphic.Image()->PixelData().begin(), graphic.Image()->PixelData().end()));

    // Eight bytes of a GIF header, which is not a PNG signature.
    TMemoryStream bad(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0});
    EXPECT_FALSE(TPngGraphic::StaticClass().CanLoadStream(bad));
    EXPECT_THROW(copy.LoadFromStream(bad), EInvalidGraphic);
    // The failed load leaves the graphic with its previous 3 × 2 image.
    EXPECT_EQ(copy.Width(), 3);
}

} // namespace
} // namespace quorvix
