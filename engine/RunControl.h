// One converter run: banner, option walk, checks, conversion, final report, ENTER wait.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace quorvix {

// Exit statuses of a converter run.
inline constexpr int kExitWritten = 0;      // the output file was written (also --help, --version)
inline constexpr int kExitFailed = 1;       // the input could not be read, or a step failed
inline constexpr int kExitCheckFailed = 2;  // a check of the command line failed; nothing was done

// Runs the converter on the tokens (token 0 is the program path). The verbose build writes its
// lines to out and waits for one line of in at the end; the silent build writes nothing to out
// except the answer to --help or --version, writes the line of a failed check to err, and never
// waits. An error raised inside a step is written to err as one line.
int RunConverter(const std::vector<std::string>& args, bool verbose, std::istream& in, std::ostream& out,
                 std::ostream& err);

} // namespace quorvix
