/*
 * Walks a folder tree depth first and collects matching files, each with its path relative to the
 * top folder. One TFolderScan holds the lowered extension set, the canonical paths already entered
 * and the results. FindPictures creates it, runs Scan on the cleaned top folder with an empty
 * subfolder, then takes the results.
 */
#include "FolderScan.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace quorvix {

namespace {

class TFolderScan {
public:
    TFolderScan(bool subfolders, const QStringList& extensions, const std::function<void()>& visited)
        : subfolders_(subfolders), visited_(visited) {
        for (const QString& extension : extensions) extensions_.insert(extension.toLower());
    }

    void Scan(const QString& directory, const QString& subfolder) {
        const QString canonical = QFileInfo(directory).canonicalFilePath();
        // Canonical paths resolve links, so a folder reached through a link is recognised. A path
        // that no longer exists gives an empty canonical path and is skipped.
        if (canonical.isEmpty() || seen_.contains(canonical)) return;
        seen_.insert(canonical);
        if (visited_) visited_();

        const QDir dir(directory);
        // Hidden files and folders (thumbnail caches and the like) are left out, as file managers do.
        const QDir::Filters common = QDir::NoDotAndDotDot | QDir::Readable;
        for (const QFileInfo& file : dir.entryInfoList(QDir::Files | common, QDir::Name))
            if (extensions_.contains(file.suffix().toLower())) found_.push_back({file.filePath(), subfolder});
        if (!subfolders_) return;
        // Real subfolders before links, so that a folder reached both ways keeps its own name.
        const QFileInfoList children = dir.entryInfoList(QDir::Dirs | common, QDir::Name);
        // Example: with a link "latest" to its sibling "2020", "2020" is scanned first and its
        // pictures get "2020/". The scan of the link then finds the canonical path already seen
        // and adds nothing.
        for (const bool links : {false, true})
            for (const QFileInfo& child : children)
                if (child.isSymLink() == links) Scan(child.filePath(), subfolder + child.fileName() + "/");
    }

    // Moves the results out, so it is called once.
    std::vector<TFoundPicture> Take() { return std::move(found_); }

private:
    bool subfolders_;
    // This is a reference to the caller's function, so the scan must not outlive the FindPictures
    // call.
    const std::function<void()>& visited_;
    QSet<QString> extensions_;
    QSet<QString> seen_;
    std::vector<TFoundPicture> found_;
};

} // namespace

std::vector<TFoundPicture> FindPictures(const QString& folder, bool subfolders, const QStringList& extensions,
                                        const std::function<void()>& visited) {
    TFolderScan scan(subfolders, extensions, visited);
    scan.Scan(QDir::cleanPath(folder), QString());
    return scan.Take();
}

} // namespace quorvix
