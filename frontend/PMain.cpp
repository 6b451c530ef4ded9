#include "PMain.h"

#include <algorithm>
#include <climits>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSet>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include "FolderScan.h"
#include "ListFile.h"
#include "PictureFilter.h"
#include "QtText.h"
#include "platform/Picture.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

constexpr std::array<int, 8> kBitDepths{0, 1, 4, 8, 15, 16, 24, 32};
// Inputs named in a closing message; the rest are counted.
constexpr int kListedFailures = 20;

template <class T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QSpinBox* SpinEdit(QWidget* parent, const char* name, int minimum, int maximum, int value) {
    auto* spin = Named(new QSpinBox(parent), name);
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setMinimumWidth(70);
    spin->setMaximumWidth(90);
    return spin;
}

QString OverwriteQuestion(const std::string& outputPath) {
    return "The file \"" + FromStd(outputPath) + "\" already exists. Do you want to overwrite it?";
}

void StepProgress(QProgressBar* bar) { bar->setValue(std::min(bar->value() + 1, bar->maximum())); }

// Shows the busy cursor for its lifetime.
class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

} // namespace

// One batch: the conversions running now and what has gone wrong so far.
struct TForm1::TBatchState {
    int Limit = 1;                 // conversions at once
    int Running = 0;
    QSet<QString> RunningOutputs;  // outputs being written now
    QStringList FailedInputs;
    std::vector<QPersistentModelIndex> FailedRows;
    QString StartError;            // the converter could not be started
    QEventLoop* Waiting = nullptr;
    bool StepAtStart() const { return Limit == 1; }
};

TForm1::TForm1(std::unique_ptr<IDeskDialogs> dialogs, std::unique_ptr<IConverterLauncher> launcher,
               QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<TQtDeskDialogs>(this)),
      launcher_(launcher ? std::move(launcher) : std::make_unique<TProcessLauncher>()),
      converterPath_(QCoreApplication::applicationDirPath() + "/QuorvixHush") {
    setObjectName("Form1");
    setWindowTitle("Quorvix UI");
    CreateControls();
    resize(803, 705);
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(6);
    root->addWidget(CreateBanner());

    auto* body = new QGridLayout();
    body->setContentsMargins(10, 0, 10, 0);
    body->setHorizontalSpacing(8);
    body->setVerticalSpacing(6);
    root->addLayout(body, 1);

    Label1 = Named(new QLabel("Images:", this), "Label1");
    body->addWidget(Label1, 0, 0);
    ListView1 = Named(new TPictureListView(this), "ListView1");
    body->addWidget(ListView1, 1, 0);
    body->addLayout(CreateListGroup(), 1, 1);
    body->setRowStretch(1, 1);
    body->setColumnStretch(0, 1);

    auto* options = new QGridLayout();
    options->setHorizontalSpacing(8);
    options->addWidget(CreateTargetDirectoryGroup(), 0, 0);
    options->addWidget(CreateSizeGroup(), 0, 1);
    options->addLayout(CreateTypeAndRotationGroups(), 0, 2);
    options->addWidget(CreateEffectsGroup(), 1, 0);
    options->addWidget(CreateColorGroup(), 1, 1);
    options->addWidget(CreateBitDepthGroup(), 1, 2);
    body->addLayout(options, 2, 0, 1, 2);
    body->addLayout(CreateRunRow(), 3, 0, 1, 2);

    ProgressBar1 = Named(new QProgressBar(this), "ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    auto* progressLayout = new QHBoxLayout();
    progressLayout->setContentsMargins(4, 0, 4, 4);
    progressLayout->addWidget(ProgressBar1);
    root->addLayout(progressLayout);

    ConnectHandlers();
    UpdateEnabledFields();
}

QFrame* TForm1::CreateBanner() {
    Panel2 = Named(new QFrame(this), "Panel2");
    Panel2->setAutoFillBackground(true);
    QPalette bannerPalette = Panel2->palette();
    bannerPalette.setColor(QPalette::Window, Qt::white);
    bannerPalette.setColor(QPalette::WindowText, Qt::black);
    Panel2->setPalette(bannerPalette);
    Panel2->setFrameShape(QFrame::NoFrame);
    auto* layout = new QHBoxLayout(Panel2);
    layout->setContentsMargins(16, 10, 16, 10);
    auto* banner = Named(new QLabel("Quorvix", Panel2), "Panel2Caption");
    QFont bannerFont("Arial", 27);
    bannerFont.setBold(true);
    banner->setFont(bannerFont);
    layout->addWidget(banner);
    layout->addStretch();
    return Panel2;
}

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
    for (QWidget* control : std::initializer_list<QWidget*>{Button1, Button10, CheckBox10, Button3, Button4})
        layout->addWidget(control);
    layout->addSpacing(12);
    for (QPushButton* button : {Button8, Button9}) layout->addWidget(button);
    layout->addStretch();
    return layout;
}

