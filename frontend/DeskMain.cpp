// QuorvixDesk: the window program. Usage: QuorvixDesk [--screenshot FILE] [PICTURE|FOLDER...]
// Pictures and folders named on the command line are added as if dropped on the list; with
// --screenshot the window is painted into FILE (PNG) once it is shown, and the program ends.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include "PMain.h"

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
    form.LoadSettings();
    form.show();
    if (!parser.positionalArguments().isEmpty()) form.AddPaths(parser.positionalArguments());

    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        QTimer::singleShot(300, &form, [&form, file] {
            const bool saved = form.grab().save(file, "PNG");
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
