/*
 * Checks the list-file format, in which every row is stored as four lines (a path and three column
 * texts), each ended by CR LF. ListFileText and ParseListFile convert between rows and text.
 * SaveListFile and LoadListFile do the same through a file and throw EStreamError when the file
 * cannot be read or written. SplitLines decides where lines break, and uneven input is checked for
 * how many rows survive and which error text is set. GetFileSize is checked to return 0 for
 * missing paths and directories and to report sizes that need more than 32 bits.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "DeskTestSupport.h"
#include "frontend/ListFile.h"
#include "platform/SysUtils.h"

namespace quorvix {
namespace {

// The second path holds a space and an upper-case extension, so the round trip has to keep both
// unchanged.
const std::vector<TListRow> kTwoRows{
    {"/p/a.jpg", {"1024x768", ".jpg", "5000 byte(s)"}},
    {"/p/b c.PCX", {"3x2", ".PCX", "12 byte(s)"}},
};

TEST(ListFile, WritesFourCrLfLinesPerRowAndReadsThemBack) {
    const std::string text = ListFileText(kTwoRows);
    EXPECT_EQ(text,
              "/p/a.jpg\r\n1024x768\r\n.jpg\r\n5000 byte(s)\r\n"
              "/p/b c.PCX\r\n3x2\r\n.PCX\r\n12 byte(s)\r\n");
    // Two rows of four lines give eight; the final CR LF adds no empty ninth line.
    EXPECT_EQ(SplitLines(text).size(), 8u);

    const test::TempDir dir;
    const std::string name = dir / "list";  // no extension is added
    SaveListFile(name, kTwoRows);
    const TListFileContent content = LoadListFile(name);
    EXPECT_EQ(content.Rows, kTwoRows);
    EXPECT_TRUE(content.Error.empty());
    // No rows yields empty text, not a lone line break.
    EXPECT_EQ(ListFileText({}), "");
}

TEST(ListFile, RowWithoutColumnTextsKeepsTheFollowingRowsAligned) {
    const std::vector<TListRow> rows{{"/p/broken.tga", {}}, kTwoRows[0]};
    const std::string text = ListFileText(rows);
    // Thirteen path characters plus four CR LF pairs make 21: the three missing column texts are
    // written as empty lines, so the next row still starts on a line whose index is a multiple of
    // four.
    EXPECT_EQ(text.substr(0, 21), "/p/broken.tga\r\n\r\n\r\n\r\n");
    const TListFileContent content = ParseListFile(text);
    ASSERT_EQ(content.Rows.size(), 2u);
    EXPECT_EQ(content.Rows[0].SubItems, (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(content.Rows[1], kTwoRows[0]);
}

TEST(ListFile, SplitsLinesAtCrLfOrEither) {
    using Lines = std::vector<std::string>;
    // A bare LF and a bare CR each end a line, and CR LF ends just one; a break at the very end
    // adds no empty line, which is why "\r\n" gives a single empty line and "a\n\rb" gives an
    // empty line in the middle.
    const std::pair<std::string, Lines> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(SplitLines(text), lines) << testing::PrintToString(text);
}

TEST(ListFile, LineCountsThatAreNotAMultipleOfFour) {
    struct Case {
        int lines;
        std::size_t rows;
        std::size_t lastRowSubItems;
        bool error;
    };
    // Lines are taken in groups of four: a leftover group of one line (5 or 9 lines) is dropped
    // silently, while a group of two or three lines becomes a row with fewer column texts and sets
    // an error naming the total line count.
    const Case cases[] = {
        {0, 0, 0, false}, {1, 0, 0, false}, {4, 1, 3, false}, {5, 1, 3, false},
        {6, 2, 1, true},  {7, 2, 2, true},  {8, 2, 3, false}, {9, 2, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        std::string text;
        for (int i = 0; i < c.lines; ++i) text += "line" + std::to_string(i) + "\r\n";
        const TListFileContent content = ParseListFile(text);
        ASSERT_EQ(content.Rows.size(), c.rows);
        if (c.rows > 0) {
            // Paths come from every fourth line, so the last of n rows has the path "line"
            // followed by (n - 1) * 4.
            EXPECT_EQ(content.Rows.back().Path, "line" + std::to_string((c.rows - 1) * 4));
            EXPECT_EQ(content.Rows.back().SubItems.size(), c.lastRowSubItems);
        }
        EXPECT_EQ(content.Error.empty(), !c.error);
        if (c.error) {
            EXPECT_EQ(content.Error, "List index out of bounds (" + std::to_string(c.lines) + ")");
        }
    }
}

TEST(ListFile, MissingOrUnwritableFilesRaise) {
    const test::TempDir dir;
    EXPECT_THROW(LoadListFile(dir / "missing.txt"), EStreamError);
    EXPECT_THROW(SaveListFile(dir / "no/such/dir/list.txt", kTwoRows), EStreamError);
}

TEST(ListFile, FileSizesIncludingBeyondFourGiB) {
    const test::TempDir dir;
    const std::string small = dir / "small";
    ASSERT_TRUE(test::WriteFile(small, "12345"));
    EXPECT_EQ(GetFileSize(small), 5u);
    EXPECT_EQ(GetFileSize(dir / "missing"), 0u);
    EXPECT_EQ(GetFileSize(dir.Path()), 0u);

    // A sparse file takes no disk space.
    const std::string big = dir / "big";
    ASSERT_TRUE(test::WriteFile(big, ""));
    std::error_code error;
    // 5 << 30 is 5368709120, more than 32 bits hold, so a size kept in a 32-bit value would come
    // out wrong.
    std::filesystem::resize_file(big, 5ull << 30, error);
    if (error) GTEST_SKIP() << "cannot make a sparse file here: " << error.message();
    EXPECT_EQ(GetFileSize(big), 5368709120u);
}

} // namespace
} // namespace quorvix
