// The format registry: its own bookkeeping, what reaches the picture container, and the
// library's registration table.
#include <gtest/gtest.h>

#include <algorithm>

#include "formats/RoridedUv.h"
#include "platform/Icon.h"
#include "platform/Jpeg.h"
#include "platform/Metafile.h"
#include "platform/Picture.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;

namespace {

// Both test classes are compared by address, both here and in the container, so every registration
// must pass these same objects.
const TGraphicClass kAlpha{"TAlpha"};
const TGraphicClass kBeta{"TBeta"};

// Gathers "extension=description" for each container entry whose class pointer is cls, in
// container order. It is empty when the container holds nothing for the class.
std::vector<std::string> ContainerExtensionsOf(const TGraphicClass& cls) {
    std::vector<std::string> out;
    for (const TFileFormat& f : TPicture::FileFormats())
        if (f.GraphicClass == &cls) out.push_back(f.Extension + "=" + f.Description);
    return out;
}

class FileFormatListTest : public testing::Test {
protected:
    // Withdrawing both classes after each test keeps a failed test's container registrations out
    // of the next test's ContainerExtensionsOf checks.
    void TearDown() override {
        TPicture::UnregisterGraphicClass(kAlpha);
        TPicture::UnregisterGraphicClass(kBeta);
    }
};

// The empty extension is skipped, so kBeta's first entry is "ba" and its class entry sits at index
// 1. Extension indexes run aa=0, ab=1, ac=2. Lookup ignores case, so "AB" finds "ab". The
// container gets the row's own description when given, else the class's: "ab" keeps "Alpha B
// files" while "ac" falls back to "Alpha files".
TEST_F(FileFormatListTest, AddFormatKeepsCountsAndPassesDescriptions) {
    TFileFormatList list;
    list.AddFormat("aa", "Alpha files", "", 8, kAlpha);
    list.AddFormat("ab", "", "Alpha B files", 8, kAlpha);
    list.AddFormat("ac", "", "", 16, kAlpha);
    list.AddFormat("", "ignored", "", 8, kBeta);  // empty extension: nothing happens
    list.AddFormat("ba", "Beta files", "", 8, kBeta);

    EXPECT_EQ(list.IndexOfExtension("AB"), 1);
    EXPECT_EQ(list.IndexOfExtension(""), -1);
    EXPECT_EQ(list.IndexOfExtension("zz"), -1);
    EXPECT_EQ(list.IndexOfClass(kBeta), 1);
    ASSERT_EQ(list.ClassEntries().size(), 2u);
    EXPECT_EQ(list.ClassEntries()[0]->ExtensionCount, 3u);
    // Index 2 is "ac", the only row added with kinds 16.
    EXPECT_EQ(list.ExtensionEntries()[2]->FormatKinds, 16);
    EXPECT_EQ(ContainerExtensionsOf(kAlpha),
              (std::vector<std::string>{"aa=Alpha files", "ab=Alpha B files", "ac=Alpha files"}));

    // A later common description replaces the class's description for later registrations.
    list.AddFormat("ad", "Alpha images", "", 8, kAlpha);
    // The common description "Alpha images" now replaces the class's "Alpha files", and the
    // container entry for "ad" uses it.
    EXPECT_EQ(list.ClassEntries()[0]->ClassDescription, "Alpha images");
    EXPECT_EQ(list.ContainerDescription(list.IndexOfExtension("ad")), "Alpha images");
}

// The duplicate check ignores case, and the message echoes the text as passed ("AA"). The refused
// call must leave no class entry for kBeta and nothing in the container.
TEST_F(FileFormatListTest, DuplicateExtensionIsRefusedAndChangesNothing) {
    TFileFormatList list;
    list.AddFormat("aa", "Alpha files", "", 8, kAlpha);
    try {
        list.AddFormat("AA", "Beta files", "", 8, kBeta);
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Attempt to register AA twice.");
    }
    EXPECT_EQ(list.ExtensionEntries().size(), 1u);
    EXPECT_EQ(list.IndexOfClass(kBeta), -1);
    EXPECT_TRUE(ContainerExtensionsOf(kBeta).empty());
}

// A class entry lives while its extension count is above zero. The container only drops whole
// classes, so it is withdrawn just when the last extension goes.
TEST_F(FileFormatListTest, RemoveFormatByExtensionAndByClass) {
    TFileFormatList list;
    list.AddFormat("aa", "Alpha files", "", 8, kAlpha);
    list.AddFormat("ab", "", "", 8, kAlpha);
    list.AddFormat("ba", "Beta files", "", 8, kBeta);
    list.AddFormat("bb", "", "", 8, kBeta);

    list.RemoveFormat("zz", kAlpha);  // not registered: nothing happens
    // The class still has "ab" here, so its count drops from 2 to 1.
    list.RemoveFormat("aa", kAlpha);
    EXPECT_EQ(list.ClassEntries()[0]->ExtensionCount, 1u);
    EXPECT_FALSE(ContainerExtensionsOf(kAlpha).empty());  // the container keeps the class
    list.RemoveFormat("AB", kAlpha);
    EXPECT_EQ(list.IndexOfClass(kAlpha), -1);
    EXPECT_TRUE(ContainerExtensionsOf(kAlpha).empty());

    // An empty extension removes every extension of the class at once, and with it the class entry
    // and its container registrations.
    list.RemoveFormat("", kBeta);
    EXPECT_TRUE(list.ExtensionEntries().empty());
    EXPECT_TRUE(list.ClassEntries().empty());
    EXPECT_TRUE(ContainerExtensionsOf(kBeta).empty());
    list.RemoveFormat("", kBeta);  // a class no longer registered: nothing happens
}

// Only the end of the inner scope destroys the list, and destruction alone must withdraw each of
// its classes from the container.
TEST_F(FileFormatListTest, ClearingWithdrawsEveryClassFromTheContainer) {
    {
        TFileFormatList list;
        list.AddFormat("aa", "Alpha files", "", 8, kAlpha);
        list.AddFormat("ba", "Beta files", "", 8, kBeta);
    }
    EXPECT_TRUE(ContainerExtensionsOf(kAlpha).empty());
    EXPECT_TRUE(ContainerExtensionsOf(kBeta).empty());
}

// The library's table, registered and withdrawn as the programs do at start and end.
class LibraryRegistration : public testing::Test {
protected:
    // Each test starts with the library table registered and ends with it withdrawn.
    void SetUp() override { RegisterLibraryFormats(); }
    void TearDown() override { UnregisterLibraryFormats(); }
};

TEST_F(LibraryRegistration, TableRowsInOrderWithTheirDescriptions) {
    TFileFormatList* list = FileFormatList();
    ASSERT_NE(list, nullptr);
    // A repeated registration must keep the same list object rather than build a second one.
    RegisterLibraryFormats();  // a second start-up changes nothing
    EXPECT_EQ(FileFormatList(), list);

    std::vector<std::string> rows;
    // Each row pairs the list's extension text with the description the container received for
    // that index.
    for (int i = 0; i < static_cast<int>(list->ExtensionEntries().size()); ++i)
        rows.push_back(list->ExtensionEntries()[i]->ExtensionText + "=" + list->ContainerDescription(i));
    const std::vector<std::string> firstRows{
        "bmp=Windows bitmaps",     "ico=Windows icons",
        "wmf=Windows metafiles",   "emf=Windows enhanced meta files",
        "jfif=JFIF images",        "jpg=JPG images",
        "jpe=JPE images",          "jpeg=JPEG images",
        "rle=Run length encoded Windows bitmaps", "dib=Device independant Windows bitmaps",
        "win=Truevision images",   "vst=Truevision images",
        "vda=Truevision images",   "tga=Truevision images",
        "icb=Truevision images"};
    ASSERT_GE(rows.size(), firstRows.size());
    // Only the first 15 rows are pinned, in registration order; later rows may vary in number.
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(firstRows.size())), firstRows);

    // This indexes straight with IndexOfClass's result, so it only suits classes known to be
    // registered.
    auto countOf = [&](const TGraphicClass& cls) { return list->ClassEntries()[list->IndexOfClass(cls)]->ExtensionCount; };
    EXPECT_EQ(countOf(TTargaGraphic::StaticClass()), 5u);
    // Bitmap counts bmp, rle and dib. Targa counts win, vst, vda, tga and icb.
    EXPECT_EQ(countOf(TBitmap::StaticClass()), 3u);
    EXPECT_EQ(countOf(TJPEGImage::StaticClass()), 5u);  // jfif, jpg, jpe, jpeg and mpo
    EXPECT_EQ(countOf(TMetafile::StaticClass()), 2u);
    // The metafile class keeps the wmf row's description, although the emf row carries its own.
    EXPECT_EQ(list->ClassEntries()[list->IndexOfClass(TMetafile::StaticClass())]->ClassDescription, "Windows metafiles");
    // "TGA" in capitals finds the lower-case row.
    EXPECT_EQ(list->ExtensionEntries()[list->IndexOfExtension("TGA")]->FormatKinds, 8);
    // The JPEG class description matches the jpg row, not the first row, jfif.
    EXPECT_EQ(list->ClassEntries()[list->IndexOfClass(TJPEGImage::StaticClass())]->ClassDescription, "JPG images");

    try {
        // The library already holds "bmp", so adding it again throws with the text as given.
        list->AddFormat("bmp", "", "", 8, TBitmap::StaticClass());
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Attempt to register bmp twice.");
    }
}

