/*
 * Checks that the filter list starts with an "All" entry naming every registered extension in
 * registration order, duplicates kept, followed by one entry per registration from newest to
 * oldest; an empty format list gives no entries, not even "All".
 */
#include <gtest/gtest.h>

#include "frontend/PictureFilter.h"

namespace quorvix {
namespace {

TEST(PictureFilter, AllFirstThenEveryRegistrationNewestFirst) {
    const std::vector<TFileFormat> formats{
        {"bmp", "Bitmaps", nullptr}, {"jpg", "JPEG images", nullptr}, {"bmp", "Windows bitmaps", nullptr}};
    const std::vector<TFilterEntry> entries = PictureFilterEntries(formats);
    const std::vector<TFilterEntry> expected{
        {"All", {"bmp", "jpg", "bmp"}},
        {"Windows bitmaps", {"bmp"}},
        {"JPEG images", {"jpg"}},
        {"Bitmaps", {"bmp"}},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(FilterEntryText(entries[0]), "All (*.bmp *.jpg *.bmp)");
    EXPECT_EQ(FilterEntryText(entries[2]), "JPEG images (*.jpg)");
    EXPECT_TRUE(PictureFilterEntries({}).empty());
}

} // namespace
} // namespace quorvix
