// Runs QuorvixDesk's batch without a screen: every *.jpg of INPUT_DIR converted to PNG in
// OUTPUT_DIR by the window's own batch code, PARALLEL converters at a time.
// Usage: desk_batch_bench QUORVIXHUSH INPUT_DIR OUTPUT_DIR PARALLEL
// Ends with status 1 when a picture could not be converted.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include "AnswerYes.h"
#include "frontend/PMain.h"

using quorvix::bench::TAnswerYes;

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: desk_batch_bench QUORVIXHUSH INPUT_DIR OUTPUT_DIR PARALLEL\n");
        return 2;
    }
    auto dialogs = std::make_unique<TAnswerYes>();
    TAnswerYes& answers = *dialogs;
    quorvix::TForm1 form(std::move(dialogs));
    form.SetConverterPath(QString::fromLocal8Bit(argv[1]));
    const QDir input(QString::fromLocal8Bit(argv[2]));
    for (const QString& name : input.entryList({"*.jpg"}, QDir::Files, QDir::Name))
        form.ListView1->AddRow(input.filePath(name));
    form.RadioButton2->setChecked(true);
    form.Edit1->setText(QString::fromLocal8Bit(argv[3]));
    form.CheckBox5->setChecked(true);
    form.RadioButton4->setChecked(true);  // 100 %: the size stays
    form.ComboBox1->setCurrentText(".png");
    form.SpinEdit5->setMaximum(64);
    form.SpinEdit5->setValue(QString::fromLocal8Bit(argv[4]).toInt());

    form.Button5Click();
    const bool failed = !answers.Error.isEmpty() || answers.Message.contains('\n');
    if (failed) std::fprintf(stderr, "%s\n%s\n", qPrintable(answers.Error), qPrintable(answers.Message));
    return failed ? 1 : 0;
}
