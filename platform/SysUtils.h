// Exceptions, integer text conversion and file-system helpers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvix {

// Root of every error the system raises; what() is the message shown to the user.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

class EConvertError : public Exception { using Exception::Exception; };
class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
    using Exception::Exception;
};
class EStreamError : public Exception { using Exception::Exception; };
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream write error") {}
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError { using EStreamError::EStreamError; };
class EFCreateError : public EStreamError { using EStreamError::EStreamError; };
class EInvalidGraphic : public Exception { using Exception::Exception; };
class EInvalidGraphicOperation : public Exception { using Exception::Exception; };

// printf-style formatting of messages that carry placeholders ("%s", "%d").
std::string Format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// Integers as the command line and the platform write them: optional blanks, optional sign,
// decimal digits or "$" followed by hexadecimal digits. Anything else raises EConvertError
// "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);
bool TryStrToInt(std::string_view text, std::int32_t& value);
std::string IntToStr(std::int64_t value);
std::string IntToHex(std::uint32_t value, int digits);

// ASCII case-insensitive comparison.
bool SameText(std::string_view a, std::string_view b);
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);

// Path helpers using "/" as the separator.
std::string ExtractFileExt(const std::string& path);   // from the last "." of the name, "" if none
std::string ExtractFilePath(const std::string& path);  // up to and including the last "/"
std::string ExtractFileName(const std::string& path);
std::string ChangeFileExt(const std::string& path, const std::string& ext);
bool FileExists(const std::string& path);       // a regular file (or a link to one)
bool DirectoryExists(const std::string& path);
bool DeleteFile(const std::string& path);
// True when both paths name the same existing file (same device and inode).
bool SameFile(const std::string& a, const std::string& b);

} // namespace quorvix
