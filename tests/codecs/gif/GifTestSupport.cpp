#include "GifTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gif_test {

namespace {
// Removes the test files when the test program ends.
struct TempDirOwner {
    std::filesystem::path Dir;
    TempDirOwner() {
        Dir = std::filesystem::temp_directory_path() / ("quorvix-gif-tests-" + std::to_string(getpid()));
        std::filesystem::create_directories(Dir);
    }
    ~TempDirOwner() {
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }
};
} // namespace

std::filesystem::path TempDir() {
    static const TempDirOwner owner;
    return owner.Dir;
}

std::string WriteTempFile(const Bytes& bytes, const std::string& name) {
    const std::string path = (TempDir() / name).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

Bytes RunCapture(const std::string& command) {
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    Bytes out;
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
    const int status = pclose(pipe);
    if (status != 0) throw std::runtime_error("command failed: " + command);
    return out;
}

std::vector<int> GiflibCodes(const std::string& path) {
    const std::string text = AsText(RunCapture("/usr/bin/giftext -z '" + path + "'"));
    std::vector<int> codes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Code lines look like "00000: 004 000 006", codes in hexadecimal.
        const auto colon = line.find(": ");
        if (colon != 5 || line.find_first_not_of("0123456789abcdef") != 5) continue;
        std::istringstream fields(line.substr(colon + 2));
        int code;
        while (fields >> std::hex >> code) codes.push_back(code);
    }
    return codes;
}

} // namespace gif_test
