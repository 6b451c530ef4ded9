// Starting the silent converter for one picture; several may run at once.
#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>

namespace quorvix {

struct TLaunchResult {
    bool Started = false;
    int ExitCode = 0;  // -1 when the program crashed
    QString Error;     // why the program could not be started
    QString ErrorOutput;  // what the program wrote to its error output
};

using TLaunchDone = std::function<void(const TLaunchResult&)>;

class IConverterLauncher {
public:
    virtual ~IConverterLauncher() = default;
    // Starts program with the argument list and returns at once; done is called from the event
    // loop once the program has ended or could not be started, never from within Start.
    virtual void Start(const QString& program, const QStringList& arguments, TLaunchDone done) = 0;
    // Ends every program still running; each is reported through its done as usual.
    virtual void StopAll() = 0;
};

// Starts the program directly with its argument vector (no shell), hidden: no input, standard
// output discarded, error output kept for the report. The launcher owns its processes: each is freed once reported, or with the launcher.
class TProcessLauncher final : public IConverterLauncher {
public:
    void Start(const QString& program, const QStringList& arguments, TLaunchDone done) override;
    // Asks each program to end (SIGTERM) and kills those still running a few seconds later.
    void StopAll() override;

private:
    QObject processes_;
};

} // namespace quorvix
