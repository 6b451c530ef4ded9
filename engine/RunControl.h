// One converter run: banner, option walk, checks, conversion, final report, ENTER wait.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace quorvix {

// Runs the converter on the tokens (token 0 is the program path). The verbose build writes its
// lines to out and waits for one line of in at the end; the silent build writes nothing to out
// and never waits. An error raised inside a step is written to err as one line and gives exit
// status 1; every other ending gives 0.
int RunConverter(const std::vector<std::string>& args, bool verbose, std::istream& in, std::ostream& out,
                 std::ostream& err);

} // namespace quorvix
