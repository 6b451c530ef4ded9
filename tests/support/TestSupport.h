// Helpers shared by every test program, all in namespace quorvix::test:
//  - files: TempDir (one per test, or SharedTempDir() for the whole program), whole-file reads
//    and writes, SortedEntries;
//  - commands: RunCommand (argument list, no shell) and RunShell, with RunChecked and
//    CommandOutput for the common cases; standard input is /dev/null and a time limit applies;
//  - tools: the real paths of the oracle tools, HaveTool and the REQUIRE_TOOL skip macro;
//  - decoding with an independent decoder (ImageMagick, netpbm, Pillow) to raw RGB or RGBA
//    samples of 8 or 16 bits, any frame (Decode, MagickDecode, ParsePnm);
//  - ForEachCorruptedCopy: every truncation and many randomly damaged copies of valid files;
//  - ByteWriter: fixtures built field by field in little- or big-endian order (the fixed-place
//    readers and writers of platform/ByteOrder.h serve too).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteOrder.h"

extern char** environ;

namespace quorvix::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string AsText(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---- files ---------------------------------------------------------------------------------

// Names of a directory's entries, sorted.
inline std::vector<std::string> SortedEntries(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A whole file as text or as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Bytes ReadBytes(const std::filesystem::path& path) { return AsBytes(ReadFile(path)); }

// Creates or replaces a file; false when it could not be written.
inline bool WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

inline bool WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    return WriteBytes(path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A directory under the system's temporary directory, removed with its contents when the
// object goes.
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
    // Writes a file of the directory and answers its path; throws when it cannot be written.
    std::string Write(const std::string& name, std::span<const std::uint8_t> bytes) const {
        const std::string path = *this / name;
        if (!WriteBytes(path, bytes)) throw std::runtime_error("cannot write " + path);
        return path;
    }

private:
    std::string path_;
};

// One directory for the whole test program (for files that several tests reuse), removed when
// the program ends.
inline const TempDir& SharedTempDir() {
    static const TempDir dir;
    return dir;
}

// ---- commands ------------------------------------------------------------------------------

struct CommandResult {
    int Status = -1;  // exit status; -1 when the program could not start, was killed or timed out
    std::string Out;  // standard output
    std::string Err;  // standard error
    bool TimedOut = false;
};

struct CommandOptions {
    std::string Directory{};          // working directory; empty: the test's own
    std::chrono::seconds Limit{120};  // then the program and its children are killed
};

// Runs a program (searched on PATH when the name has no slash) with standard input from
// /dev/null and both output streams collected.
inline CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options = {}) {
    CommandResult result;
    if (argv.empty()) return result;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.Directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.Directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group: a timeout kills its children too
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (started != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + options.Limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.Out, &result.Err};
    for (int open = 2; open > 0;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.TimedOut = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    if (result.TimedOut) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!result.TimedOut && WIFEXITED(status)) result.Status = WEXITSTATUS(status);
    return result;
}

// A text the shell reads back as the same single word.
inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a command line through /bin/sh (redirections and quoting are the caller's).
inline CommandResult RunShell(const std::string& command, const CommandOptions& options = {}) {
    return RunCommand({"/bin/sh", "-c", command}, options);
}

// Standard output of a shell command, whatever its status.
inline std::string CommandOutput(const std::string& command) { return RunShell(command).Out; }

// Standard output of a shell command; throws, with its error output, when it does not succeed.
inline std::string RunChecked(const std::string& command) {
    const CommandResult r = RunShell(command);
    if (r.Status != 0)
        throw std::runtime_error("command failed (" + std::to_string(r.Status) + "): " + command + "\n" + r.Err);
    return r.Out;
}

// ---- tools ---------------------------------------------------------------------------------

// The oracle tools are called by their real paths: wrappers earlier on PATH may alter their calls.
inline constexpr const char* kConvert = "/usr/bin/convert";
inline constexpr const char* kIdentify = "/usr/bin/identify";
inline constexpr const char* kGiftext = "/usr/bin/giftext";
inline constexpr const char* kGif2rgb = "/usr/bin/gif2rgb";
inline constexpr const char* kPngcheck = "/usr/bin/pngcheck";
inline constexpr const char* kDjpeg = "/usr/bin/djpeg";
inline constexpr const char* kCjpeg = "/usr/bin/cjpeg";
inline constexpr const char* kPython3 = "/usr/bin/python3";
inline constexpr const char* kExiftool = "/usr/bin/exiftool";
inline constexpr const char* kTiffdump = "/usr/bin/tiffdump";

inline bool HaveTool(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The independent decoders of Decode.
enum class Decoder { ImageMagick, Netpbm, Pillow };

// Why a tool cannot be used, or empty when it can.
inline std::string MissingTool(const std::string& path) { return HaveTool(path) ? "" : path + " is not installed"; }

inline std::string MissingTool(Decoder decoder) {
    switch (decoder) {
    case Decoder::ImageMagick:
        return MissingTool(kConvert);
    case Decoder::Netpbm:
        return MissingTool("/usr/bin/pamtopnm");
    case Decoder::Pillow: {
        static const bool have = RunCommand({kPython3, "-c", "import PIL"}).Status == 0;
        return have ? "" : "python3-pil is not installed";
    }
    }
    return "unknown decoder";
}

// Skips the running test when a tool (a path or a Decoder) is not there.
#define REQUIRE_TOOL(tool)                                                                   \
    do {                                                                                     \
        if (const std::string missing = ::quorvix::test::MissingTool(tool); !missing.empty()) \
            GTEST_SKIP() << missing;                                                         \
    } while (0)

// ---- decoding ------------------------------------------------------------------------------

// A decoded picture: samples top row first, Channels per pixel (3: red, green, blue; 4: and
// alpha), each of Depth bits (8: one byte; 16: two bytes, most significant first).
struct RawImage {
    int Width = 0;
    int Height = 0;
    int Channels = 3;
    int Depth = 8;
    Bytes Pixels;

    std::size_t SampleCount() const { return Pixels.size() / (Depth == 16 ? 2 : 1); }
    std::uint16_t Sample(std::size_t i) const {
        return Depth == 16 ? static_cast<std::uint16_t>(Pixels[2 * i] << 8 | Pixels[2 * i + 1]) : Pixels[i];
    }
};

struct DecodeOptions {
    int Channels = 3;   // 3 or 4; alpha is opaque where the file has none, dropped for 3
    int Depth = 8;      // 8 or 16
    int Frame = 0;      // picture of a multi-picture file
    std::string Extra{};  // ImageMagick: options after reading (shell text); netpbm: the converter to use
    std::string Read{};   // ImageMagick: options before reading (shell text), e.g. -define jpeg:size=WxH
};

namespace detail {

// The next header word of a PNM file, skipping white space and comments.
inline std::string PnmWord(std::string_view data, std::size_t& at) {
    for (;;) {
        while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
        if (at < data.size() && data[at] == '#') {
            while (at < data.size() && data[at] != '\n') ++at;
            continue;
        }
        break;
    }
    const std::size_t start = at;
    while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    return std::string(data.substr(start, at - start));
}

inline int PnmNumber(const std::string& word) {
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(word);
}

} // namespace detail

// The first picture of a binary netpbm stream (PBM P4, PGM P5, PPM P6, PAM P7 of 1 to 4
// samples per pixel, any maximum value) in the channels and depth asked for; nothing for any
// other text.
inline std::optional<RawImage> ParsePnm(std::string_view data, int channels = 3, int depth = 8) {
    if (data.size() < 3 || data[0] != 'P' || data[1] < '4' || data[1] > '7') return std::nullopt;
    const char kind = data[1];
    std::size_t at = 2;
    int width = -1, height = -1, maxval = 1, planes = 1;
    if (kind == '7') {
        for (std::string key = detail::PnmWord(data, at); key != "ENDHDR"; key = detail::PnmWord(data, at)) {
            if (key.empty()) return std::nullopt;
            const std::string value = detail::PnmWord(data, at);
            if (key == "WIDTH") width = detail::PnmNumber(value);
            else if (key == "HEIGHT") height = detail::PnmNumber(value);
            else if (key == "DEPTH") planes = detail::PnmNumber(value);
            else if (key == "MAXVAL") maxval = detail::PnmNumber(value);
        }
    } else {
        width = detail::PnmNumber(detail::PnmWord(data, at));
        height = detail::PnmNumber(detail::PnmWord(data, at));
        if (kind != '4') maxval = detail::PnmNumber(detail::PnmWord(data, at));
        planes = kind == '6' ? 3 : 1;
    }
    if (width < 0 || height < 0 || maxval < 1 || maxval > 65535 || planes < 1 || planes > 4) return std::nullopt;
    ++at;  // the single white-space character after the header
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t sampleBytes = maxval > 255 ? 2 : 1;
    const std::size_t rowBytes = kind == '4' ? (static_cast<std::size_t>(width) + 7) / 8
                                             : static_cast<std::size_t>(width) * planes * sampleBytes;
    if (at > data.size() || data.size() - at < rowBytes * static_cast<std::size_t>(height)) return std::nullopt;

    const int top = depth == 16 ? 65535 : 255;
    auto sample = [&](std::size_t pixel, int plane) -> int {
        const std::size_t x = pixel % static_cast<std::size_t>(width), y = pixel / static_cast<std::size_t>(width);
        if (kind == '4') {
            const auto byte = static_cast<unsigned char>(data[at + y * rowBytes + x / 8]);
            return (byte >> (7 - x % 8) & 1) ? 0 : top;  // a set bit is black
        }
        const std::size_t offset = at + y * rowBytes + (x * planes + static_cast<std::size_t>(plane)) * sampleBytes;
        int v = static_cast<unsigned char>(data[offset]);
        if (sampleBytes == 2) v = v << 8 | static_cast<unsigned char>(data[offset + 1]);
        return maxval == top ? v : static_cast<int>((static_cast<long long>(v) * top + maxval / 2) / maxval);
    };
    const bool grey = planes < 3, alpha = planes == 2 || planes == 4;
    RawImage image{width, height, channels, depth, {}};
    image.Pixels.reserve(pixels * static_cast<std::size_t>(channels) * (depth == 16 ? 2 : 1));
    for (std::size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < channels; ++c) {
            const int v = c == 3 ? (alpha ? sample(p, planes - 1) : top) : sample(p, grey ? 0 : c);
            if (depth == 16) image.Pixels.push_back(static_cast<std::uint8_t>(v >> 8));
            image.Pixels.push_back(static_cast<std::uint8_t>(v));
        }
    return image;
}

namespace detail {

// The netpbm converter for a file, chosen by its first bytes.
inline std::string NetpbmConverter(const std::string& path, int frame) {
    const std::string head = ReadFile(path).substr(0, 4);
    if (head.starts_with("GIF8")) return "giftopnm -image=" + std::to_string(frame + 1);
    if (frame != 0) return "";
    if (head.starts_with("\x89PNG")) return "pngtopam -alphapam";
    if (head.starts_with("BM")) return "bmptopnm";
    if (head.starts_with("II*") || head.starts_with("MM")) return "tifftopnm";
    if (head.starts_with("\xFF\xD8")) return "jpegtopnm";
    if (head.starts_with("\x0A")) return "pcxtoppm";
    if (head.starts_with("P")) return "cat";
    if (path.ends_with(".tga") || path.ends_with(".TGA")) return "tgatoppm";
    return "";
}

// Pillow writes the frame as a PAM picture.
inline constexpr const char* kPillowScript =
    "import sys\n"
    "from PIL import Image\n"
    "im = Image.open(sys.argv[1])\n"
    "im.seek(int(sys.argv[2]))\n"
    "im = im.convert('RGBA' if sys.argv[3] == '4' else 'RGB')\n"
    "sys.stdout.buffer.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH %d\\nMAXVAL 255\\nENDHDR\\n'"
    " % (im.width, im.height, len(im.mode)) + im.tobytes())\n";

} // namespace detail

// A decoder's reading of a picture file; nothing when the decoder fails or is missing.
// Pillow gives 8-bit samples (widened when 16 are asked for); netpbm gives alpha for PNG only.
inline std::optional<RawImage> Decode(Decoder decoder, const std::string& path, const DecodeOptions& options = {}) {
    std::string output;
    switch (decoder) {
    case Decoder::ImageMagick: {
        const CommandResult r = RunShell(std::string(kConvert) + " " + options.Read + " " + ShellQuote(path + "[" + std::to_string(options.Frame) + "]") +
                                         " " + options.Extra + " -depth " + std::to_string(options.Depth) + " pam:-");
        if (r.Status != 0) return std::nullopt;
        output = r.Out;
        break;
    }
    case Decoder::Netpbm: {
        const std::string converter = options.Extra.empty() ? detail::NetpbmConverter(path, options.Frame) : options.Extra;
        if (converter.empty()) return std::nullopt;
        const CommandResult r = RunShell(converter + " " + ShellQuote(path));
        if (r.Status != 0) return std::nullopt;
        output = r.Out;
        break;
    }
    case Decoder::Pillow: {
        const CommandResult r = RunCommand({kPython3, "-c", detail::kPillowScript, path, std::to_string(options.Frame),
                                            std::to_string(options.Channels)});
        if (r.Status != 0) return std::nullopt;
        output = r.Out;
        break;
    }
    }
    return ParsePnm(output, options.Channels, options.Depth);
}

inline std::optional<RawImage> MagickDecode(const std::string& path, const DecodeOptions& options = {}) {
    return Decode(Decoder::ImageMagick, path, options);
}

// Peak signal-to-noise ratio in dB of two sample runs of 8 bits (99: identical, 0: sizes differ).
inline double Psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// ---- damaged files -------------------------------------------------------------------------

// One damaged copy handed to the check of ForEachCorruptedCopy.
struct DamagedCopy {
    const Bytes& File;
    std::size_t Seed;            // index of the valid file it comes from
    std::size_t SeedSize;        // that file's size
    bool Truncated;              // a proper prefix (File.size() bytes kept); else bytes overwritten
    int Round;                   // the damage round (-1 for prefixes)

    std::string Describe() const {
        return "seed " + std::to_string(Seed) +
               (Truncated ? ", first " + std::to_string(File.size()) + " bytes" : ", round " + std::to_string(Round));
    }
};

struct CorruptionPlan {
    unsigned RngSeed = 1;  // one generator serves all seeds in turn
    int Rounds = 300;      // damaged copies of each seed
    int MaxEdits = 3;      // each copy has 1 to MaxEdits bytes overwritten at random
    std::size_t Keep = 0;  // leading bytes never overwritten (a signature the reader checks first)
    // Applied to every other damaged copy, e.g. to mend checksums so that the damage reaches
    // the decoding itself.
    std::function<Bytes(const Bytes&)> Repair = nullptr;
};

// Hands check every proper prefix of each valid file, then plan.Rounds copies of it with bytes
// overwritten at random.
template <class Check>
void ForEachCorruptedCopy(const std::vector<Bytes>& seeds, const CorruptionPlan& plan, Check check) {
    std::mt19937 rng(plan.RngSeed);
    for (std::size_t s = 0; s < seeds.size(); ++s) {
        const Bytes& seed = seeds[s];
        for (std::size_t n = 0; n < seed.size(); ++n) {
            const Bytes prefix(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(n));
            check(DamagedCopy{prefix, s, seed.size(), true, -1});
        }
        if (seed.size() <= plan.Keep) continue;
        for (int round = 0; round < plan.Rounds; ++round) {
            Bytes file = seed;
            const int edits = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::max(1, plan.MaxEdits)));
            for (int k = 0; k < edits; ++k) file[plan.Keep + rng() % (file.size() - plan.Keep)] = static_cast<std::uint8_t>(rng());
            if (plan.Repair && round % 2) file = plan.Repair(file);
            check(DamagedCopy{file, s, seed.size(), false, round});
        }
    }
}

// ---- fixtures ------------------------------------------------------------------------------

// Builds a byte fixture field by field. The byte orders are written out here rather than taken
// from the code under test, so that a fault there cannot hide in the fixtures.
class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(Bytes start) : bytes_(std::move(start)) {}

    ByteWriter& U8(unsigned v) { return Put(v, 1, false); }
    ByteWriter& U16LE(unsigned v) { return Put(v, 2, false); }
    ByteWriter& U32LE(std::uint32_t v) { return Put(v, 4, false); }
    ByteWriter& U16BE(unsigned v) { return Put(v, 2, true); }
    ByteWriter& U32BE(std::uint32_t v) { return Put(v, 4, true); }
    ByteWriter& Append(std::span<const std::uint8_t> more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    ByteWriter& Text(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    ByteWriter& Fill(std::size_t count, std::uint8_t value = 0) {
        bytes_.insert(bytes_.end(), count, value);
        return *this;
    }
    // Overwrites bytes already written (a size or an offset known only later).
    ByteWriter& PatchU32LE(std::size_t at, std::uint32_t v) { return Patch(at, v, 4, false); }
    ByteWriter& PatchU32BE(std::size_t at, std::uint32_t v) { return Patch(at, v, 4, true); }

    std::size_t Size() const { return bytes_.size(); }
    const Bytes& Data() const& { return bytes_; }
    Bytes Data() && { return std::move(bytes_); }

private:
    ByteWriter& Put(std::uint32_t v, int size, bool bigEndian) {
        bytes_.resize(bytes_.size() + static_cast<std::size_t>(size));
        return Patch(bytes_.size() - static_cast<std::size_t>(size), v, size, bigEndian);
    }
    ByteWriter& Patch(std::size_t at, std::uint32_t v, int size, bool bigEndian) {
        for (int i = 0; i < size; ++i)
            bytes_.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * (bigEndian ? size - 1 - i : i)));
        return *this;
    }

    Bytes bytes_;
};

} // namespace quorvix::test