QGroupBox* TForm1::CreateTargetDirectoryGroup() {
    GroupBox1 = Named(new QGroupBox(" Target directory ", this), "GroupBox1");
    auto* layout = new QGridLayout(GroupBox1);
    RadioButton1 = Named(new QRadioButton("Use same as input file", GroupBox1), "RadioButton1");
    RadioButton1->setChecked(true);
    RadioButton2 = Named(new QRadioButton(GroupBox1), "RadioButton2");
    Edit1 = Named(new QLineEdit(QDir::homePath(), GroupBox1), "Edit1");
    Button6 = Named(new QPushButton("...", GroupBox1), "Button6");
    Button6->setFixedWidth(32);
    CheckBox11 = Named(new QCheckBox("Keep folder structure", GroupBox1), "CheckBox11");
    CheckBox5 = Named(new QCheckBox("Overwrite without confirmation", GroupBox1), "CheckBox5");
    CheckBox7 = Named(new QCheckBox("Delete after conversion", GroupBox1), "CheckBox7");
    layout->addWidget(RadioButton1, 0, 0, 1, 3);
    layout->addWidget(RadioButton2, 1, 0);
    layout->addWidget(Edit1, 1, 1);
    layout->addWidget(Button6, 1, 2);
    layout->addWidget(CheckBox11, 2, 1, 1, 2);
    layout->addWidget(CheckBox5, 3, 0, 1, 3);
    layout->addWidget(CheckBox7, 4, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    return GroupBox1;
}

QGroupBox* TForm1::CreateSizeGroup() {
    GroupBox2 = Named(new QGroupBox(" Target image size ", this), "GroupBox2");
    auto* layout = new QGridLayout(GroupBox2);
    RadioButton15 = Named(new QRadioButton("Keep size", GroupBox2), "RadioButton15");
    RadioButton15->setChecked(true);
    RadioButton3 = Named(new QRadioButton("Pixels:", GroupBox2), "RadioButton3");
    SpinEdit1 = SpinEdit(GroupBox2, "SpinEdit1", INT_MIN, INT_MAX, 1024);
    SpinEdit2 = SpinEdit(GroupBox2, "SpinEdit2", INT_MIN, INT_MAX, 768);
    RadioButton4 = Named(new QRadioButton("Percent:", GroupBox2), "RadioButton4");
    SpinEdit3 = SpinEdit(GroupBox2, "SpinEdit3", INT_MIN, INT_MAX, 100);
    layout->addWidget(RadioButton15, 0, 0, 1, 4);
    layout->addWidget(RadioButton3, 1, 0);
    layout->addWidget(SpinEdit1, 1, 1);
    layout->addWidget(new QLabel("x", GroupBox2), 1, 2);
    layout->addWidget(SpinEdit2, 1, 3);
    layout->addWidget(RadioButton4, 2, 0);
    layout->addWidget(SpinEdit3, 2, 1);
    layout->addWidget(new QLabel("%", GroupBox2), 2, 2);

    // Stretch and cut/extend sit in their own panel, so they exclude only each other.
    Panel1 = Named(new QWidget(GroupBox2), "Panel1");
    auto* operationLayout = new QHBoxLayout(Panel1);
    operationLayout->setContentsMargins(0, 0, 0, 0);
    RadioButton5 = Named(new QRadioButton("Strech", Panel1), "RadioButton5");
    RadioButton5->setChecked(true);
    RadioButton6 = Named(new QRadioButton("Cut / Extend", Panel1), "RadioButton6");
    operationLayout->addWidget(RadioButton5);
    operationLayout->addWidget(RadioButton6);
    operationLayout->addStretch();
    layout->addWidget(Panel1, 3, 0, 1, 4);
    CheckBox6 = Named(new QCheckBox("Propotional", GroupBox2), "CheckBox6");
    layout->addWidget(CheckBox6, 4, 0, 1, 4);
    return GroupBox2;
}

QLayout* TForm1::CreateTypeAndRotationGroups() {
    auto* column = new QVBoxLayout();
    GroupBox3 = Named(new QGroupBox(" Target type ", this), "GroupBox3");
    auto* typeLayout = new QVBoxLayout(GroupBox3);
    ComboBox1 = Named(new QComboBox(GroupBox3), "ComboBox1");
    ComboBox1->addItems({".bmp", ".jpg", ".gif", ".png"});
    ComboBox1->setCurrentIndex(0);
    typeLayout->addWidget(ComboBox1);
    column->addWidget(GroupBox3);

    GroupBox4 = Named(new QGroupBox(" Rotation ", this), "GroupBox4");
    auto* rotationLayout = new QHBoxLayout(GroupBox4);
    CheckBox1 = Named(new QCheckBox("Rotate by", GroupBox4), "CheckBox1");
    SpinEdit4 = SpinEdit(GroupBox4, "SpinEdit4", 0, 360, 0);
    rotationLayout->addWidget(CheckBox1);
    rotationLayout->addWidget(SpinEdit4);
    rotationLayout->addWidget(new QLabel("degree", GroupBox4));
    column->addWidget(GroupBox4);
    column->addStretch();
    return column;
}

QGroupBox* TForm1::CreateEffectsGroup() {
    GroupBox5 = Named(new QGroupBox(" Effects ", this), "GroupBox5");
    auto* layout = new QGridLayout(GroupBox5);
    CheckBox2 = Named(new QCheckBox("Sepia", GroupBox5), "CheckBox2");
    CheckBox3 = Named(new QCheckBox("Invert", GroupBox5), "CheckBox3");
    CheckBox4 = Named(new QCheckBox("Grey scale", GroupBox5), "CheckBox4");
    CheckBox8 = Named(new QCheckBox("Emboss", GroupBox5), "CheckBox8");
    layout->addWidget(CheckBox2, 0, 0);
    layout->addWidget(CheckBox3, 0, 1);
    layout->addWidget(CheckBox4, 1, 0);
    layout->addWidget(CheckBox8, 1, 1);
    return GroupBox5;
}

QGroupBox* TForm1::CreateColorGroup() {
    GroupBox6 = Named(new QGroupBox(" Color ", this), "GroupBox6");
    auto* layout = new QHBoxLayout(GroupBox6);
    CheckBox9 = Named(new QCheckBox("Use fill color", GroupBox6), "CheckBox9");
    Panel3 = Named(new QFrame(GroupBox6), "Panel3");
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel3->setFixedSize(40, 22);
    Panel3->setAutoFillBackground(true);
    Button2 = Named(new QPushButton("Change", GroupBox6), "Button2");
    layout->addWidget(CheckBox9);
    layout->addWidget(Panel3);
    layout->addWidget(Button2);
    layout->addStretch();
    SetPanel3Color(panel3Color_);
    return GroupBox6;
}

QGroupBox* TForm1::CreateBitDepthGroup() {
    GroupBox7 = Named(new QGroupBox(" Bit depth ", this), "GroupBox7");
    auto* layout = new QGridLayout(GroupBox7);
    static constexpr std::array<const char*, 8> captions{"No changes", "1", "4", "8", "15", "16", "24", "32"};
    for (std::size_t i = 0; i < BitDepthButtons.size(); ++i) {
        auto* radio = new QRadioButton(captions[i], GroupBox7);
        radio->setObjectName(QString("RadioButton%1").arg(7 + i));
        BitDepthButtons[i] = radio;
        if (i == 0)
            layout->addWidget(radio, 0, 0, 1, 4);
        else
            layout->addWidget(radio, 1 + static_cast<int>(i - 1) / 4, static_cast<int>(i - 1) % 4);
    }
    BitDepthButtons[0]->setChecked(true);
    return GroupBox7;
}

QLayout* TForm1::CreateRunRow() {
    auto* layout = new QHBoxLayout();
    auto* parallelLabel = Named(new QLabel("Parallel conversions", this), "Label2");
    const int processors = std::max(QThread::idealThreadCount(), 1);
    SpinEdit5 = SpinEdit(this, "SpinEdit5", 1, processors, processors);
    parallelLabel->setBuddy(SpinEdit5);
    layout->addWidget(parallelLabel);
    layout->addWidget(SpinEdit5);
    layout->addStretch();
    Button5 = Named(new QPushButton("Start conversion", this), "Button5");
    QFont boldFont = Button5->font();
    boldFont.setBold(true);
    Button5->setFont(boldFont);
    Button7 = Named(new QPushButton("Exit", this), "Button7");
    layout->addWidget(Button5);
    layout->addWidget(Button7);
    return layout;
}

void TForm1::ConnectHandlers() {
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
    connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
    connect(ListView1, &TPictureListView::FilesDropped, this, &TForm1::AddPaths);
    for (QRadioButton* radio : {RadioButton2, RadioButton15, RadioButton3, RadioButton4})
        connect(radio, &QRadioButton::toggled, this, &TForm1::UpdateEnabledFields);
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::UpdateEnabledFields);
}

