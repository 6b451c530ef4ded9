// The batch run: one converter start per row, several at once when allowed, the overwrite
// question, the progress bar and the closing message.
#include "PMain.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSet>
#include <QSpinBox>

#include "QtText.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// Inputs named in a closing message; the rest are counted.
constexpr int kListedFailures = 20;

QString OverwriteQuestion(const std::string& outputPath) {
    return "The file \"" + FromStd(outputPath) + "\" already exists. Do you want to overwrite it?";
}

void StepProgress(QProgressBar* bar) { bar->setValue(std::min(bar->value() + 1, bar->maximum())); }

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

QString TForm1::FailureReport(const QString& headline, const QStringList& inputs) {
    QStringList lines{headline};
    lines << inputs.mid(0, kListedFailures);
    if (inputs.size() > kListedFailures) lines << QString("and %1 more").arg(inputs.size() - kListedFailures);
    return lines.join('\n');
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
