/*
 * Runs giflib's giftext with -z on a GIF file and gathers the LZW codes it prints, read as
 * hexadecimal, in printed order.
 */
#include "GifTestSupport.h"

#include <sstream>

namespace quorvix::test {

std::vector<int> GiflibCodes(const std::string& path) {
    const std::string text = RunChecked(std::string(kGiftext) + " -z " + ShellQuote(path));
    std::vector<int> codes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Code lines look like "00000: 004 000 006", codes in hexadecimal.
        const auto colon = line.find(": ");
        // Keeps only lines whose first five characters are lowercase hex digits followed by the
        // colon.
        if (colon != 5 || line.find_first_not_of("0123456789abcdef") != 5) continue;
        std::istringstream fields(line.substr(colon + 2));
        int code;
        while (fields >> std::hex >> code) codes.push_back(code);
    }
    return codes;
}

} // namespace quorvix::test
