/*
 * Checks which graphic class each extension reaches while a TFormatStartup is alive, for the
 * default units and for kWindowFormatUnits. It also checks that destroying the startup empties the
 * format registry, so that a later startup can register again. Lookups go through
 * TPicture::FindGraphicClass, so extensions are given in mixed case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/gif/GIFImage.h"
#include "codecs/png/TPngGraphic.h"
#include "formats/LibraryPngGraphic.h"
#include "formats/PaintShopProGraphic.h"
#include "formats/PhotoshopGraphic.h"
#include "formats/TargaGraphic.h"
#include "platform/Bitmap.h"
#include "platform/Jpeg.h"
#include "platform/Metafile.h"
#include "platform/Picture.h"
#include "startup/FormatStartup.h"

namespace quorvix {
namespace {

struct Route {
    const char* Extension;
    const TGraphicClass* Class; // nullptr: the extension is not known
};

// Each failure names its extension, and a nullptr Class expects the extension to be unknown.
void ExpectRoutes(const std::vector<Route>& routes) {
    for (const Route& route : routes)
        EXPECT_EQ(TPicture::FindGraphicClass(route.Extension), route.Class) << route.Extension;
}

TEST(FormatStartupTest, ConvertersReadGifAndPngThroughTheirCodecs) {
    const TFormatStartup startup;
    // With the default units, png reaches TPngGraphic, while the window units below route it to
    // TPNGGraphic.
    ExpectRoutes({{"png", &TPngGraphic::StaticClass()},
                  {"GIF", &TGIFImage::StaticClass()},
                  {"tga", &TTargaGraphic::StaticClass()},
                  {"psd", &TPSDGraphic::StaticClass()},
                  {"pdd", &TPSDGraphic::StaticClass()},
                  {"psp", &TPSPGraphic::StaticClass()},
                  {"jpg", &TJPEGImage::StaticClass()},
                  {"bmp", &TBitmap::StaticClass()},
                  {"wmf", &TMetafile::StaticClass()},
                  {"EMF", &TMetafile::StaticClass()}});
}

TEST(FormatStartupTest, WindowReadsGifThroughItsCodecAndPngThroughTheLibrary) {
    const TFormatStartup startup(kWindowFormatUnits);
    ExpectRoutes({{"gif", &TGIFImage::StaticClass()},
                  {"tga", &TTargaGraphic::StaticClass()},
                  {"jpeg", &TJPEGImage::StaticClass()},
                  {"png", &TPNGGraphic::StaticClass()},
                  {"psd", &TPSDGraphic::StaticClass()},
                  {"wmf", &TMetafile::StaticClass()},
                  {"emf", &TMetafile::StaticClass()}});
}

TEST(FormatStartupTest, EndWithdrawsEveryRegistrationAndAllowsANewStart) {
    // Three rounds, the default units before and after a round without the GIF codec and PNG
    // binding. This checks that a start after an end registers again. The inner braces destroy the
    // startup before the emptiness checks.
    for (const TFormatUnits units : {TFormatUnits{}, TFormatUnits{.GifCodec = false, .PngBinding = false}, TFormatUnits{}}) {
        {
            const TFormatStartup startup(units);
            EXPECT_FALSE(TPicture::FileFormats().empty());
            // gif is known exactly when GifCodec is set.
            EXPECT_EQ(TPicture::FindGraphicClass("gif") != nullptr, units.GifCodec);
        }
        // Ending must remove every registration, including the formats that are always registered.
        EXPECT_TRUE(TPicture::FileFormats().empty());
        ExpectRoutes({{"bmp", nullptr}, {"tga", nullptr}, {"gif", nullptr}, {"png", nullptr}});
    }
}

} // namespace
} // namespace quorvix
