/*
 * A table of pictures: the path cell of each row also holds the row's subfolder, and three text
 * columns follow it. Rows are added unsorted and read back as TListRow; SortByColumn keeps its own
 * column and order, so sorting by the same column again reverses the rows. Two single-shot timers
 * group work together: one fits the column widths after model changes, the other gives icons to
 * the rows in view after scrolling, resizing, insertion or a Ready from TThumbnails. Drops of
 * local files are passed on as FilesDropped.
 */
#include "PictureListView.h"

#include <algorithm>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include "QtText.h"
#include "Thumbnails.h"

namespace quorvix {

namespace {
// Limits the sub-items taken by AddRow(TListRow) and read by Row to three.
constexpr int kColumns = 4;
// The data role of the path cell that holds the subfolder.
constexpr int kSubfolderRole = Qt::UserRole;

// Compares texts as people read them: runs of digits by their value (img2 before img10, 640x480
// before 1024x768), the rest regardless of letter case.
int NaturalCompare(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // Leading zeros aside, a longer run of digits is the larger number.
            while (i < a.size() && a[i] == u'0') ++i;
            while (j < b.size() && b[j] == u'0') ++j;
            const qsizetype startA = i;
            const qsizetype startB = j;
            while (i < a.size() && a[i].isDigit()) ++i;
            while (j < b.size() && b[j].isDigit()) ++j;
            // Example: "9" against "10" gives run lengths 1 and 2, so 9 sorts first; "007" against
            // "7" skips the zeros, finds equal runs and goes on.
            if (i - startA != j - startB) return i - startA < j - startB ? -1 : 1;
            // Runs of equal length compare digit by digit, which matches their numeric order:
            // "480" before "768".
            if (const int order = QStringView(a).mid(startA, i - startA).compare(QStringView(b).mid(startB, j - startB)))
                return order;
            continue;
        }
        // Other characters compare as case-folded UTF-16 units, so "a" and "A" are equal and "B"
        // sorts after "a".
        const char16_t x = a[i].toCaseFolded().unicode();
        const char16_t y = b[j].toCaseFolded().unicode();
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // When one text runs out, the one with characters left sorts after: "img" before "img2"; -1, 0
    // or 1.
    return (i < a.size()) - (j < b.size());
}

// A cell of the list, ordered by NaturalCompare when the list is sorted.
class TListItem final : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    // sortItems uses this in both orders and reverses it itself for descending.
    bool operator<(const QTableWidgetItem& other) const override { return NaturalCompare(text(), other.text()) < 0; }
};

} // namespace

TPictureListView::TPictureListView(QWidget* parent) : QTableWidget(0, kColumns, parent) {
    setHorizontalHeaderLabels({"File", "Image size", "Type", "File size"});
    // Columns are fitted to their texts a moment after rows change rather than at every cell, which
    // would measure the whole list again for each one.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    auto* fitColumns = new QTimer(this);
    fitColumns->setSingleShot(true);
    fitColumns->setInterval(150);
    connect(fitColumns, &QTimer::timeout, this, &QTableView::resizeColumnsToContents);
    // The timer is started only when idle and never restarted, so a burst of inserts gives one fit
    // 150 ms after its first change, not after its last.
    const auto fitSoon = [fitColumns] { if (!fitColumns->isActive()) fitColumns->start(); };
    connect(model(), &QAbstractItemModel::rowsInserted, fitColumns, fitSoon);
    connect(model(), &QAbstractItemModel::dataChanged, fitColumns, fitSoon);
    connect(model(), &QAbstractItemModel::modelReset, fitColumns, fitSoon);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(false);
    verticalHeader()->hide();
    // Row height before thumbnails: the font's line height plus 6 pixels.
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
    // A row appended at the end breaks the sorted order, so the last sort is forgotten and the
    // next SortByColumn on that column sorts ascending again.
    sortColumn_ = -1;
    horizontalHeader()->setSortIndicatorShown(false);
    auto* cell = new TListItem(path);
    // Stored only when given, so Subfolder returns an empty string for other rows.
    if (!subfolder.isEmpty()) cell->setData(kSubfolderRole, subfolder);
    setItem(row, 0, cell);
    return row;
}

