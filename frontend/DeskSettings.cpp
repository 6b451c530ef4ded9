/*
 * Maps the session settings and the presets to INI files under the generic config location, and
 * reads or writes whole files of key/value pairs through QSettings. Preset names are
 * percent-encoded into file names by EncodedName and decoded again by PresetNames, so the two must
 * stay inverse.
 */
#include "DeskSettings.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace quorvix {

namespace {

QString ConfigFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Quorvix";
}

QString PresetFolder() { return ConfigFolder() + "/presets"; }

// Everything but letters, digits and "-._~ " is encoded, the leading dot of a hidden file too.
QString EncodedName(const QString& name) {
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(name, " "));
    // A name starting with a dot would otherwise become a hidden file; "%2E" decodes back to the
    // dot.
    if (encoded.startsWith('.')) encoded.replace(0, 1, "%2E");
    return encoded;
}

} // namespace

QString SettingsFile() { return ConfigFolder() + "/QuorvixDesk.ini"; }

QString PresetFile(const QString& name) { return PresetFolder() + "/" + EncodedName(name) + ".ini"; }

QStringList PresetNames() {
    QStringList names;
    for (const QFileInfo& file : QDir(PresetFolder()).entryInfoList({"*.ini"}, QDir::Files))
        names << QUrl::fromPercentEncoding(file.completeBaseName().toLatin1());
    // The sort ignores case, so "beta" comes between "Alpha" and "Gamma".
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

QVariantMap ReadValues(const QString& file) {
    QVariantMap values;
    if (!QFileInfo::exists(file)) return values;
    const QSettings settings(file, QSettings::IniFormat);
    for (const QString& key : settings.allKeys()) values.insert(key, settings.value(key));
    return values;
}

bool WriteValues(const QString& file, const QVariantMap& values) {
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
    QSettings settings(file, QSettings::IniFormat);
    // The file is cleared first so that keys missing from values do not survive from the old file.
    settings.clear();
    for (auto value = values.begin(); value != values.end(); ++value) settings.setValue(value.key(), value.value());
    settings.sync();
    // The status is read after sync, which is when the file is written.
    return settings.status() == QSettings::NoError;
}

} // namespace quorvix
