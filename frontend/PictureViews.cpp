/*
 * Helpers for showing a picture: whether Qt itself shows the file in one of five formats, reading
 * it turned by its orientation and scaled down to fit a box, the arguments for a converter call
 * that writes a PNG view, and a caption of size and bytes.
 */
#include "PictureViews.h"

#include <QImageReader>

namespace quorvix {

bool QtShowsPicture(const QString& path) {
    static const QList<QByteArray> kShown{"jpeg", "png", "bmp", "gif", "ico"};
    QImageReader reader(path);
    // The detected format must be one of the five, and the reader must also be able to read the
    // file.
    return kShown.contains(reader.format()) && reader.canRead();
}

QImage ReadScaledPicture(const QString& path, QSize box, QSize* fullSize) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // Orientations that turn by a quarter swap the stored size.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
    if (fullSize) *fullSize = size;
    // Only larger pictures are scaled: 4000x3000 in an 800x800 box reads as 800x600; smaller ones
    // stay at full size.
    if (size.isValid() && (size.width() > box.width() || size.height() > box.height())) {
        const QSize scaled = size.scaled(box, Qt::KeepAspectRatio).expandedTo({1, 1});
        // The scaled size applies to the image as stored, before turning, so a quarter-turned
        // picture gets the transposed size.
        reader.setScaledSize(reader.transformation() & QImageIOHandler::TransformationRotate90 ? scaled.transposed()
                                                                                               : scaled);
    }
    return reader.read();
}

QStringList ViewArguments(const QString& input, const QString& pngOutput, int width) {
    // "./" keeps a relative path that begins with "-" from reading as an option.
    const auto path = [](const QString& p) { return p.startsWith('-') ? "./" + p : p; };
    // The width is given for both sides, so 300 becomes "300x300".
    return {"-i", path(input), "-o", path(pngOutput), "-ow", "-s", QString("%1x%1").arg(width), "-x", "sp"};
}

QString PictureCaption(QSize size, qint64 bytes) {
    const QString fileSize = QString("%1 bytes").arg(bytes);
    // With an invalid size, for example from an unreadable file, the caption shows only the bytes.
    return size.isValid() ? QString("%1x%2, %3").arg(size.width()).arg(size.height()).arg(fileSize) : fileSize;
}

} // namespace quorvix
