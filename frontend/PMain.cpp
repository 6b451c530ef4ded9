#include "PMain.h"

#include <climits>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ListFile.h"
#include "PictureFilter.h"
#include "QtText.h"
#include "platform/Picture.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

constexpr std::array<int, 8> kBitDepths{0, 1, 4, 8, 15, 16, 24, 32};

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

} // namespace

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

    // Banner.
    Panel2 = Named(new QFrame(this), "Panel2");
    Panel2->setAutoFillBackground(true);
    QPalette bannerPalette = Panel2->palette();
    bannerPalette.setColor(QPalette::Window, Qt::white);
    bannerPalette.setColor(QPalette::WindowText, Qt::black);
    Panel2->setPalette(bannerPalette);
    Panel2->setFrameShape(QFrame::NoFrame);
    auto* bannerLayout = new QHBoxLayout(Panel2);
    bannerLayout->setContentsMargins(16, 10, 16, 10);
    auto* banner = Named(new QLabel("Quorvix", Panel2), "Panel2Caption");
    QFont bannerFont("Arial", 27);
    bannerFont.setBold(true);
    banner->setFont(bannerFont);
    bannerLayout->addWidget(banner);
    bannerLayout->addStretch();
    root->addWidget(Panel2);

    auto* body = new QGridLayout();
    body->setContentsMargins(10, 0, 10, 0);
    body->setHorizontalSpacing(8);
    body->setVerticalSpacing(6);
    root->addLayout(body, 1);

    // Picture list with its buttons.
    Label1 = Named(new QLabel("Images:", this), "Label1");
    body->addWidget(Label1, 0, 0);
    ListView1 = Named(new TPictureListView(this), "ListView1");
    body->addWidget(ListView1, 1, 0);
    auto* listButtons = new QVBoxLayout();
    Button1 = Named(new QPushButton("Add images...", this), "Button1");
    Button3 = Named(new QPushButton("Remove selected", this), "Button3");
    Button4 = Named(new QPushButton("Remove all", this), "Button4");
    Button8 = Named(new QPushButton("Save list...", this), "Button8");
    Button9 = Named(new QPushButton("Load list...", this), "Button9");
    for (QPushButton* button : {Button1, Button3, Button4}) listButtons->addWidget(button);
    listButtons->addSpacing(12);
    for (QPushButton* button : {Button8, Button9}) listButtons->addWidget(button);
    listButtons->addStretch();
    body->addLayout(listButtons, 1, 1);
    body->setRowStretch(1, 1);
    body->setColumnStretch(0, 1);

    auto* options = new QGridLayout();
    options->setHorizontalSpacing(8);
    body->addLayout(options, 2, 0, 1, 2);

    // Target directory.
    GroupBox1 = Named(new QGroupBox(" Target directory ", this), "GroupBox1");
    auto* directoryLayout = new QGridLayout(GroupBox1);
    RadioButton1 = Named(new QRadioButton("Use same as input file", GroupBox1), "RadioButton1");
    RadioButton1->setChecked(true);
    RadioButton2 = Named(new QRadioButton(GroupBox1), "RadioButton2");
    Edit1 = Named(new QLineEdit(QDir::homePath(), GroupBox1), "Edit1");
    Button6 = Named(new QPushButton("...", GroupBox1), "Button6");
    Button6->setFixedWidth(32);
    CheckBox5 = Named(new QCheckBox("Overwrite without confirmation", GroupBox1), "CheckBox5");
    CheckBox7 = Named(new QCheckBox("Delete after conversion", GroupBox1), "CheckBox7");
    directoryLayout->addWidget(RadioButton1, 0, 0, 1, 3);
    directoryLayout->addWidget(RadioButton2, 1, 0);
    directoryLayout->addWidget(Edit1, 1, 1);
    directoryLayout->addWidget(Button6, 1, 2);
    directoryLayout->addWidget(CheckBox5, 2, 0, 1, 3);
    directoryLayout->addWidget(CheckBox7, 3, 0, 1, 3);
    directoryLayout->setColumnStretch(1, 1);
    options->addWidget(GroupBox1, 0, 0);

    // Target image size.
    GroupBox2 = Named(new QGroupBox(" Target image size ", this), "GroupBox2");
    auto* sizeLayout = new QGridLayout(GroupBox2);
    RadioButton3 = Named(new QRadioButton("Pixels:", GroupBox2), "RadioButton3");
    RadioButton3->setChecked(true);
    SpinEdit1 = SpinEdit(GroupBox2, "SpinEdit1", INT_MIN, INT_MAX, 1024);
    SpinEdit2 = SpinEdit(GroupBox2, "SpinEdit2", INT_MIN, INT_MAX, 768);
    RadioButton4 = Named(new QRadioButton("Percent:", GroupBox2), "RadioButton4");
    SpinEdit3 = SpinEdit(GroupBox2, "SpinEdit3", INT_MIN, INT_MAX, 100);
    sizeLayout->addWidget(RadioButton3, 0, 0);
    sizeLayout->addWidget(SpinEdit1, 0, 1);
    sizeLayout->addWidget(new QLabel("x", GroupBox2), 0, 2);
    sizeLayout->addWidget(SpinEdit2, 0, 3);
    sizeLayout->addWidget(RadioButton4, 1, 0);
    sizeLayout->addWidget(SpinEdit3, 1, 1);
    sizeLayout->addWidget(new QLabel("%", GroupBox2), 1, 2);
    Panel1 = Named(new QWidget(GroupBox2), "Panel1");
    auto* operationLayout = new QHBoxLayout(Panel1);
    operationLayout->setContentsMargins(0, 0, 0, 0);
    RadioButton5 = Named(new QRadioButton("Strech", Panel1), "RadioButton5");
    RadioButton5->setChecked(true);
    RadioButton6 = Named(new QRadioButton("Cut / Extend", Panel1), "RadioButton6");
    operationLayout->addWidget(RadioButton5);
    operationLayout->addWidget(RadioButton6);
    operationLayout->addStretch();
    sizeLayout->addWidget(Panel1, 2, 0, 1, 4);
    CheckBox6 = Named(new QCheckBox("Propotional", GroupBox2), "CheckBox6");
    sizeLayout->addWidget(CheckBox6, 3, 0, 1, 4);
    options->addWidget(GroupBox2, 0, 1);

    // Target type and rotation, stacked.
    auto* typeColumn = new QVBoxLayout();
    GroupBox3 = Named(new QGroupBox(" Target type ", this), "GroupBox3");
    auto* typeLayout = new QVBoxLayout(GroupBox3);
    ComboBox1 = Named(new QComboBox(GroupBox3), "ComboBox1");
    ComboBox1->addItems({".bmp", ".jpg", ".gif", ".png"});
    ComboBox1->setCurrentIndex(0);
    typeLayout->addWidget(ComboBox1);
    typeColumn->addWidget(GroupBox3);
    GroupBox4 = Named(new QGroupBox(" Rotation ", this), "GroupBox4");
    auto* rotationLayout = new QHBoxLayout(GroupBox4);
    CheckBox1 = Named(new QCheckBox("Rotate by", GroupBox4), "CheckBox1");
    SpinEdit4 = SpinEdit(GroupBox4, "SpinEdit4", 0, 360, 0);
    rotationLayout->addWidget(CheckBox1);
    rotationLayout->addWidget(SpinEdit4);
    rotationLayout->addWidget(new QLabel("degree", GroupBox4));
    typeColumn->addWidget(GroupBox4);
    typeColumn->addStretch();
    options->addLayout(typeColumn, 0, 2);

    // Effects.
    GroupBox5 = Named(new QGroupBox(" Effects ", this), "GroupBox5");
    auto* effectsLayout = new QGridLayout(GroupBox5);
    CheckBox2 = Named(new QCheckBox("Sepia", GroupBox5), "CheckBox2");
    CheckBox3 = Named(new QCheckBox("Invert", GroupBox5), "CheckBox3");
    CheckBox4 = Named(new QCheckBox("Grey scale", GroupBox5), "CheckBox4");
    CheckBox8 = Named(new QCheckBox("Emboss", GroupBox5), "CheckBox8");
    effectsLayout->addWidget(CheckBox2, 0, 0);
    effectsLayout->addWidget(CheckBox3, 0, 1);
    effectsLayout->addWidget(CheckBox4, 1, 0);
    effectsLayout->addWidget(CheckBox8, 1, 1);
    options->addWidget(GroupBox5, 1, 0);

    // Fill colour.
    GroupBox6 = Named(new QGroupBox(" Color ", this), "GroupBox6");
    auto* colorLayout = new QHBoxLayout(GroupBox6);
    CheckBox9 = Named(new QCheckBox("Use fill color", GroupBox6), "CheckBox9");
    Panel3 = Named(new QFrame(GroupBox6), "Panel3");
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel3->setFixedSize(40, 22);
    Panel3->setAutoFillBackground(true);
    Button2 = Named(new QPushButton("Change", GroupBox6), "Button2");
    colorLayout->addWidget(CheckBox9);
    colorLayout->addWidget(Panel3);
    colorLayout->addWidget(Button2);
    colorLayout->addStretch();
    SetPanel3Color(panel3Color_);
    options->addWidget(GroupBox6, 1, 1);

    // Bit depth.
    GroupBox7 = Named(new QGroupBox(" Bit depth ", this), "GroupBox7");
    auto* depthLayout = new QGridLayout(GroupBox7);
    static constexpr std::array<const char*, 8> captions{"No changes", "1", "4", "8", "15", "16", "24", "32"};
    for (std::size_t i = 0; i < BitDepthButtons.size(); ++i) {
        const QString name = QString("RadioButton%1").arg(7 + i);
        auto* radio = new QRadioButton(captions[i], GroupBox7);
        radio->setObjectName(name);
        BitDepthButtons[i] = radio;
        if (i == 0)
            depthLayout->addWidget(radio, 0, 0, 1, 4);
        else
            depthLayout->addWidget(radio, 1 + static_cast<int>(i - 1) / 4, static_cast<int>(i - 1) % 4);
    }
    BitDepthButtons[0]->setChecked(true);
    options->addWidget(GroupBox7, 1, 2);

    auto* runButtons = new QHBoxLayout();
    runButtons->addStretch();
    Button5 = Named(new QPushButton("Start conversion", this), "Button5");
    QFont boldFont = Button5->font();
    boldFont.setBold(true);
    Button5->setFont(boldFont);
    Button7 = Named(new QPushButton("Exit", this), "Button7");
    runButtons->addWidget(Button5);
    runButtons->addWidget(Button7);
    body->addLayout(runButtons, 3, 0, 1, 2);

    ProgressBar1 = Named(new QProgressBar(this), "ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    auto* progressLayout = new QHBoxLayout();
    progressLayout->setContentsMargins(4, 0, 4, 4);
    progressLayout->addWidget(ProgressBar1);
    root->addLayout(progressLayout);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
    connect(ListView1, &TPictureListView::FilesDropped, this, &TForm1::AddPictures);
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
    options.SizeInPixels = RadioButton3->isChecked();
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

void TForm1::Button1Click() { AddPictures(dialogs_->OpenPictures(PictureNameFilters())); }

void TForm1::AddPictures(const QStringList& paths) {
    TPicture picture;
    for (const QString& path : paths) {
        const int row = ListView1->AddRow(path);
        const std::string file = ToStd(path);
        try {
            picture.LoadFromFile(file);
        } catch (const std::exception& error) {
            dialogs_->ShowError(QString::fromUtf8(error.what()));
            return;
        }
        ListView1->SetSubItem(row, 0, QString("%1x%2").arg(picture.Width()).arg(picture.Height()));
        ListView1->SetSubItem(row, 1, FromStd(ExtractFileExt(file)));
        ListView1->SetSubItem(row, 2, QString::number(GetFileSize(file)) + " byte(s)");
    }
}

void TForm1::Button2Click() {
    if (const auto color = dialogs_->ChooseColor()) SetPanel3Color(*color);
}

void TForm1::Button3Click() {
    const QModelIndexList selected = ListView1->selectionModel()->selectedRows();
    if (!selected.isEmpty()) ListView1->removeRow(selected.first().row());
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
    // A batch in progress ends after the current picture.
    stopRequested_ = batchRunning_;
    event->accept();
}

void TForm1::Button5Click() {
    // A click queued while a batch runs is taken between rows; it does not nest a second batch.
    if (batchRunning_) return;
    QElapsedTimer clock;
    clock.start();

    std::string targetDirectory;
    if (RadioButton2->isChecked()) {
        const std::string directory = ToStd(Edit1->text());
        if (directory.empty()) {
            dialogs_->ShowError("No target directory specified!");
            return;
        }
        if (!DirectoryExists(directory)) {
            if (!dialogs_->Confirm("Target directory does not exist! Do you want to create it?")) return;
            if (!QDir().mkdir(Edit1->text())) {
                dialogs_->ShowError("Cannot create directory \"" + Edit1->text() + "\"");
                return;
            }
        }
        targetDirectory = WithTrailingSeparator(directory);
    }

    batchRunning_ = true;
    stopRequested_ = false;
    const auto batchEnd = qScopeGuard([this] { batchRunning_ = false; });
    // A bar with a maximum of 0 would show Qt's busy indicator instead of an empty bar.
    ProgressBar1->setRange(0, std::max(ListView1->rowCount(), 1));
    ProgressBar1->setValue(0);

    // Rows are read anew each time: rows removed between two conversions are not converted.
    for (int row = 0; row < ListView1->rowCount() && !stopRequested_; ++row) {
        if (!ConvertRow(row, targetDirectory)) {
            ProgressBar1->setValue(0);
            return;
        }
    }
    if (stopRequested_) return;

    dialogs_->ShowMessage(QString("Done in %1 seconds!").arg(clock.elapsed() / 1000));
    ProgressBar1->setValue(0);
}

bool TForm1::ConvertRow(int row, std::string& targetDirectory) {
    const std::string input = ToStd(ListView1->Path(row));
    if (RadioButton1->isChecked()) targetDirectory = DirectoryOfInput(input);
    const std::string output = OutputPathFor(input, targetDirectory, ToStd(ComboBox1->currentText()));

    TBatchOptions options = CurrentOptions();
    bool overwriteConfirmed = false;
    if (FileExists(output) && !options.OverwriteWithoutConfirmation) {
        if (!dialogs_->Confirm(OverwriteQuestion(output))) return true;
        overwriteConfirmed = true;
    }
    // Converting a picture onto itself and deleting the input afterwards would destroy it.
    if (input == output || SameFile(input, output)) options.DeleteAfterConversion = false;

    const TConverterCommand command = BuildConverterCommand(options, input, output, overwriteConfirmed);
    ProgressBar1->setValue(std::min(ProgressBar1->value() + 1, ProgressBar1->maximum()));

    QStringList arguments;
    for (const std::string& argument : command.Arguments) arguments << FromStd(argument);
    const TLaunchResult result = launcher_->Run(converterPath_, arguments);
    if (!result.Started) {
        dialogs_->ShowError("Cannot start the converter \"" + converterPath_ + "\": " + result.Error);
        return false;
    }
    QCoreApplication::processEvents();
    return true;
}

} // namespace quorvix
