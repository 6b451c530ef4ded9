/*
 * Shows the selected picture beside what the converter makes of it, doing all file reading on a
 * one-thread pool and all label changes on the window's thread. Show either starts a request or,
 * while one is running, keeps it as the single waiting request. Start clears the labels and sends
 * the input through ShowFile, then runs the converter to write the result into the temporary
 * folder. ResultWritten either sends that result through ShowFile or writes the error under it.
 * Types Qt does not read go through ShowConvertedView. Every path of each side ends in one
 * PartDone call, and the second call completes the request and starts the waiting one.
 */
#include "PreviewPane.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>

#include "PictureViews.h"
#include "QtText.h"
#include "platform/Picture.h"

namespace quorvix {

namespace {

// Box both views are scaled to fit. The labels' minimum is half of it (120x90), and its width
// (240) is the width the converter's PNG views are made at.
constexpr QSize kViewBox{240, 180};

// The label grows with its grid cell but never shrinks below half the view box.
QLabel* NewImage(QWidget* parent, const QString& tip) {
    auto* image = new QLabel(parent);
    image->setMinimumSize(kViewBox / 2);
    image->setAlignment(Qt::AlignCenter);
    image->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    image->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    image->setToolTip(tip);
    return image;
}

QLabel* NewCaption(QWidget* parent, const QString& tip) {
    auto* caption = new QLabel(parent);
    caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    caption->setWordWrap(true);
    caption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    caption->setToolTip(tip);
    return caption;
}

// The picture's size as the converters' readers see it; invalid when they cannot read it.
QSize LibrarySize(const QString& file) {
    // Any std::exception from loading gives an invalid size, and the caption then leaves the size
    // out.
    try {
        TPicture picture;
        picture.LoadFromFile(ToStd(file));
        return {picture.Width(), picture.Height()};
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

TPreviewPane::TPreviewPane(IConverterLauncher& launcher, std::function<QString()> converterPath, QWidget* parent)
    : QGroupBox(" Preview ", parent), launcher_(launcher), converterPath_(std::move(converterPath)) {
    setObjectName("GroupBox10");
    // One thread, so reads run one after another in the order they were started and never compete
    // with each other.
    readers_.setMaxThreadCount(1);
    auto* layout = new QGridLayout(this);
    Image1 = NewImage(this, "The selected picture");
    Image2 = NewImage(this, "The selected picture as the current options convert it");
    Caption1 = NewCaption(this, "Size of the selected picture");
    Caption2 = NewCaption(this, "Size of the result, or why it cannot be made");
    Image1->setObjectName("Image1");
    Image2->setObjectName("Image2");
    layout->addWidget(Image1, 0, 0);
    layout->addWidget(Image2, 0, 1);
    layout->addWidget(Caption1, 1, 0);
    layout->addWidget(Caption2, 1, 1);
    layout->setRowStretch(0, 1);
}

TPreviewPane::~TPreviewPane() {
    // Readers post their pictures to this pane: none may outlive it.
    readers_.clear();
    readers_.waitForDone();
}

// A request arriving while busy replaces any request already waiting, so only the newest one is
// made once the current one completes.
void TPreviewPane::Show(const QString& input, const TBatchOptions& options, const QString& extension) {
    const TRequest request{input, options, extension};
    if (busy_) {
        waiting_ = request;
        return;
    }
    Start(request);
}

void TPreviewPane::Start(const TRequest& request) {
    Image1->clear();
    Image2->clear();
    Caption1->clear();
    Caption2->clear();
    // An empty input, or a temporary folder that could not be made, completes at once without
    // setting busy_, which leaves the pane cleared.
    if (request.Input.isEmpty() || !folder_.isValid()) return emit Shown();
    busy_ = true;
    // One part for the picture's side and one for the result's side; each is counted down by
    // PartDone.
    partsLeft_ = 2;

    ShowFile(request.Input, Image1, Caption1, "picture.png");

    // The result: never deleting the picture, always replacing the previous result.
    TBatchOptions options = request.Options;
    options.DeleteAfterConversion = false;
    options.OverwriteWithoutConfirmation = true;
    const QString output = folder_.filePath("result" + request.Extension);
    // The old result is removed first, so the existence check in ResultWritten only sees a file
    // written by this run.
    QFile::remove(output);
    const TConverterCommand command = BuildConverterCommand(options, ToStd(request.Input), ToStd(output), false);
    QStringList arguments;
    for (const std::string& argument : command.Arguments) arguments << FromStd(argument);
    // The converter's path is asked again here, so a converter changed in the window is used by
    // the next preview.
    launcher_.Start(converterPath_(), arguments, [this, output](const TLaunchResult& result) { ResultWritten(result, output); });
}

void TPreviewPane::ResultWritten(const TLaunchResult& result, const QString& output) {
    // The text chosen is the start error when the converter did not start, otherwise the
    // converter's error output, otherwise a general message.
    if (!result.Started || result.ExitCode != 0 || !QFileInfo::exists(output)) {
        QString text = result.ErrorOutput;
        if (!result.Started) text = "Cannot start the converter: " + result.Error;
        if (text.isEmpty()) text = "The picture cannot be converted with these options.";
        Caption2->setText(text);
        return PartDone();
    }
    // The result goes through the same path as the picture but with its own view name, so the two
    // views in the temporary folder never overwrite each other.
    ShowFile(output, Image2, Caption2, "result.png");
}

void TPreviewPane::ShowFile(const QString& file, QLabel* image, QLabel* caption, const QString& viewName) {
    // The byte count is taken on the window's thread before the job starts, and it is captured by
    // value with everything else the job uses.
    const qint64 bytes = QFileInfo(file).size();
    // Off the window's thread: the size, and the view when Qt reads the type.
    readers_.start([this, file, image, caption, viewName, bytes] {
        const bool shown = QtShowsPicture(file);
        QSize size;
        QImage picture;
        if (shown) {
            // ReadScaledPicture reports the size upright, as EXIF turns it. Other types get their
            // size from the converters' own reader.
            picture = ReadScaledPicture(file, kViewBox, &size);
        } else {
            size = LibrarySize(file);
        }
        // Labels are changed only on the window's thread, reached through this queued call.
        QMetaObject::invokeMethod(this, [=, this] {
            caption->setText(PictureCaption(size, bytes));
            if (shown) {
                ShowImage(image, picture);
                return PartDone();
            }
            // For a type Qt does not read, PartDone is left to ShowConvertedView, after its view
            // has been made.
            ShowConvertedView(file, image, viewName);
        }, Qt::QueuedConnection);
    });
}

void TPreviewPane::ShowConvertedView(const QString& file, QLabel* image, const QString& viewName) {
    const QString view = folder_.filePath(viewName);
    // The old view is removed so that the existence check below fails when the converter writes
    // nothing.
    QFile::remove(view);
    launcher_.Start(converterPath_(), ViewArguments(file, view, kViewBox.width()),
                    [this, image, view](const TLaunchResult& result) {
                        if (!result.Started || result.ExitCode != 0 || !QFileInfo::exists(view)) {
                            image->setText("No view");
                            return PartDone();
                        }
                        readers_.start([this, image, view] {
                            // The view is 240 wide. A tall one is shrunk again here to fit the
                            // 180-pixel height of the box.
                            const QImage picture = ReadScaledPicture(view, kViewBox);
                            QMetaObject::invokeMethod(this, [this, image, picture] {
                                ShowImage(image, picture);
                                PartDone();
                            }, Qt::QueuedConnection);
                        });
                    });
}

void TPreviewPane::ShowImage(QLabel* image, const QImage& picture) {
    // A picture that could not be read shows as text instead of an empty frame.
    if (picture.isNull()) return image->setText("No view");
    image->setPixmap(QPixmap::fromImage(picture));
}

void TPreviewPane::PartDone() {
    // The first of the two calls only counts down.
    if (--partsLeft_ > 0) return;
    busy_ = false;
    emit Shown();
    // std::exchange empties waiting_ before Start runs, so a Show made during that start is kept
    // as the next waiting request.
    if (waiting_) Start(*std::exchange(waiting_, std::nullopt));
}

} // namespace quorvix
