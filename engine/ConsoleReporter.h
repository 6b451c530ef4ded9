// The converter's line sink: writes each line followed by a line end in the verbose build and
// discards everything in the silent build, except the line that says why a run failed, which the
// silent build writes to the error stream so that a script learns why it stopped.
#pragma once

#include <ostream>
#include <string>

namespace quorvix {

class ConsoleReporter {
public:
    explicit ConsoleReporter(bool verbose, std::ostream* out = nullptr, std::ostream* err = nullptr);
    void Line(const std::string& text);
    // The line that says why a run failed (a failed check, no output written): a line like any
    // other in the verbose build, a line of the error stream in the silent build.
    void Failure(const std::string& text);
    bool Verbose() const { return out_ != nullptr; }

private:
    std::ostream* out_;
    std::ostream* err_;
};

} // namespace quorvix
