// The picture list's side of the window: adding pictures, files and folders, removing rows, and
// saving and loading the list file.
#include "PMain.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeySequence>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include "FolderScan.h"
#include "FormControls.h"
#include "ListFile.h"
#include "PictureFilter.h"
#include "QtText.h"
#include "platform/Picture.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// Shows the busy cursor for its lifetime.
class TBusyCursor {
public:
    // Qt keeps override cursors on a stack: each construction pushes the busy cursor and the
    // destructor pops it again. Copying is deleted so that two objects can never pop one push.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Loads one picture and fills its row; the error text when it cannot be read.
QString FillRow(TPictureListView& list, TPicture& picture, int row) {
    // The path is read from the row itself, so the caller only passes a row number. The same
    // TPicture is reused for each call, and each load replaces what it held.
    const std::string file = ToStd(list.Path(row));
    try {
        // A picture that cannot be read leaves its row in the list with its size, type and byte
        // columns empty. The exception text becomes the return value and is shown by the caller.
        picture.LoadFromFile(file);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    // The size as the user will see it: orientations 5 to 8 turn the picture by a quarter.
    const TGraphic* graphic = picture.Graphic();
    // Orientations 5 to 8 swap width and height. For example, a picture stored as 4000x3000 with
    // orientation 6 is listed as 3000x4000. A picture without a graphic, or with orientations 1 to
    // 4, keeps its stored size.
    const bool turned = graphic && graphic->Metadata().Orientation >= 5 && graphic->Metadata().Orientation <= 8;
    const int width = turned ? picture.Height() : picture.Width();
    const int height = turned ? picture.Width() : picture.Height();
    list.SetSubItem(row, 0, QString("%1x%2").arg(width).arg(height));
    list.SetSubItem(row, 1, FromStd(ExtractFileExt(file)));
    list.SetSubItem(row, 2, QString::number(GetFileSize(file)) + " byte(s)");
    return {};
}

// There is one extension for each format in TPicture::FileFormats. AddFolder passes these to
// FindPictures, so a folder scan only picks up files the picture loader knows.
QStringList KnownExtensions() {
    QStringList extensions;
    for (const TFileFormat& format : TPicture::FileFormats()) extensions << FromStd(format.Extension);
    return extensions;
}

} // namespace

// "Include subfolders" starts checked, so "Add folder..." descends into subfolders unless the user
// clears it.
QLayout* TForm1::CreateListGroup() {
    auto* layout = new QVBoxLayout();
    Button1 = Named(new QPushButton("Add images...", this), "Button1");
    Button10 = Named(new QPushButton("Add folder...", this), "Button10");
    CheckBox10 = Named(new QCheckBox("Include subfolders", this), "CheckBox10");
    CheckBox10->setChecked(true);
    Button3 = Named(new QPushButton("Remove selected", this), "Button3");
    Button4 = Named(new QPushButton("Remove all", this), "Button4");
    Button8 = Named(new QPushButton("Save list...", this), "Button8");
    Button9 = Named(new QPushButton("Load list...", this), "Button9");
    ListView1->setToolTip("The pictures to convert. Drop files or folders here; click a column header to sort.");
    Button1->setToolTip("Add picture files to the list (Ctrl+O)");
    Button10->setToolTip("Add the pictures of a folder to the list");
    CheckBox10->setToolTip("With \"Add folder...\", also add the pictures of its subfolders");
    Button3->setToolTip("Remove the selected rows from the list (Delete); the files stay");
    Button4->setToolTip("Empty the list; the files stay");
    Button8->setToolTip("Save the list to a text file");
    Button9->setToolTip("Replace the list by one saved earlier");
    // The list names the element type because QPushButton and QCheckBox pointers can't deduce one
    // braced type. The pair below needs no such list, since both are QPushButton.
    for (QWidget* control : std::initializer_list<QWidget*>{Button1, Button10, CheckBox10, Button3, Button4})
        layout->addWidget(control);
    layout->addSpacing(12);
    for (QPushButton* button : {Button8, Button9}) layout->addWidget(button);
    layout->addStretch();
    return layout;
}

void TForm1::ConnectListHandlers() {
    connect(ListView1, &TPictureListView::FilesDropped, this, &TForm1::AddPaths);
    connect(ListView1->horizontalHeader(), &QHeaderView::sectionClicked, this, &TForm1::SortList);

    // Delete belongs to the list; Ctrl+A and Ctrl+O work anywhere in the window, except where a
    // text field takes the key for itself.
    auto* remove = new QAction(ListView1);
    // With WidgetWithChildrenShortcut, Delete only fires while focus is in the list. A Delete
    // typed in a text field elsewhere stays with that field.
    remove->setShortcut(QKeySequence::Delete);
    remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(remove, &QAction::triggered, this, &TForm1::Button3Click);
    ListView1->addAction(remove);
    // Ctrl+A and Ctrl+O belong to the window, so they work from any control that does not consume
    // the key itself.
    auto* selectAll = new QAction(this);
    selectAll->setShortcut(QKeySequence::SelectAll);
    connect(selectAll, &QAction::triggered, ListView1, &QAbstractItemView::selectAll);
    addAction(selectAll);
    auto* open = new QAction(this);
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, &TForm1::Button1Click);
    addAction(open);
}

void TForm1::SortList(int column) {
    // Header clicks are ignored while a batch runs or a folder is being added.
    if (!batchRunning_ && !adding_) ListView1->SortByColumn(column);
}