// The same bytes are written under each Targa extension, "TGA" in capitals included. The container
// must resolve every one to the Targa class, case ignored, and decode a red first pixel.
TEST_F(LibraryRegistration, PictureContainerLoadsTargaByEveryExtension) {
    const test::TempDir dir;
    const std::uint8_t file[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 0, 0, 255};
    for (const char* ext : {"win", "vst", "vda", "TGA", "icb"}) {
        const std::string path = dir / (std::string("red.") + ext);
        test::WriteBytes(path, file);
        TPicture picture;
        picture.LoadFromFile(path);
        ASSERT_NE(picture.Graphic(), nullptr);
        EXPECT_EQ(&picture.Graphic()->GraphicClass(), &TTargaGraphic::StaticClass()) << ext;
        EXPECT_EQ(picture.Bitmap().Pixel(0, 0), clRed) << ext;
    }
}

// Removing "rle" lowers the bitmap count from 3 to 2, but the container keeps the mapping because
// it withdraws whole classes only.
TEST_F(LibraryRegistration, WithdrawingKeepsClassesThatStillHaveExtensions) {
    TFileFormatList* list = FileFormatList();
    list->RemoveFormat("rle", TBitmap::StaticClass());
    EXPECT_EQ(list->ClassEntries()[list->IndexOfClass(TBitmap::StaticClass())]->ExtensionCount, 2u);
    EXPECT_EQ(TPicture::FindGraphicClass("bmp"), &TBitmap::StaticClass());
    EXPECT_EQ(TPicture::FindGraphicClass("rle"), &TBitmap::StaticClass());  // the container cannot forget one
}

