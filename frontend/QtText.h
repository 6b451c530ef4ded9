// Text conversion between Qt and the platform layer: both use UTF-8 byte strings for paths.
#pragma once

#include <string>

#include <QString>

namespace quorvix {

inline QString FromStd(const std::string& text) { return QString::fromStdString(text); }
inline std::string ToStd(const QString& text) { return text.toStdString(); }

} // namespace quorvix
