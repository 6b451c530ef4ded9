// The window's frame: construction, the layout of the groups, the handlers' wiring and closing.
// The list, the options and the batch run each live in their own PMain*.cpp file.
#include "PMain.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>

#include "FormControls.h"
#include "PreviewPane.h"
#include "Thumbnails.h"

namespace quorvix {

// A null dialogs or launcher is replaced by the real one, so tests pass fakes and the program
// passes nothing. The dialogs get this window as their owner; its QWidget base is already built
// when the member initialisers run. The converter path defaults to QuorvixHush in this program's
// own folder.
TForm1::TForm1(std::unique_ptr<IDeskDialogs> dialogs, std::unique_ptr<IConverterLauncher> launcher,
               QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<TQtDeskDialogs>(this)),
      launcher_(launcher ? std::move(launcher) : std::make_unique<TProcessLauncher>()),
      converterPath_(QCoreApplication::applicationDirPath() + "/QuorvixHush") {
    setObjectName("Form1");
    setWindowTitle("Quorvix UI");
    CreateControls();
    resize(1180, 680);
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
    // The banner spans the whole width with no margins; the body and the progress row add their
    // own side margins.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(6);
    root->addWidget(CreateBanner());

    auto* body = new QGridLayout();
    body->setContentsMargins(10, 0, 10, 0);
    body->setHorizontalSpacing(8);
    body->setVerticalSpacing(6);
    // Stretch 1 gives the body all spare height, so the banner and the progress bar keep their
    // natural size.
    root->addLayout(body, 1);

    Label1 = Named(new QLabel("Images:", this), "Label1");
    body->addWidget(Label1, 0, 0);
    ListView1 = Named(new TPictureListView(this), "ListView1");
    // The lambda reads converterPath_ at each call, so a later SetConverterPath also reaches the
    // thumbnails.
    thumbnails_ = new TThumbnails([this] { return converterPath_; }, this);
    ListView1->SetThumbnails(thumbnails_);
    body->addWidget(ListView1, 1, 0);
    body->addLayout(CreateListGroup(), 1, 1);
    // The preview spans rows 0 and 1 of column 2, beside both the label and the list.
    body->addWidget(CreatePreview(), 0, 2, 2, 1);
    body->setRowStretch(1, 1);
    // Spare width goes 3:2 to the list and the preview; column 1, with the list's buttons, keeps
    // its natural width.
    body->setColumnStretch(0, 3);
    body->setColumnStretch(2, 2);

    auto* options = new QGridLayout();
    options->setHorizontalSpacing(8);
    options->addWidget(CreateTargetDirectoryGroup(), 0, 0);
    options->addWidget(CreateSizeGroup(), 0, 1);
    options->addLayout(CreateTypeAndRotationGroups(), 0, 2);
    options->addWidget(CreateEffectsGroup(), 1, 0);
    options->addWidget(CreateColorGroup(), 1, 1);
    options->addWidget(CreateBitDepthGroup(), 1, 2);
    options->addWidget(CreateMetadataGroup(), 0, 3);
    options->addWidget(CreatePresetGroup(), 1, 3);
    // The option groups sit in two rows of four columns, under the list and the preview, across
    // all three body columns.
    body->addLayout(options, 2, 0, 1, 3);
    body->addLayout(CreateRunRow(), 3, 0, 1, 3);

    ProgressBar1 = Named(new QProgressBar(this), "ProgressBar1");
    // The bar works on a 0 to 100 scale, not on a count of rows.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setToolTip("Pictures converted of the list");
    auto* progressLayout = new QHBoxLayout();
    progressLayout->setContentsMargins(4, 0, 4, 4);
    progressLayout->addWidget(ProgressBar1);
    root->addLayout(progressLayout);

    // Connecting dereferences every control pointer, so it must come after all Create* calls. The
    // two updates then set the initial enabled states before any signal has fired.
    ConnectHandlers();
    UpdateEnabledFields();
    UpdateBatchButtons();
}

QFrame* TForm1::CreateBanner() {
    Panel2 = Named(new QFrame(this), "Panel2");
    // Without autoFillBackground, the palette's white Window colour would not be painted.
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

QLayout* TForm1::CreateRunRow() {
    auto* layout = new QHBoxLayout();
    auto* parallelLabel = Named(new QLabel("Parallel conversions", this), "Label2");
    // idealThreadCount may report less than 1 when it cannot tell, and the spin box needs a range
    // starting at 1. For example, 8 processors give a range of 1 to 8, starting at 8.
    const int processors = std::max(QThread::idealThreadCount(), 1);
    SpinEdit5 = SpinEdit(this, "SpinEdit5", 1, processors, processors);
    parallelLabel->setBuddy(SpinEdit5);
    SpinEdit5->setToolTip("How many pictures are converted at once");
    layout->addWidget(parallelLabel);
    layout->addWidget(SpinEdit5);
    layout->addStretch();
    Button5 = Named(new QPushButton("Start conversion", this), "Button5");
    QFont boldFont = Button5->font();
    boldFont.setBold(true);
    Button5->setFont(boldFont);
    Button11 = Named(new QPushButton("Stop", this), "Button11");
    Button12 = Named(new QPushButton("Retry failed", this), "Button12");
    Button7 = Named(new QPushButton("Exit", this), "Button7");
    Button5->setToolTip("Convert every picture of the list with the options above");
    Button11->setToolTip("Start no further picture and end the running conversions; their results are not written");
    Button12->setToolTip("Convert again only the pictures that failed in the last batch");
    Button7->setToolTip("Close the window");
    for (QPushButton* button : {Button5, Button11, Button12, Button7}) layout->addWidget(button);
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
    connect(Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
    connect(Button12, &QPushButton::clicked, this, &TForm1::Button12Click);
    // Removed rows may take the last failed ones with them.
    connect(ListView1->model(), &QAbstractItemModel::rowsRemoved, this, &TForm1::UpdateBatchButtons);
    ConnectListHandlers();
    ConnectPreviewHandlers();
    // Any of these changes which fields apply, so each toggle recomputes the enabled states.
    for (QRadioButton* radio : {RadioButton2, RadioButton15, RadioButton3, RadioButton4})
        connect(radio, &QRadioButton::toggled, this, &TForm1::UpdateEnabledFields);
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::UpdateEnabledFields);
    connect(CheckBox14, &QCheckBox::toggled, this, &TForm1::UpdateEnabledFields);
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TForm1::UpdateEnabledFields);
}

// close() passes through closeEvent, so Exit asks the same question as the window's close box.
void TForm1::Button7Click() { close(); }

// The question goes through dialogs_, so a test's fake can answer instead of a message box.
bool TForm1::FormClose() { return dialogs_->Confirm("Do you really want to exit?"); }

void TForm1::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open; nothing is stopped or saved.
    if (!FormClose()) return event->ignore();
    // A batch in progress starts no further picture; the running ones are waited for.
    stopRequested_ = batchRunning_;
    SaveSettings();
    event->accept();
}

} // namespace quorvix
