// The picture list: one row per file with the columns "File", "Image size", "Type" and
// "File size"; accepts files dropped from a file manager and sorts by a column on request.
#pragma once

#include <vector>

#include <QStringList>
#include <QTableWidget>

#include "ListFile.h"

class QTimer;

namespace quorvix {

class TThumbnails;

class TPictureListView : public QTableWidget {
    Q_OBJECT
public:
    explicit TPictureListView(QWidget* parent = nullptr);

    // Appends a row holding only the path and returns its index. subfolder: where the picture
    // lies below a folder the user added ("a/b/"), kept for "Keep folder structure".
    int AddRow(const QString& path, const QString& subfolder = {});
    void AddRow(const TListRow& row);
    // Sets column index + 1 of the row ("Image size" is sub-item 0).
    void SetSubItem(int row, int index, const QString& text);
    QString Path(int row) const;
    QString Subfolder(int row) const;
    // Rows in ascending order that are selected.
    std::vector<int> SelectedRows() const;
    // The row's texts; columns never set are left out.
    TListRow Row(int row) const;
    std::vector<TListRow> Rows() const;
    // Sorts the rows once by the column, numbers within the texts by value (img2 before img10,
    // 640x480 before 1024x768); the same column again reverses the order. Rows added later are
    // appended and the sort indicator is cleared.
    void SortByColumn(int column);

    // Shows thumbnails in the "File" column, asked for only for the rows in view, so that long
    // lists stay quick.
    void SetThumbnails(TThumbnails* thumbnails);

    // The local files named by dropped data, in their order.
    static QStringList DroppedFiles(const QMimeData* data);

signals:
    void FilesDropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FillVisibleThumbnails();
    void RequestThumbnails();

    TThumbnails* thumbnails_ = nullptr;
    QTimer* thumbnailTimer_ = nullptr;
    int sortColumn_ = -1;  // the column of the last sort, while the rows are in its order
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

} // namespace quorvix
