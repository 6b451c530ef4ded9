/*
 * Implements the helpers declared in SysUtils.h: printf-style formatting, parsing of decimal and
 * "$"-hex 32-bit integers, ASCII case folding, "/"-separated path splitting, and file checks made
 * through POSIX stat and unlink.
 */
#include "SysUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace quorvix {

// vsnprintf uses up a va_list, so the length is measured on a copy and the real list is kept for
// the write; a result of 0 or less (empty text or an encoding error) returns "".
std::string Format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One extra byte for the NUL that vsnprintf always writes; assign then keeps only the n
        // characters.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), pattern, args);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

// Leaves value untouched on failure. Only spaces are skipped, and only in front, so "12 " and "-
// 5" fail.
bool TryStrToInt(std::string_view text, std::int32_t& value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    }
    // Nothing after the prefixes fails, e.g. "", "-" or "$".
    if (i >= text.size()) return false;
    std::uint64_t acc = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        acc = acc * (hex ? 16 : 10) + digit;
        // The 64-bit accumulator is checked after every digit, so a long run of digits fails at
        // once instead of wrapping.
        if (acc > 0xFFFFFFFFull) return false;
    }
    if (hex) {
        // Hexadecimal text covers the whole 32-bit pattern ($FFFFFFFF is -1).
        std::uint32_t bits = static_cast<std::uint32_t>(acc);
        // Hex negation is two's complement on the 32 bits: "-$1" gives bits 0xFFFFFFFF, that is
        // -1, and "$80000000" gives INT32_MIN.
        if (negative) bits = 0u - bits;
        value = static_cast<std::int32_t>(bits);
        return true;
    }
    if (negative) {
        // The negative range reaches one further: "-2147483648" passes, while "2147483648" fails
        // below.
        if (acc > 0x80000000ull) return false;
        value = static_cast<std::int32_t>(-static_cast<std::int64_t>(acc));
    } else {
        if (acc > 0x7FFFFFFFull) return false;
        value = static_cast<std::int32_t>(acc);
    }
    return true;
}

std::int32_t StrToInt(std::string_view text) {
    std::int32_t v = 0;
    if (!TryStrToInt(text, v))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

// digits is a minimum width with zero padding; a wider value is not cut, so IntToHex(0x1234, 2)
// gives "1234".
std::string IntToHex(std::uint32_t value, int digits) { return Format("%0*X", digits, value); }

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string UpperCase(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string ExtractFileExt(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.b/c" gives "", while "d/x.tar.gz"
    // gives ".gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

std::string ExtractFilePath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    const std::string old = ExtractFileExt(path);
    // Drops the old extension and appends the new one: ("a/b.txt", ".png") gives "a/b.png"; a path
    // with no extension just gets ext added.
    return path.substr(0, path.size() - old.size()) + ext;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, which is why a link to a regular file counts; the empty path is
    // rejected before stat is called.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    // Device and inode are compared, so different spellings such as "x" and "./x", or hard links,
    // count as one file; false when either stat fails.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace quorvix
