// Thumbnails of the listed pictures, made in the background and kept in a small on-disk cache in
// the user's cache folder (<cache>/Quorvix/thumbnails), keyed by path, file size and modification
// time, so that a changed picture gets a new one.
#pragma once

#include <deque>
#include <functional>

#include <QCache>
#include <QFileInfo>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QTemporaryDir>
#include <QThreadPool>

#include "ConverterLauncher.h"

namespace quorvix {

class TThumbnails final : public QObject {
    Q_OBJECT
public:
    static constexpr int kSize = 48;

    // converterPath: the converter that makes thumbnails of types Qt does not read.
    explicit TThumbnails(std::function<QString()> converterPath, QObject* parent = nullptr);
    ~TThumbnails() override;

    // The cache file of a picture in its present state.
    static QString CacheFile(const QFileInfo& picture);
    // Off: the user's cache folder is neither read nor written; thumbnails live in memory and a
    // temporary folder only.
    void SetDiskCache(bool on) { diskCache_ = on; }
    // The thumbnail when it is at hand; otherwise a null image, and Ready follows once it is made.
    // A picture that cannot be shown stays null without asking again.
    QImage Find(const QString& path);

signals:
    void Ready(const QString& path);

private:
    void Made(const QString& path, const QImage& thumbnail, bool needsConverter);
    void ConvertNext();
    // Where the thumbnail of a picture is kept on disk.
    QString StoredFile(const QFileInfo& picture) const;

    std::function<QString()> converterPath_;
    QThreadPool readers_;
    TProcessLauncher launcher_;
    QCache<QString, QImage> memory_;
    QSet<QString> asked_;               // made, being made, or failed
    std::deque<QString> toConvert_;     // types Qt does not read, one converter at a time
    bool converting_ = false;
    bool diskCache_ = true;
    QTemporaryDir scratch_;             // without the disk cache
};

} // namespace quorvix