void TForm1::UpdateEnabledFields() {
    const bool ownDirectory = RadioButton2->isChecked();
    for (QWidget* field : std::initializer_list<QWidget*>{Edit1, Button6, CheckBox11}) field->setEnabled(ownDirectory);
    const bool pixels = RadioButton3->isChecked();
    SpinEdit1->setEnabled(pixels);
    SpinEdit2->setEnabled(pixels);
    SpinEdit3->setEnabled(RadioButton4->isChecked());
    // How to reach a new size matters only when one is asked for.
    const bool resize = !RadioButton15->isChecked();
    Panel1->setEnabled(resize);
    CheckBox6->setEnabled(resize);
    SpinEdit4->setEnabled(CheckBox1->isChecked());
}

void TForm1::SetPanel3Color(TColor color) {
    panel3Color_ = color;
    const TColor rgb = ColorToRGB(color);
    QPalette palette = Panel3->palette();
    palette.setColor(QPalette::Window, QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)));
    Panel3->setPalette(palette);
}

TBatchOptions TForm1::CurrentOptions() const {
    TBatchOptions options;
    options.OverwriteWithoutConfirmation = CheckBox5->isChecked();
    options.DeleteAfterConversion = CheckBox7->isChecked();
    options.Rotate = CheckBox1->isChecked();
    options.Angle = SpinEdit4->value();
    options.Size = RadioButton15->isChecked()  ? TTargetSize::Keep
                   : RadioButton3->isChecked() ? TTargetSize::Pixels
                                               : TTargetSize::Percent;
    options.Width = SpinEdit1->value();
    options.Height = SpinEdit2->value();
    options.Percent = SpinEdit3->value();
    options.Stretch = RadioButton5->isChecked();
    options.Proportional = CheckBox6->isChecked();
    options.Sepia = CheckBox2->isChecked();
    options.Invert = CheckBox3->isChecked();
    options.GreyScale = CheckBox4->isChecked();
    options.Emboss = CheckBox8->isChecked();
    options.UseFillColor = CheckBox9->isChecked();
    options.FillColor = panel3Color_;
    options.BitDepth = 0;
    for (std::size_t i = 1; i < BitDepthButtons.size(); ++i)
        if (BitDepthButtons[i]->isChecked()) options.BitDepth = kBitDepths[i];
    return options;
}

