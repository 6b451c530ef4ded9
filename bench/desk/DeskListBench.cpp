// Times what a user of QuorvixDesk waits for: the rows of an added folder, the preview of a large
// photo, and the list's answers while scrolling through 10,000 rows whose thumbnails are being
// made. Runs the window itself (offscreen unless QT_QPA_PLATFORM says otherwise).
// Usage: desk_list_bench QUORVIXHUSH FOLDER PHOTO ROWS
// Prints ROW<TAB>case<TAB>milliseconds lines.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>

#include "AnswerYes.h"
#include "frontend/PMain.h"
#include "frontend/PictureViews.h"
#include "frontend/PreviewPane.h"
#include "startup/FormatStartup.h"

namespace {


void Row(const char* what, double ms) { std::printf("ROW\t%s\t%.1f\n", what, ms); }

std::unique_ptr<quorvix::TForm1> NewForm(const char* hush) {
    auto form = std::make_unique<quorvix::TForm1>(std::make_unique<quorvix::bench::TAnswerYes>());
    form->SetConverterPath(QString::fromLocal8Bit(hush));
    form->resize(1280, 720);
    form->show();
    QApplication::processEvents();
    return form;
}

// Processes events until done holds, at most timeoutMs.
template <class Done>
bool Spin(Done done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvix");
    if (argc != 5) {
        std::fprintf(stderr, "usage: desk_list_bench QUORVIXHUSH FOLDER PHOTO ROWS\n");
        return 2;
    }
    const quorvix::TFormatStartup formats(quorvix::kWindowFormatUnits);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString photo = QString::fromLocal8Bit(argv[3]);
    const int rows = QString::fromLocal8Bit(argv[4]).toInt();
    const int pictures = static_cast<int>(QDir(folder).entryList(QDir::Files).size());

    {
        // The rows of a folder: until every row is listed, and until every size is filled in.
        auto form = NewForm(argv[1]);
        QElapsedTimer clock;
        double listed = -1;
        QObject::connect(form->ListView1->model(), &QAbstractItemModel::rowsInserted, [&] {
            if (listed < 0 && form->ListView1->rowCount() == pictures) listed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        });
        clock.start();
        form->AddFolder(folder);
        Row("folder-rows-listed", listed);
        Row("folder-sizes-filled", static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    {
        // The floor of showing the photo: Qt's reader decoding it scaled, alone.
        QElapsedTimer clock;
        clock.start();
        const QImage view = quorvix::ReadScaledPicture(photo, {240, 180});
        Row("photo-scaled-read-alone", static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (view.isNull()) return 1;
    }
    {
        // The preview of a large photo: the picture shown, and the result with its size.
        auto form = NewForm(argv[1]);
        form->ListView1->AddRow(photo);
        QSignalSpy shown(form->Preview, &quorvix::TPreviewPane::Shown);
        QElapsedTimer clock;
        clock.start();
        form->ListView1->setCurrentCell(0, 0);
        Spin([&] { return !form->Preview->Image1->pixmap().isNull(); }, 20000);
        Row("preview-picture-shown", static_cast<double>(clock.nsecsElapsed()) / 1e6);
        Spin([&] { return shown.count() > 0; }, 60000);
        Row("preview-result-shown", static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    {
        // Many rows: adding them, then jumping through the list while thumbnails are made; the
        // longest the window takes to answer a jump, and the longest gap of its event loop.
        auto form = NewForm(argv[1]);
        const QStringList names = QDir(folder).entryList(QDir::Files);
        QElapsedTimer clock;
        clock.start();
        form->ListView1->setUpdatesEnabled(false);
        for (int i = 0; i < rows; ++i) form->ListView1->AddRow(folder + "/" + names[i % names.size()]);
        form->ListView1->setUpdatesEnabled(true);
        QApplication::processEvents();
        Row("many-rows-added", static_cast<double>(clock.nsecsElapsed()) / 1e6);

        std::vector<double> jumps;
        double longestGap = 0;
        QElapsedTimer gap;
        gap.start();
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, static_cast<double>(gap.nsecsElapsed()) / 1e6);
            gap.restart();
        });
        beat.start(5);
        QScrollBar* bar = form->ListView1->verticalScrollBar();
        for (int step = 0; step < 40; ++step) {
            clock.restart();
            bar->setValue(bar->maximum() * ((step * 37) % 40) / 40);
            form->ListView1->viewport()->repaint();
            QApplication::processEvents();
            jumps.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            Spin([] { return false; }, 50);
        }
        std::sort(jumps.begin(), jumps.end());
        Row("many-rows-jump-median", jumps[jumps.size() / 2]);
        Row("many-rows-jump-longest", jumps.back());
        Row("many-rows-event-loop-longest-gap", longestGap);
    }
    return 0;
}