void TPictureListView::AddRow(const TListRow& row) {
    const int index = AddRow(FromStd(row.Path));
    // i + 1 < kColumns takes at most three sub-items; any beyond those are dropped.
    for (std::size_t i = 0; i < row.SubItems.size() && i + 1 < kColumns; ++i)
        SetSubItem(index, static_cast<int>(i), FromStd(row.SubItems[i]));
}

void TPictureListView::SetSubItem(int row, int index, const QString& text) {
    // setItem replaces any cell already there, and the table takes ownership of the new one.
    setItem(row, index + 1, new TListItem(text));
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
    // selectedRows follows the selection model's order, hence the sort.
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

TListRow TPictureListView::Row(int row) const {
    TListRow result{ToStd(Path(row)), {}};
    // Stops at the first unset cell, so a row with only "Type" set yields no sub-items.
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

void TPictureListView::SortByColumn(int column) {
    // The order comes from the last sort, not from the header, which flips its own indicator.
    sortOrder_ = column == sortColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    sortColumn_ = column;
    sortItems(column, sortOrder_);
    horizontalHeader()->setSortIndicator(column, sortOrder_);
    horizontalHeader()->setSortIndicatorShown(true);
}

void TPictureListView::SetThumbnails(TThumbnails* thumbnails) {
    thumbnails_ = thumbnails;
    setIconSize({TThumbnails::kSize, TThumbnails::kSize});
    // Rows grow to the thumbnail plus 4 pixels unless the text is taller.
    verticalHeader()->setDefaultSectionSize(std::max(TThumbnails::kSize + 4, fontMetrics().height() + 6));
    thumbnailTimer_ = new QTimer(this);
    thumbnailTimer_->setSingleShot(true);
    thumbnailTimer_->setInterval(30);
    connect(thumbnailTimer_, &QTimer::timeout, this, &TPictureListView::FillVisibleThumbnails);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TPictureListView::RequestThumbnails);
    connect(model(), &QAbstractItemModel::rowsInserted, this, &TPictureListView::RequestThumbnails);
    connect(model(), &QAbstractItemModel::layoutChanged, this, &TPictureListView::RequestThumbnails);
    connect(thumbnails_, &TThumbnails::Ready, this, &TPictureListView::RequestThumbnails);
}

void TPictureListView::RequestThumbnails() {
    // Before SetThumbnails there is no timer and requests are dropped; an active timer is not
    // restarted, which groups bursts of scrolling.
    if (thumbnailTimer_ && !thumbnailTimer_->isActive()) thumbnailTimer_->start();
}

void TPictureListView::FillVisibleThumbnails() {
    if (!thumbnails_ || rowCount() == 0) return;
    // rowAt gives -1 where no row lies, so the start is clamped to 0.
    const int first = std::max(rowAt(0), 0);
    int last = rowAt(viewport()->height() - 1);
    // When the rows end above the viewport's bottom, every row down to the last is in view.
    if (last < 0) last = rowCount() - 1;
    for (int row = first; row <= last; ++row) {
        QTableWidgetItem* cell = item(row, 0);
        // Rows that already have an icon are skipped; a null image means no thumbnail yet, and the
        // row is tried again after the next Ready.
        if (!cell || !cell->icon().isNull()) continue;
        const QImage thumbnail = thumbnails_->Find(cell->text());
        if (!thumbnail.isNull()) cell->setIcon(QIcon(QPixmap::fromImage(thumbnail)));
    }
}

void TPictureListView::resizeEvent(QResizeEvent* event) {
    QTableWidget::resizeEvent(event);
    RequestThumbnails();
}

QStringList TPictureListView::DroppedFiles(const QMimeData* data) {
    QStringList files;
    if (!data) return files;
    // Non-local URLs are skipped, so a drop of web links only is refused.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

void TPictureListView::dragEnterEvent(QDragEnterEvent* event) {
    // Drag enter and drag move both need the check; without acceptance in both, the drop would not
    // reach dropEvent.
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
