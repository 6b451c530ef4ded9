// Where the window keeps what it remembers: its last settings and the named presets, each a
// readable INI file in the user's config folder (<config>/Quorvix/).
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace quorvix {

// The settings of the last session: QuorvixDesk.ini.
QString SettingsFile();
// A preset's file: presets/<name, percent-encoded>.ini, so that any name is one plain file name.
QString PresetFile(const QString& name);
// The names of the saved presets, sorted.
QStringList PresetNames();

// The values of a file written by WriteValues; empty when it is missing.
QVariantMap ReadValues(const QString& file);
// Replaces the file by the values, its folder created as needed; false when it cannot be written.
bool WriteValues(const QString& file, const QVariantMap& values);

} // namespace quorvix
