// Finding the pictures of a folder, optionally with its subfolders.
#pragma once

#include <functional>

#include <QString>
#include <QStringList>

namespace quorvix {

struct TFoundPicture {
    QString Path;
    QString Subfolder;  // below the scanned folder, with a trailing "/"; empty at its top
    friend bool operator==(const TFoundPicture&, const TFoundPicture&) = default;
};

// Files whose extension is one of extensions (lower case, no dot; compared without regard to
// case), each directory's files by name, then its subfolders by name, then its links to folders.
// Links are followed, but no directory is entered twice, so a link back up ends instead of looping.
// Hidden files and folders are skipped.
// visited is called once per directory entered, so that a caller can keep its window alive.
std::vector<TFoundPicture> FindPictures(const QString& folder, bool subfolders, const QStringList& extensions,
                                        const std::function<void()>& visited = {});

} // namespace quorvix
