// Warnings of readers that recovered from damaged data: a reader reports each one, and whoever
// runs the load listens for them (the converter prints them and keeps a damaged input).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvix {

using TWarningHandler = std::function<void(std::string_view message)>;

// Sends the warnings reported on this thread to handler while the scope lives; the scope that
// was listening before is restored afterwards.
class TWarningScope {
public:
    explicit TWarningScope(TWarningHandler handler);
    ~TWarningScope();
    TWarningScope(const TWarningScope&) = delete;
    TWarningScope& operator=(const TWarningScope&) = delete;

    // Number of warnings this scope received.
    int Count() const { return count_; }

private:
    friend void ReportWarning(std::string_view message);
    TWarningHandler handler_;
    TWarningScope* previous_;
    int count_ = 0;
};

// Passes message to the innermost scope of this thread; ignored when no scope listens. The
// scope counts the warning before its handler runs, so a handler that fails loses no count.
void ReportWarning(std::string_view message);

// The one rule for picture data that the file cannot supply (strips or rows past the end of the
// file, fewer byte counts than offsets, packed data that ends early): a reader or codec loads what
// the file holds, leaves the rest of the picture as its fresh surface was, and reports it once
// through ReportWarning with this text for the format, e.g. "TIFF".
std::string DamagedDataWarning(std::string_view format);
void WarnDamagedData(std::string_view format);

// The one rule for a part of what a picture holds besides its pixels (colour profile, XMP,
// IPTC, orientation, resolution) that a reader cannot take as stored: the picture loads without
// that part, and the reader reports it once with this text, e.g. "TIFF" and "colour profile".
std::string DroppedPartWarning(std::string_view format, std::string_view part);
void WarnDroppedPart(std::string_view format, std::string_view part);

} // namespace quorvix
