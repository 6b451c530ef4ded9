/*
 * Checks the colour name table, ParseColor and ColorText, which convert between text and TColor.
 * The table holds 52 uniquely named entries, fixed colours first and system colours last.
 * ParseColor reads "#RRGGBB" into a value with red in the low byte, reads names in any letter case
 * without the "cl" prefix, and reads decimal and "$" hex numbers; any other text raises
 * EConvertError. ColorText names a value by the first table entry that holds it, and otherwise
 * writes "$" with eight hex digits. The last test runs every entry through both functions.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/ColorNames.h"
#include "platform/SysUtils.h"

namespace quorvix {
namespace {

TEST(ColorNamesTest, TableHasTheFixedColoursThenSystemColours) {
    const auto names = ColorNames();
    ASSERT_EQ(names.size(), 52u);
    EXPECT_EQ(names[0].Name, "clBlack");
    EXPECT_EQ(names[19].Name, "clMedGray");
    EXPECT_EQ(names[19].Value, 0xA4A0A0);
    EXPECT_EQ(names[51].Name, "clWindowText");
    std::set<std::string_view> seen;
    for (const auto& entry : names) EXPECT_TRUE(seen.insert(entry.Name).second) << entry.Name;
}

struct ParseCase {
    const char* Text;
    TColor Value;
};

class ParseColorTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseColorTest, ReadsValue) {
    EXPECT_EQ(ParseColor(GetParam().Text), GetParam().Value) << GetParam().Text;
}

INSTANTIATE_TEST_SUITE_P(
    Colours, ParseColorTest,
    testing::Values(ParseCase{"#FF0000", 0x0000FF}, ParseCase{"#0080FF", 0xFF8000}, ParseCase{"#0080ff", 0xFF8000},
                    ParseCase{"#12345678", 0x563412},  // characters after the seventh are ignored
                    ParseCase{"#12345", 0x053412},     // six characters: one blue digit
                    ParseCase{"red", 0x0000FF}, ParseCase{"RED", 0x0000FF}, ParseCase{"Red", 0x0000FF},
                    ParseCase{"moneygreen", 0xC0DCC0}, ParseCase{"btnface", static_cast<TColor>(0xFF00000F)},
                    ParseCase{"3ddkshadow", static_cast<TColor>(0xFF000015)},
                    ParseCase{"menuhighlight", static_cast<TColor>(0xFF00001D)},
                    ParseCase{"scrollbar", static_cast<TColor>(0xFF000000)}, ParseCase{"none", 0x1FFFFFFF},
                    ParseCase{"default", 0x20000000}, ParseCase{"255", 255}, ParseCase{"$FF8000", 0xFF8000},
                    ParseCase{"-1", -1}, ParseCase{"16777215", 0xFFFFFF}));

TEST(ParseColorTest, UnreadableTextsRaise) {
    // Rejected texts include short hex, non-hex digits, names with the "cl" prefix, empty text and
    // a negative hex value.
    for (const char* text : {"#FF00", "#FF0", "#", "#GG0000", "#FF00G0", "#FF00 1", "clRed", "purpleish", "", "12ab",
                             "$", "#-10000"})
        EXPECT_THROW(ParseColor(text), EConvertError) << '"' << text << '"';
}

TEST(ColorTextTest, NamesFirstMatchElseEightHexDigits) {
    EXPECT_EQ(ColorText(0x0000FF), "clRed");
    // 255 is the same value as clRed, so it gets the name.
    EXPECT_EQ(ColorText(255), "clRed");
    EXPECT_EQ(ColorText(0xFF8000), "$00FF8000");
    EXPECT_EQ(ColorText(0), "clBlack");
    EXPECT_EQ(ColorText(static_cast<TColor>(0xFF00000F)), "clBtnFace");
    EXPECT_EQ(ColorText(static_cast<TColor>(0xFF000019)), "$FF000019");  // number 25 has no name
    EXPECT_EQ(ColorText(clNone), "clNone");
    // A negative value is written as its 32-bit pattern.
    EXPECT_EQ(ColorText(-2), "$FFFFFFFE");
}

TEST(ColorTextTest, EveryNameReadsBackWithoutItsPrefix) {
    for (const auto& entry : ColorNames()) {
        // Dropping the first two characters removes the "cl" prefix. The name is upper-cased to
        // show parsing ignores letter case.
        const std::string bare(entry.Name.substr(2));
        EXPECT_EQ(ParseColor(UpperCase(bare)), entry.Value) << entry.Name;
        EXPECT_EQ(ColorText(entry.Value), std::string(entry.Name));
    }
}

} // namespace
} // namespace quorvix
