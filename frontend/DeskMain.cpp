// QuorvixDesk: the window program. Usage: QuorvixDesk [--screenshot FILE] [PICTURE|FOLDER...]
// Pictures and folders named on the command line are added as if dropped on the list; with
// --screenshot the first picture is selected, the window is painted into FILE (PNG) once its
// preview is made, and the program ends; the user's settings and thumbnail cache are neither
// read nor written.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include "PMain.h"
#include "PreviewPane.h"
#include "Thumbnails.h"

#include "startup/FormatStartup.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvix");

    QCommandLineParser parser;
    parser.setApplicationDescription("Converts lists of pictures with QuorvixHush.");
    parser.addHelpOption();
    const QCommandLineOption screenshot("screenshot", "Paint the window into <file> (PNG) and exit.", "file");
    parser.addOption(screenshot);
    parser.addPositionalArgument("pictures", "Pictures, or folders of pictures, to put in the list.", "[picture|folder...]");
    parser.process(app);

    const quorvix::TFormatStartup formats(quorvix::kWindowFormatUnits);
    quorvix::TForm1 form;
    // A screenshot shows the default options and leaves the user's settings and cache alone.
    if (parser.isSet(screenshot))
        form.Thumbnails().SetDiskCache(false);
    else
        form.LoadSettings();
    form.show();
    if (!parser.positionalArguments().isEmpty()) form.AddPaths(parser.positionalArguments());

    if (parser.isSet(screenshot)) {
        // The first picture selected, so that the preview shows; painted once it is made and the
        // thumbnails have had a moment (at most a few seconds).
        const QString file = parser.value(screenshot);
        const auto paint = [&form, file] {
            QTimer::singleShot(500, &form, [&form, file] {
                const bool saved = form.grab().save(file, "PNG");
                QCoreApplication::exit(saved ? 0 : 1);
            });
        };
        if (form.ListView1->rowCount() > 0) {
            QObject::connect(form.Preview, &quorvix::TPreviewPane::Shown, &form, paint, Qt::SingleShotConnection);
            form.ListView1->setCurrentCell(0, 0);
        } else {
            paint();
        }
    }
    return app.exec();
}