QStringList TForm1::PictureNameFilters() const {
    QStringList filters;
    for (const TFilterEntry& entry : PictureFilterEntries(TPicture::FileFormats()))
        filters << FromStd(FilterEntryText(entry));
    return filters;
}

QString TForm1::FailureReport(const QString& headline, const QStringList& inputs) {
    QStringList lines{headline};
    lines << inputs.mid(0, kListedFailures);
    if (inputs.size() > kListedFailures) lines << QString("and %1 more").arg(inputs.size() - kListedFailures);
    return lines.join('\n');
}

void TForm1::Button1Click() {
    if (!adding_) AddPictures(dialogs_->OpenPictures(PictureNameFilters()));
}

void TForm1::Button10Click() {
    if (adding_) return;
    if (const auto folder = dialogs_->SelectDirectory("Add folder")) AddFolder(*folder);
}

namespace {

// Loads one picture and fills its row; the error text when it cannot be read.
QString FillRow(TPictureListView& list, TPicture& picture, int row) {
    const std::string file = ToStd(list.Path(row));
    try {
        picture.LoadFromFile(file);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    list.SetSubItem(row, 0, QString("%1x%2").arg(picture.Width()).arg(picture.Height()));
    list.SetSubItem(row, 1, FromStd(ExtractFileExt(file)));
    list.SetSubItem(row, 2, QString::number(GetFileSize(file)) + " byte(s)");
    return {};
}

QStringList KnownExtensions() {
    QStringList extensions;
    for (const TFileFormat& format : TPicture::FileFormats()) extensions << FromStd(format.Extension);
    return extensions;
}

} // namespace

void TForm1::AddPictures(const QStringList& paths) {
    TPicture picture;
    for (const QString& path : paths) {
        const QString error = FillRow(*ListView1, picture, ListView1->AddRow(path));
        if (!error.isEmpty()) return dialogs_->ShowError(error);
    }
}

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
    const auto addingEnd = qScopeGuard([this] { adding_ = false; });

