/*
 * Lines go to out, or std::cout when out is null, only when verbose; otherwise Failure alone
 * writes, to err if given.
 */
#include "ConsoleReporter.h"

#include <iostream>

namespace quorvix {

ConsoleReporter::ConsoleReporter(bool verbose, std::ostream* out, std::ostream* err)
    : out_(verbose ? (out ? out : &std::cout) : nullptr), err_(verbose ? nullptr : err) {}

void ConsoleReporter::Line(const std::string& text) {
    if (out_) *out_ << text << '\n';
}

void ConsoleReporter::Failure(const std::string& text) {
    if (out_)
        Line(text);
    else if (err_)
        *err_ << text << '\n';
}

} // namespace quorvix