TEST_F(LibraryRegistration, FilterListsRegistrationsNewestFirst) {
    const std::string filter = GraphicFilter();
    // The "All" group is the filter text before its first '|'.
    const std::string all = filter.substr(0, filter.find('|'));
    // The last rows of the table come first; the Truevision rows keep their reversed order.
    EXPECT_EQ(all.rfind("All (*.mpo;*.jpx;", 0), 0u) << all;
    EXPECT_NE(all.find(";*.heic;*.png;*.psp;"), std::string::npos) << all;
    EXPECT_NE(all.find(";*.icb;*.tga;*.vda;*.vst;*.win;*.dib;*.rle;"), std::string::npos) << all;
    EXPECT_LT(all.find("*.pbm;"), all.find("*.icb;")) << all;  // the portable maps come after Targa
    EXPECT_LT(all.find("*.tif;"), all.find("*.icb;")) << all;  // and so does TIFF
    // An extension registered twice (the platform's and the library's "bmp") is listed once.
    TPicture::RegisterFileFormat("tga", "Other", TBitmap::StaticClass());
    const std::string again = GraphicFilter();
    EXPECT_EQ(again.rfind("All (*.tga;*.mpo;", 0), 0u) << again.substr(0, 40);
    EXPECT_NE(again.find(";*.icb;*.vda;"), std::string::npos) << again;
    // This withdraws the whole bitmap class from the container, platform and library extensions
    // alike.
    TPicture::UnregisterGraphicClass(TBitmap::StaticClass());
    // The per-format groups of the first filter list each Truevision extension separately, newest
    // first.
    EXPECT_NE(filter.find("|Truevision images (*.icb)|*.icb|Truevision images (*.tga)|*.tga|"), std::string::npos);
}

// No fixture is used, so this test controls its own start-up and shutdown. After shutdown the list
// pointer is null and the container knows none of the library's extensions.
TEST(LibraryShutdown, WithdrawsEverythingItRegistered) {
    RegisterLibraryFormats();
    UnregisterLibraryFormats();
    EXPECT_EQ(FileFormatList(), nullptr);
    EXPECT_EQ(TPicture::FindGraphicClass("tga"), nullptr);
    EXPECT_EQ(TPicture::FindGraphicClass("rle"), nullptr);
    EXPECT_EQ(TPicture::FindGraphicClass("jfif"), nullptr);
    UnregisterLibraryFormats();  // a second shutdown changes nothing
}

} // namespace
