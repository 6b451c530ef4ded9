#include "PictureListView.h"

#include <algorithm>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>

#include "QtText.h"

namespace quorvix {

namespace {
constexpr int kColumns = 4;
constexpr int kSubfolderRole = Qt::UserRole;
} // namespace

TPictureListView::TPictureListView(QWidget* parent) : QTableWidget(0, kColumns, parent) {
    setHorizontalHeaderLabels({"File", "Image size", "Type", "File size"});
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be selected, so that the rows of failed conversions can be shown at once.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

int TPictureListView::AddRow(const QString& path, const QString& subfolder) {
    const int row = rowCount();
    insertRow(row);
    auto* cell = new QTableWidgetItem(path);
    if (!subfolder.isEmpty()) cell->setData(kSubfolderRole, subfolder);
    setItem(row, 0, cell);
    return row;
}

void TPictureListView::AddRow(const TListRow& row) {
    const int index = AddRow(FromStd(row.Path));
    for (std::size_t i = 0; i < row.SubItems.size() && i + 1 < kColumns; ++i)
        SetSubItem(index, static_cast<int>(i), FromStd(row.SubItems[i]));
}

void TPictureListView::SetSubItem(int row, int index, const QString& text) {
    setItem(row, index + 1, new QTableWidgetItem(text));
}

QString TPictureListView::Path(int row) const {
    const QTableWidgetItem* cell = item(row, 0);
    return cell ? cell->text() : QString();
}

QString TPictureListView::Subfolder(int row) const {
    const QTableWidgetItem* cell = item(row, 0);
    return cell ? cell->data(kSubfolderRole).toString() : QString();
}

std::vector<int> TPictureListView::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

TListRow TPictureListView::Row(int row) const {
    TListRow result{ToStd(Path(row)), {}};
    for (int column = 1; column < kColumns; ++column) {
        const QTableWidgetItem* cell = item(row, column);
        if (!cell) break;
        result.SubItems.push_back(ToStd(cell->text()));
    }
    return result;
}

std::vector<TListRow> TPictureListView::Rows() const {
    std::vector<TListRow> rows;
    for (int row = 0; row < rowCount(); ++row) rows.push_back(Row(row));
    return rows;
}

QStringList TPictureListView::DroppedFiles(const QMimeData* data) {
    QStringList files;
    if (!data) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

void TPictureListView::dragEnterEvent(QDragEnterEvent* event) {
    if (DroppedFiles(event->mimeData()).isEmpty()) return event->ignore();
    event->acceptProposedAction();
}

void TPictureListView::dragMoveEvent(QDragMoveEvent* event) {
    if (DroppedFiles(event->mimeData()).isEmpty()) return event->ignore();
    event->acceptProposedAction();
}

void TPictureListView::dropEvent(QDropEvent* event) {
    const QStringList files = DroppedFiles(event->mimeData());
    if (files.isEmpty()) return event->ignore();
    event->acceptProposedAction();
    emit FilesDropped(files);
}

} // namespace quorvix
