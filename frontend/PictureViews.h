// Small views of pictures for the window: the preview and the list's thumbnails.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace quorvix {

// Whether Qt's own readers show the file (JPEG, PNG, BMP, GIF, ICO); other types are first
// converted to PNG by the converter (ViewArguments).
bool QtShowsPicture(const QString& path);
// The picture scaled to fit box, never enlarged, upright as its EXIF says; JPEG is scaled while
// decoding. Null when Qt cannot read it. fullSize, when given, receives the picture's size as
// seen (turned).
QImage ReadScaledPicture(const QString& path, QSize box, QSize* fullSize = nullptr);
// The converter's arguments that write input as a PNG view of the given width, the height
// following in proportion.
QStringList ViewArguments(const QString& input, const QString& pngOutput, int width);
// "WxH, N bytes" as the preview shows a picture; the size is left out when unknown (empty).
QString PictureCaption(QSize size, qint64 bytes);

} // namespace quorvix
