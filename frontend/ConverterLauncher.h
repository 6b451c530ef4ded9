// Starting the silent converter for one picture and waiting for it to end.
#pragma once

#include <QString>
#include <QStringList>

namespace quorvix {

struct TLaunchResult {
    bool Started = false;
    int ExitCode = 0;
    QString Error;  // why the program could not be started
};

class IConverterLauncher {
public:
    virtual ~IConverterLauncher() = default;
    // Runs program with the argument list and returns when it has ended.
    virtual TLaunchResult Run(const QString& program, const QStringList& arguments) = 0;
};

// Starts the program directly with its argument vector (no shell), hidden: no input, output
// discarded. While it runs, the window keeps repainting but user input waits in the queue
// until the caller processes events again.
class TProcessLauncher final : public IConverterLauncher {
public:
    TLaunchResult Run(const QString& program, const QStringList& arguments) override;
};

} // namespace quorvix
