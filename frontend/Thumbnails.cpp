/*
 * Supplies small thumbnails for the picture list without blocking the caller. Find answers from an
 * in-memory QCache, or it marks the path as asked and queues a low-priority job. The job loads the
 * stored PNG, or reads and scales the picture with Qt and stores the result. The job's outcome
 * reaches Made on the object's thread. Types Qt does not read are queued in toConvert_, and
 * ConvertNext passes them to the converter one run at a time. Each thumbnail that is made is
 * cached in memory and announced with Ready.
 */
#include "Thumbnails.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

#include "PictureViews.h"

namespace quorvix {

namespace {

// QCache cost limit: each insert below uses the default cost of 1, so at most this many thumbnails
// are kept, with the least recently used dropped first.
constexpr int kKeptInMemory = 2000;

QString CacheFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/Quorvix/thumbnails";
}

// Written whole, then put in place, so that a reader never finds half a thumbnail.
void Store(const QImage& thumbnail, const QString& file) {
    // When the file cannot be opened or saved, commit is skipped and QSaveFile leaves nothing
    // behind, so no thumbnail is stored and nothing is reported.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly) && thumbnail.save(&out, "PNG")) out.commit();
}

} // namespace

TThumbnails::TThumbnails(std::function<QString()> converterPath, QObject* parent)
    : QObject(parent), converterPath_(std::move(converterPath)), memory_(kKeptInMemory) {
    // One low-priority thread, so thumbnail reads run one at a time behind the window's work.
    readers_.setMaxThreadCount(1);
    readers_.setThreadPriority(QThread::LowPriority);
}

TThumbnails::~TThumbnails() {
    // Readers post their thumbnails here: none may outlive this object.
    readers_.clear();
    readers_.waitForDone();
}

QString TThumbnails::CacheFile(const QFileInfo& picture) {
    // The UTF-8 absolute path, the byte size and the modification time in milliseconds are joined
    // with line feeds. Any change to one of them gives a different SHA-1, and so a new
    // 40-hex-digit file name. The old file stays where it is.
    const QByteArray key = picture.absoluteFilePath().toUtf8() + '\n' + QByteArray::number(picture.size()) + '\n' +
                           QByteArray::number(picture.lastModified().toMSecsSinceEpoch());
    return CacheFolder() + "/" + QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex() + ".png";
}

QString TThumbnails::StoredFile(const QFileInfo& picture) const {
    const QString cached = CacheFile(picture);
    // Same file name, but in the temporary scratch folder when the disk cache is off.
    return diskCache_ ? cached : scratch_.filePath(QFileInfo(cached).fileName());
}

QImage TThumbnails::Find(const QString& path) {
    if (const QImage* thumbnail = memory_.object(path)) return *thumbnail;
    // A path already asked for gets no second job, whether its thumbnail is pending or has failed.
    if (asked_.contains(path)) return {};
    asked_.insert(path);
    const QString cached = StoredFile(QFileInfo(path));
    readers_.start([this, path, cached] {
        // Null when no stored thumbnail exists or it cannot be read.
        QImage thumbnail(cached);
        bool needsConverter = false;
        // A path that is not an existing file is left with a null thumbnail, which Made drops.
        if (thumbnail.isNull() && QFileInfo(path).isFile()) {
            if (QtShowsPicture(path)) {
                thumbnail = ReadScaledPicture(path, {kSize, kSize});
                if (!thumbnail.isNull()) Store(thumbnail, cached);
            } else {
                needsConverter = true;
            }
        }
        // The result is handed back through a queued call, so Made, memory_ and the queue are only
        // touched on the object's thread.
        QMetaObject::invokeMethod(this, [=, this] { Made(path, thumbnail, needsConverter); }, Qt::QueuedConnection);
    });
    return {};
}

void TThumbnails::Made(const QString& path, const QImage& thumbnail, bool needsConverter) {
    if (needsConverter) {
        toConvert_.push_back(path);
        return ConvertNext();
    }
    if (thumbnail.isNull()) return;  // stays asked: no second try
    memory_.insert(path, new QImage(thumbnail));
    emit Ready(path);
}

void TThumbnails::ConvertNext() {
    // Only one converter runs at a time. Each finished run calls this again for the next path.
    if (converting_ || toConvert_.empty()) return;
    const QString path = toConvert_.front();
    toConvert_.pop_front();
    const QString cached = StoredFile(QFileInfo(path));
    // The converter writes straight into the store, so its folder must exist first.
    QDir().mkpath(QFileInfo(cached).absolutePath());
    converting_ = true;
    // Success is judged by whether the file reads back as an image, not by the launch result.
    launcher_.Start(converterPath_(), ViewArguments(path, cached, kSize), [this, path, cached](const TLaunchResult&) {
        converting_ = false;
        // The converter's view may be taller than wide; the cache keeps it fitted to the box.
        const QImage view(cached);
        if (!view.isNull()) {
            // For example, a 48x96 view becomes 24x48. Only a changed image is stored back over
            // the converter's file.
            const QImage thumbnail = view.width() > kSize || view.height() > kSize
                                         ? view.scaled(kSize, kSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                         : view;
            if (thumbnail.size() != view.size()) Store(thumbnail, cached);
            memory_.insert(path, new QImage(thumbnail));
            emit Ready(path);
        }
        // The queue moves on whether or not this picture produced a view.
        ConvertNext();
    });
}

} // namespace quorvix
