/*
 * Writes and reads the picture list as plain text, four lines per row, and gives the file sizes
 * shown in the list. Saving builds the whole text with ListFileText and writes it as one buffer.
 * Loading reads every byte, splits the text with SplitLines and groups the lines with
 * ParseListFile.
 */
#include "ListFile.h"

#include <filesystem>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {
constexpr std::size_t kLinesPerRow = 4;
constexpr std::string_view kLineEnd = "\r\n";
} // namespace

std::string ListFileText(const std::vector<TListRow>& rows) {
    std::string text;
    for (const TListRow& row : rows) {
        text.append(row.Path).append(kLineEnd);
        // Exactly three column lines follow each path: missing ones are empty and extra SubItems
        // are dropped. For example, SubItems {"640x480"} gives the path, "640x480" and two empty
        // lines.
        for (std::size_t i = 0; i + 1 < kLinesPerRow; ++i)
            text.append(i < row.SubItems.size() ? row.SubItems[i] : std::string()).append(kLineEnd);
    }
    return text;
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(pos));
            break;
        }
        lines.emplace_back(text.substr(pos, end - pos));
        pos = end;
        // A CR followed by an LF is one line end, so "a\r\nb" gives two lines, not three.
        if (text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
    return lines;
}

TListFileContent ParseListFile(std::string_view text) {
    const std::vector<std::string> lines = SplitLines(text);
    TListFileContent content;
    // A group starts wherever its first line is not the file's last line, so a single
    // leftover line is ignored and a group of two or three lines is a damaged file.
    for (std::size_t first = 0; first + 1 < lines.size(); first += kLinesPerRow) {
        TListRow row{lines[first], {}};
        const std::size_t end = std::min(first + kLinesPerRow, lines.size());
        for (std::size_t i = first + 1; i < end; ++i) row.SubItems.push_back(lines[i]);
        content.Rows.push_back(std::move(row));
        if (end - first < kLinesPerRow) {
            content.Error = Format("List index out of bounds (%zu)", lines.size());
            break;
        }
    }
    return content;
}

void SaveListFile(const std::string& fileName, const std::vector<TListRow>& rows) {
    const std::string text = ListFileText(rows);
    TFileStream stream(fileName, fmCreate);
    stream.WriteBuffer(text.data(), text.size());
    stream.Flush();
}

TListFileContent LoadListFile(const std::string& fileName) {
    TMemoryStream stream;
    stream.LoadFromFile(fileName);
    const auto bytes = stream.Bytes();
    return ParseListFile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::uint64_t GetFileSize(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // Any error, including a path that is a directory, gives 0 instead of throwing.
    return error ? 0 : static_cast<std::uint64_t>(size);
}

} // namespace quorvix
