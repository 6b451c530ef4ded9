// The list file of the window: four CRLF-terminated lines per listed picture (path, image size,
// type, file size), nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvix {

// One row of the picture list: the path and up to three column texts.
struct TListRow {
    std::string Path;
    std::vector<std::string> SubItems;
    friend bool operator==(const TListRow&, const TListRow&) = default;
};

// A list file read back: its rows and, for a file whose last group has two or three lines,
// the error that ended the reading (that group's row is kept with the lines present).
struct TListFileContent {
    std::vector<TListRow> Rows;
    std::string Error;
};

// Writes four lines per row; a row lacking column texts gets empty lines in their place so that
// the following rows stay aligned.
std::string ListFileText(const std::vector<TListRow>& rows);
TListFileContent ParseListFile(std::string_view text);

// File versions; opening or writing failures raise the stream errors of the platform.
void SaveListFile(const std::string& fileName, const std::vector<TListRow>& rows);
TListFileContent LoadListFile(const std::string& fileName);

// Lines of a text: CR, LF or CR LF ends a line; a final line end adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

// Size in bytes of a file; 0 when there is no such file.
std::uint64_t GetFileSize(const std::string& path);

} // namespace quorvix
