#include "ConverterLauncher.h"

#include <memory>
#include <utility>

#include <QProcess>
#include <QTimer>

namespace quorvix {

namespace {
// How long a program asked to end may take before it is killed.
constexpr int kKillAfterMs = 3000;
} // namespace

void TProcessLauncher::Start(const QString& program, const QStringList& arguments, TLaunchDone done) {
    auto* process = new QProcess(&processes_);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());

    // Exactly one report per start: a program that fails to start emits no finished signal,
    // and the result is delivered before the process object goes.
    auto callback = std::make_shared<TLaunchDone>(std::move(done));
    auto report = [process, callback](const TLaunchResult& result) {
        if (!*callback) return;
        const TLaunchDone once = std::exchange(*callback, nullptr);
        process->deleteLater();
        once(result);
    };
    QObject::connect(process, &QProcess::finished, process, [process, report](int code, QProcess::ExitStatus status) {
        const QString errors = QString::fromUtf8(process->readAllStandardError()).trimmed();
        report({true, status == QProcess::NormalExit ? code : -1, {}, errors});
    });
    // A failed start may be signalled inside start(); the report waits for the event loop.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, report](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        const TLaunchResult failed{false, -1, process->errorString(), {}};
        QMetaObject::invokeMethod(process, [report, failed] { report(failed); }, Qt::QueuedConnection);
    });
    process->start();
}

void TProcessLauncher::StopAll() {
    for (QProcess* process : processes_.findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        QTimer::singleShot(kKillAfterMs, process, [process] {
            if (process->state() != QProcess::NotRunning) process->kill();
        });
    }
}

} // namespace quorvix
