/*
 * Keeps a per-thread chain of listening scopes: each TWarningScope becomes the innermost and
 * remembers the previous one, and ReportWarning counts and forwards only to the innermost.
 */
#include "Warnings.h"

namespace quorvix {

namespace {
thread_local TWarningScope* current = nullptr;
}

TWarningScope::TWarningScope(TWarningHandler handler) : handler_(std::move(handler)), previous_(current) {
    current = this;
}

// Scopes must end in reverse order of creation, as nested locals do, or current would point at a
// destroyed scope.
TWarningScope::~TWarningScope() { current = previous_; }

void ReportWarning(std::string_view message) {
    TWarningScope* scope = current;
    if (!scope) return;
    ++scope->count_;
    if (scope->handler_) scope->handler_(message);
}

std::string DamagedDataWarning(std::string_view format) {
    return std::string(format) + " data is damaged or incomplete; the part that could not be read is left blank.";
}

void WarnDamagedData(std::string_view format) { ReportWarning(DamagedDataWarning(format)); }

std::string DroppedPartWarning(std::string_view format, std::string_view part) {
    return std::string(format) + " " + std::string(part) + " is damaged and was left out.";
}

void WarnDroppedPart(std::string_view format, std::string_view part) { ReportWarning(DroppedPartWarning(format, part)); }

} // namespace quorvix
