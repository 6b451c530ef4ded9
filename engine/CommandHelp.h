// The converters' answers to -h/--help and --version: printed instead of a run, without the
// banner and without the ENTER wait.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvix {

enum class TInformationRequest { Help, Version };

// The first of "-h", "--help" or "--version" among the tokens after the program path, if any.
std::optional<TInformationRequest> FindInformationRequest(const std::vector<std::string>& args);

// The usage of the program ("QuorvixTool" or "QuorvixHush"): synopsis, every option, the exit
// statuses, and the input and output types as registered at the moment of the call.
std::string HelpText(std::string_view program, bool verbose);

// The program's name and version, one line.
std::string VersionText(std::string_view program);

} // namespace quorvix
