// Helpers shared by the test executables: scratch directories, whole-file reads and writes,
// shell commands, ImageMagick as an independent decoder, and damaged copies of valid files. Hand-made fixtures use the
// little-endian readers and writers of platform/ByteOrder.h.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteOrder.h"

namespace quorvix::test {

using Bytes = std::vector<std::uint8_t>;

// Names of a directory's entries, sorted.
inline std::vector<std::string> SortedEntries(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A directory under /tmp removed with its contents at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvix-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> Entries() const { return SortedEntries(path_); }

private:
    std::string path_;
};

// A whole file as text or as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or replaces a file; false when it could not be written.
inline bool WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

inline bool WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    return WriteBytes(path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

struct CommandResult {
    int Status = -1;  // exit status, or -1 when the command could not run or did not end normally
    std::string Output;
};

// Runs a command through the shell and collects its standard output; redirections are the caller's.
inline CommandResult RunShell(const std::string& command) {
    CommandResult r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.Output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != -1 && WIFEXITED(status)) r.Status = WEXITSTATUS(status);
    return r;
}

// Standard output of a command whose error output is discarded.
inline std::string CommandOutput(const std::string& command) { return RunShell(command + " 2>/dev/null").Output; }

// The oracle tools are called by their real paths: wrappers earlier on PATH may alter their calls.
inline constexpr const char* kConvert = "/usr/bin/convert";
inline constexpr const char* kIdentify = "/usr/bin/identify";

inline bool HaveTool(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Pixels as red, green, blue bytes, top row first.
struct RgbImage {
    int width = 0;
    int height = 0;
    Bytes pixels;
};

// A binary PPM or PGM with 8-bit samples (grey spread to three equal components); nothing for
// any other text.
inline std::optional<RgbImage> ParsePnm(const std::string& data) {
    RgbImage img;
    char kind = 0;
    int maxval = 0, consumed = 0;
    if (std::sscanf(data.c_str(), "P%c %d %d %d%n", &kind, &img.width, &img.height, &maxval, &consumed) != 4 ||
        maxval != 255 || (kind != '5' && kind != '6') || img.width < 0 || img.height < 0)
        return std::nullopt;
    const std::size_t channels = kind == '6' ? 3 : 1;
    const std::size_t start = static_cast<std::size_t>(consumed) + 1;
    const std::size_t count = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height);
    if (data.size() < start + count * channels) return std::nullopt;
    img.pixels.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            img.pixels[i * 3 + c] = static_cast<std::uint8_t>(data[start + i * channels + (channels == 3 ? c : 0)]);
    return img;
}

// ImageMagick's decode of a file, with options applied, as 8-bit red, green, blue; nothing when
// ImageMagick fails.
inline std::optional<RgbImage> MagickDecode(const std::string& path, const std::string& options = "") {
    return ParsePnm(CommandOutput(std::string(kConvert) + " '" + path + "' " + options + " -depth 8 ppm:-"));
}

// Hands check every proper prefix of each seed file, then rounds copies of it with three bytes
// overwritten at random; one generator seeded with rngSeed serves all seeds in turn.
template <class Check>
void ForEachCorruptedCopy(const std::vector<Bytes>& seeds, unsigned rngSeed, int rounds, Check check) {
    std::mt19937 rng(rngSeed);
    for (const Bytes& seed : seeds) {
        for (std::size_t n = 0; n < seed.size(); ++n) check(Bytes(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(n)));
        for (int i = 0; i < rounds; ++i) {
            Bytes file = seed;
            for (int k = 0; k < 3; ++k) file[rng() % file.size()] = static_cast<std::uint8_t>(rng());
            check(file);
        }
    }
}

} // namespace quorvix::test
