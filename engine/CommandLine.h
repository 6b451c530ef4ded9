// The converter's option walk: reads the command line tokens into the run settings, writing one
// console line per recognised option and stopping at the first failed check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ConsoleReporter.h"
#include "ConversionSettings.h"

namespace quorvix {

// The option names the walk recognises, in the order it compares them.
std::vector<std::string_view> CommandLineOptions();

// Walks every token from index 0 (the program path). An option's value is the next token, which
// is then examined as a token of its own in the next step. Returns false when a check failed
// (its one line has gone to the reporter as a failure). A number that is not an integer or a
// colour that cannot be read raises EConvertError.
bool ParseCommandLine(const std::vector<std::string>& args, ConversionSettings& settings, ConsoleReporter& reporter);

} // namespace quorvix
