#include "ConsoleReporter.h"

#include <iostream>

namespace quorvix {

ConsoleReporter::ConsoleReporter(bool verbose, std::ostream* out) : out_(verbose ? (out ? out : &std::cout) : nullptr) {}

void ConsoleReporter::Line(const std::string& text) {
    if (out_) *out_ << text << '\n';
}

} // namespace quorvix