QStringList TForm1::PictureNameFilters() const {
    QStringList filters;
    for (const TFilterEntry& entry : PictureFilterEntries(TPicture::FileFormats()))
        filters << FromStd(FilterEntryText(entry));
    return filters;
}

void TForm1::Button1Click() {
    // A click that arrives while a folder is being added, through the events served during the
    // scan, is dropped.
    if (!adding_) AddPictures(dialogs_->OpenPictures(PictureNameFilters()));
}

void TForm1::Button10Click() {
    if (adding_) return;
    if (const auto folder = dialogs_->SelectDirectory("Add folder")) AddFolder(*folder);
}


// Stops at the first file that can't be read and shows its error. Paths after it are not added,
// while the failing file's row stays in the list.
void TForm1::AddPictures(const QStringList& paths) {
    TPicture picture;
    for (const QString& path : paths) {
        const QString error = FillRow(*ListView1, picture, ListView1->AddRow(path));
        if (!error.isEmpty()) return dialogs_->ShowError(error);
    }
}

// Files are collected until a folder appears, then flushed before that folder is added, so the
// list keeps the dropped order. For example, [a.jpg, Pics, b.png] adds a.jpg, then the pictures of
// Pics, then b.png.
void TForm1::AddPaths(const QStringList& paths) {
    if (adding_) return;
    QStringList files;
    for (const QString& path : paths) {
        if (!QFileInfo(path).isDir()) {
            files << path;
            continue;
        }
        AddPictures(files);
        files.clear();
        AddFolder(path);
    }
    AddPictures(files);
}

void TForm1::AddFolder(const QString& folder) {
    if (adding_) return;
    adding_ = true;
    // The guard clears adding_ on every way out, so a failed scan can't leave adding locked.
    const auto addingEnd = qScopeGuard([this] { adding_ = false; });

    std::vector<TFoundPicture> found;
    {
        // Large trees: a busy cursor while looking, and the window keeps up with its messages.
        const TBusyCursor busy;
        // The callback lets the scan serve window events. While it runs, adding_ makes further
        // add, drop and sort requests return at once.
        found = FindPictures(folder, CheckBox10->isChecked(), KnownExtensions(),
                             [] { QCoreApplication::processEvents(); });
    }
    // The bar shows the reading of the pictures unless a batch owns it.
    const bool showProgress = !batchRunning_;
    // A maximum of at least 1 keeps Qt from showing its busy indicator when the folder held no
    // pictures.
    if (showProgress) ProgressBar1->setRange(0, std::max(static_cast<int>(found.size()), 1));

    // Every row first, so that the list shows at once; sizes fill in afterwards.
    std::vector<QPersistentModelIndex> rows;
    rows.reserve(found.size());
    // Painting is held while the rows go in, so a large folder is drawn once instead of once per
    // row.
    ListView1->setUpdatesEnabled(false);
    for (const TFoundPicture& file : found)
        rows.emplace_back(ListView1->model()->index(ListView1->AddRow(file.Path, file.Subfolder), 0));
    ListView1->setUpdatesEnabled(true);
    QCoreApplication::processEvents();

    TPicture picture;
    QStringList unreadable;
    int done = 0;
    // Persistent indexes follow their rows while events are served between pictures. A removed
    // row's index turns invalid and is skipped, so the fill never lands on the wrong row.
    for (const QPersistentModelIndex& row : rows) {
        // A row removed meanwhile is skipped.
        if (row.isValid() && !FillRow(*ListView1, picture, row.row()).isEmpty()) unreadable << ListView1->Path(row.row());
        if (showProgress) ProgressBar1->setValue(++done);
        QCoreApplication::processEvents();
    }
    if (showProgress) ProgressBar1->setValue(0);
    // FailureReport names the first unreadable pictures and counts the rest.
    if (!unreadable.isEmpty())
        dialogs_->ShowError(FailureReport(QString("%1 pictures could not be read:").arg(unreadable.size()), unreadable));
}

void TForm1::Button3Click() {
    const std::vector<int> rows = ListView1->SelectedRows();
    // The selected rows are removed from last to first. When they are listed in ascending order,
    // each removal leaves the lower row numbers still to be removed unchanged.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) ListView1->removeRow(*row);
}

void TForm1::Button4Click() { ListView1->setRowCount(0); }

void TForm1::Button8Click() {
    const auto name = dialogs_->SaveListName();
    if (!name) return;
    try {
        // Any error from writing the list file is shown as a message, and the list stays as it is.
        SaveListFile(ToStd(*name), ListView1->Rows());
    } catch (const std::exception& error) {
        dialogs_->ShowError(QString::fromUtf8(error.what()));
    }
}

void TForm1::Button9Click() {
    const auto name = dialogs_->OpenListName();
    if (!name) return;
    TListFileContent content;
    try {
        // A file that can't be read at all leaves the current list untouched.
        content = LoadListFile(ToStd(*name));
    } catch (const std::exception& error) {
        dialogs_->ShowError(QString::fromUtf8(error.what()));
        return;
    }
    ListView1->setRowCount(0);
    // The list is only replaced once loading succeeded. Rows read before a problem are still
    // added, and that problem is then reported through content.Error.
    for (const TListRow& row : content.Rows) ListView1->AddRow(row);
    if (!content.Error.empty()) dialogs_->ShowError(FromStd(content.Error));
}

} // namespace quorvix
