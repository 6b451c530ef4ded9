// QuorvixTool (verbose) and QuorvixHush (silent): the console converter.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "engine/RunControl.h"
#include "startup/FormatStartup.h"

int main(int argc, char** argv) {
    try {
        // startup stays alive for the whole run; if its constructor, the argument copy or the run
        // throws a standard exception, the handler reports it on stderr and returns status 1.
        const quorvix::TFormatStartup startup;
        const std::vector<std::string> args(argv, argv + argc);
        return quorvix::RunConverter(args, QUORVIX_VERBOSE != 0, std::cin, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
        return 1;
    }
}