    std::vector<TFoundPicture> found;
    {
        // Large trees: a busy cursor while looking, and the window keeps up with its messages.
        const TBusyCursor busy;
        found = FindPictures(folder, CheckBox10->isChecked(), KnownExtensions(),
                             [] { QCoreApplication::processEvents(); });
    }
    // The bar shows the reading of the pictures unless a batch owns it.
    const bool showProgress = !batchRunning_;
    if (showProgress) ProgressBar1->setRange(0, std::max(static_cast<int>(found.size()), 1));

    TPicture picture;
    QStringList unreadable;
    int done = 0;
    for (const TFoundPicture& file : found) {
        const int row = ListView1->AddRow(file.Path, file.Subfolder);
        if (!FillRow(*ListView1, picture, row).isEmpty()) unreadable << file.Path;
        if (showProgress) ProgressBar1->setValue(++done);
        QCoreApplication::processEvents();
    }
    if (showProgress) ProgressBar1->setValue(0);
    if (!unreadable.isEmpty())
        dialogs_->ShowError(FailureReport(QString("%1 pictures could not be read:").arg(unreadable.size()), unreadable));
}

void TForm1::Button2Click() {
    if (const auto color = dialogs_->ChooseColor()) SetPanel3Color(*color);
}

void TForm1::Button3Click() {
    const std::vector<int> rows = ListView1->SelectedRows();
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) ListView1->removeRow(*row);
}

void TForm1::Button4Click() { ListView1->setRowCount(0); }

void TForm1::Button6Click() {
    if (const auto directory = dialogs_->SelectDirectory("Select a directory"))
        Edit1->setText(QDir::toNativeSeparators(*directory));
}

void TForm1::Button7Click() { close(); }

void TForm1::Button8Click() {
    const auto name = dialogs_->SaveListName();
    if (!name) return;
    try {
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
        content = LoadListFile(ToStd(*name));
    } catch (const std::exception& error) {
        dialogs_->ShowError(QString::fromUtf8(error.what()));
        return;
    }
    ListView1->setRowCount(0);
    for (const TListRow& row : content.Rows) ListView1->AddRow(row);
    if (!content.Error.empty()) dialogs_->ShowError(FromStd(content.Error));
}

bool TForm1::FormClose() { return dialogs_->Confirm("Do you really want to exit?"); }

void TForm1::closeEvent(QCloseEvent* event) {
    if (!FormClose()) return event->ignore();
    // A batch in progress starts no further picture; the running ones are waited for.
    stopRequested_ = batchRunning_;
    event->accept();
}

std::optional<std::string> TForm1::OwnTargetDirectory() {
    const std::string directory = ToStd(Edit1->text());
    if (directory.empty()) {
        dialogs_->ShowError("No target directory specified!");
        return std::nullopt;
    }
    if (!DirectoryExists(directory)) {
        if (!dialogs_->Confirm("Target directory does not exist! Do you want to create it?")) return std::nullopt;
        if (!QDir().mkdir(Edit1->text())) {
            dialogs_->ShowError("Cannot create directory \"" + Edit1->text() + "\"");
            return std::nullopt;
        }
    }
    return WithTrailingSeparator(directory);
}

