// The converter's line sink: writes each line followed by a line end in the verbose build and
// discards everything in the silent build.
#pragma once

#include <ostream>
#include <string>

namespace quorvix {

class ConsoleReporter {
public:
    explicit ConsoleReporter(bool verbose, std::ostream* out = nullptr);
    void Line(const std::string& text);
    bool Verbose() const { return out_ != nullptr; }

private:
    std::ostream* out_;
};

} // namespace quorvix