void TForm1::Button5Click() {
    // A click queued while a batch runs is taken between rows; it does not nest a second batch.
    if (batchRunning_ || adding_) return;
    QElapsedTimer clock;
    clock.start();

    std::string targetDirectory;
    if (RadioButton2->isChecked()) {
        const auto directory = OwnTargetDirectory();
        if (!directory) return;
        targetDirectory = *directory;
    }

    batchRunning_ = true;
    stopRequested_ = false;
    const auto batchEnd = qScopeGuard([this] { batchRunning_ = false; });
    // A bar with a maximum of 0 would show Qt's busy indicator instead of an empty bar.
    ProgressBar1->setRange(0, std::max(ListView1->rowCount(), 1));
    ProgressBar1->setValue(0);

    TBatchState batch;
    batch.Limit = SpinEdit5->value();
    // Rows are read anew each time: rows removed meanwhile are not converted.
    for (int row = 0;; ++row) {
        WaitUntil(batch, [&] { return batch.Running < batch.Limit; });
        if (stopRequested_ || !batch.StartError.isEmpty() || row >= ListView1->rowCount()) break;
        ConvertRow(row, targetDirectory, batch);
    }
    WaitUntil(batch, [&] { return batch.Running == 0; });
    if (stopRequested_) return;
    if (!batch.StartError.isEmpty()) {
        dialogs_->ShowError("Cannot start the converter \"" + converterPath_ + "\": " + batch.StartError);
        ProgressBar1->setValue(0);
        return;
    }

    QString message = QString("Done in %1 seconds!").arg(clock.elapsed() / 1000);
    if (!batch.FailedInputs.isEmpty()) {
        const QString headline = QString("%1 pictures could not be converted:").arg(batch.FailedInputs.size());
        message += "\n" + FailureReport(headline, batch.FailedInputs);
        SelectRows(batch.FailedRows);
    }
    dialogs_->ShowMessage(message);
    ProgressBar1->setValue(0);
}

void TForm1::ConvertRow(int row, std::string& targetDirectory, TBatchState& batch) {
    const QString inputText = ListView1->Path(row);
    const std::string input = ToStd(inputText);
    const QPersistentModelIndex rowIndex(ListView1->model()->index(row, 0));
    std::string directory;
    if (RadioButton1->isChecked()) {
        targetDirectory = DirectoryOfInput(input);
        directory = targetDirectory;
    } else {
        directory = targetDirectory + (CheckBox11->isChecked() ? ToStd(ListView1->Subfolder(row)) : std::string());
    }
    const std::string output = OutputPathFor(input, directory, ToStd(ComboBox1->currentText()));

    // A row writing the output of a running one waits for it: its question then sees the file,
    // and two converters never write one file at once.
    const QString outputText = FromStd(output);
    WaitUntil(batch, [&] { return !batch.RunningOutputs.contains(outputText); });
    if (stopRequested_) return;

    TBatchOptions options = CurrentOptions();
    bool overwriteConfirmed = false;
    if (FileExists(output) && !options.OverwriteWithoutConfirmation) {
        if (!dialogs_->Confirm(OverwriteQuestion(output))) return;
        overwriteConfirmed = true;
    }
    // Converting a picture onto itself and deleting the input afterwards would destroy it.
    if (input == output || SameFile(input, output)) options.DeleteAfterConversion = false;
    // The subfolder of a kept folder structure; a failure shows as a failed conversion.
    if (directory != targetDirectory) QDir().mkpath(FromStd(directory));

    const TConverterCommand command = BuildConverterCommand(options, input, output, overwriteConfirmed);
    if (batch.StepAtStart()) StepProgress(ProgressBar1);
    QStringList arguments;
    for (const std::string& argument : command.Arguments) arguments << FromStd(argument);
    ++batch.Running;
    batch.RunningOutputs.insert(outputText);
    launcher_->Start(converterPath_, arguments, [this, &batch, inputText, output, rowIndex](const TLaunchResult& result) {
        ConversionEnded(batch, result, inputText, output, rowIndex);
    });
}

void TForm1::ConversionEnded(TBatchState& batch, const TLaunchResult& result, const QString& input,
                             const std::string& output, const QPersistentModelIndex& row) {
    --batch.Running;
    batch.RunningOutputs.remove(FromStd(output));
    if (!result.Started) {
        if (batch.StartError.isEmpty()) batch.StartError = result.Error;
    } else if (result.ExitCode != 0 || !FileExists(output)) {
        // The converter reports some failures only by writing nothing.
        batch.FailedInputs << input;
        batch.FailedRows.push_back(row);
    }
    if (!batch.StepAtStart()) StepProgress(ProgressBar1);
    if (batch.Waiting) batch.Waiting->quit();
}

void TForm1::WaitUntil(TBatchState& batch, const std::function<bool()>& ready) {
    if (ready()) return;
    while (!ready()) {
        QEventLoop loop;
        batch.Waiting = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        batch.Waiting = nullptr;
    }
    // Clicks made while the converters ran take effect now, between rows.
    QCoreApplication::processEvents();
}

void TForm1::SelectRows(const std::vector<QPersistentModelIndex>& rows) {
    ListView1->clearSelection();
    QItemSelection selection;
    for (const QPersistentModelIndex& row : rows)
        if (row.isValid()) selection.select(row, row);
    ListView1->selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace quorvix
