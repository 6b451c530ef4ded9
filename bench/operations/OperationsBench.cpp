// Speed of resizing, rotation and colour effects on a 12-megapixel picture (4000 x 3000, 24 bits;
// --size=WxH picks another size), each beside ImageMagick doing the nearest equivalent on the same picture in the same run.
// ImageMagick's time is a run with the operation minus a run that only reads the picture from its
// pixel cache and discards it, so process start and loading are not counted against it. Both
// sides are timed by processor time, on one thread.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/ConsoleReporter.h"
#include "engine/Effects.h"
#include "engine/Resize.h"
#include "engine/Rotate.h"

namespace {

using namespace quorvix;

// The picture size, from --size.
int pictureWidth = 4000;
int pictureHeight = 3000;
double Megapixels() { return pictureWidth * static_cast<double>(pictureHeight) / 1e6; }
const char* const kMagick = "/usr/bin/convert";

// A picture with smooth gradients and some noise.
TBitmap& Picture() {
    static const std::unique_ptr<TBitmap> picture = [] {
        auto b = std::make_unique<TBitmap>();
        b->SetPixelFormat(pf24bit);
        b->SetSize(pictureWidth, pictureHeight);
        std::uint32_t seed = 12345;
        for (int y = 0; y < pictureHeight; ++y) {
            std::uint8_t* p = b->ScanLine(y);
            for (int x = 0; x < pictureWidth; ++x, p += 3) {
                seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
                p[0] = static_cast<std::uint8_t>(x * 255 / pictureWidth + (seed & 15));
                p[1] = static_cast<std::uint8_t>(y * 255 / pictureHeight + ((seed >> 4) & 15));
                p[2] = static_cast<std::uint8_t>(((x + y) & 255) ^ ((seed >> 8) & 7));
            }
        }
        return b;
    }();
    return *picture;
}

struct Operation {
    std::string Name;
    std::function<void(TBitmap&)> Ours;
    std::string MagickArgs;
};

std::vector<Operation> Operations() {
    static ConsoleReporter quiet(false);
    auto keep = [](std::unique_ptr<TBitmap> b) { benchmark::DoNotOptimize(b->ScanLine(0)); };
    return {
        {"Scale50", [=](TBitmap& b) { keep(ScaleBitmap(b, 50)); }, "-sample 50%"},
        {"Scale150", [=](TBitmap& b) { keep(ScaleBitmap(b, 150)); }, "-sample 150%"},
        {"Stretch3000x2000", [=](TBitmap& b) { keep(StretchBitmap(b, 3000, 2000, false)); }, "-sample 3000x2000!"},
        {"Scale25Lanczos", [=](TBitmap& b) { keep(ScaleBitmap(b, 25, false, ResampleFilter::Lanczos)); },
         "-filter Lanczos -resize 25%"},
        {"Scale33Box", [=](TBitmap& b) { keep(ScaleBitmap(b, 33, false, ResampleFilter::Box)); },
         "-filter Box -resize 33%"},
        {"Scale150Bicubic", [=](TBitmap& b) { keep(ScaleBitmap(b, 150, false, ResampleFilter::Bicubic)); },
         "-filter Catrom -resize 150%"},
        {"Extend5000x3500",
         [=](TBitmap& b) { keep(CutExtendBitmap(b, 5000, 3500, false, true, clRed, quiet)); },
         "-background red -extent 5000x3500"},
        {"Rotate90", [=](TBitmap& b) { keep(RotateBitmap(b, 90, clWhite)); }, "-rotate 90"},
        {"Rotate180", [=](TBitmap& b) { keep(RotateBitmap(b, 180, clWhite)); }, "-rotate 180"},
        {"Rotate270", [=](TBitmap& b) { keep(RotateBitmap(b, 270, clWhite)); }, "-rotate 270"},
        {"Rotate45", [=](TBitmap& b) { keep(RotateBitmap(b, 45, clWhite)); }, "-rotate 45"},
        {"Rotate30", [=](TBitmap& b) { keep(RotateBitmap(b, 30, clWhite)); }, "-rotate 30"},
        {"Rotate10Bilinear", [=](TBitmap& b) { keep(RotateBitmap(b, 10, clWhite, ResampleFilter::Bilinear)); },
         "-virtual-pixel Background -background white -filter Point -interpolate Bilinear +distort SRT 10"},
        {"Rotate10Bicubic", [=](TBitmap& b) { keep(RotateBitmap(b, 10, clWhite, ResampleFilter::Bicubic)); },
         "-virtual-pixel Background -background white -filter Point -interpolate Catrom +distort SRT 10"},
        {"Rotate10Lanczos", [=](TBitmap& b) { keep(RotateBitmap(b, 10, clWhite, ResampleFilter::Lanczos)); },
         "-virtual-pixel Background -background white -filter Point -interpolate Catrom +distort SRT 10"},
        {"Sepia", [](TBitmap& b) { ApplyTone(b, 20); }, "-sepia-tone 80%"},
        {"BlackWhite", [](TBitmap& b) { ApplyTone(b, 0); }, "-grayscale Average"},
        {"Invert", [=](TBitmap& b) { keep(InvertBitmap(b)); }, "-negate"},
        {"Emboss", [](TBitmap& b) { EmbossBitmap(b); }, "-emboss 1"},
    };
}

// Time per megapixel of the source picture.
benchmark::Counter PerMegapixel() {
    return benchmark::Counter(Megapixels(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void RunOurs(benchmark::State& state, const Operation& op) {
    // In-place effects change the picture each round; their cost does not depend on the content.
    TBitmap& picture = Picture();
    for (auto _ : state) op.Ours(picture);
    state.counters["perMP"] = PerMegapixel();
}

void RunOursReusingMemory(benchmark::State& state, const Operation& op) {
    // Keeps every block in the heap: no mapping per allocation, no trimming on free.
    static const bool once = mallopt(M_MMAP_MAX, 0) && mallopt(M_TRIM_THRESHOLD, INT_MAX);
    benchmark::DoNotOptimize(once);
    RunOurs(state, op);
}

// Processor time (user and system, all threads) of one ImageMagick run.
double SecondsOf(const std::string& command) {
    auto used = [] {
        rusage r{};
        getrusage(RUSAGE_CHILDREN, &r);
        return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
    };
    const double start = used();
    if (std::system(command.c_str()) != 0) return -1;
    return used() - start;
}

// ImageMagick on one thread, timed by processor time like our operations, so that the machine's
// load does not enter either figure.
void RunMagick(benchmark::State& state, const Operation& op, const std::string& cache) {
    const std::string base = std::string("MAGICK_THREAD_LIMIT=1 ") + kMagick + " " + cache + " ";
    for (auto _ : state) {
        const double plain = SecondsOf(base + "null:");
        const double with = SecondsOf(base + op.MagickArgs + " null:");
        if (plain < 0 || with < 0) {
            state.SkipWithError("ImageMagick failed");
            return;
        }
        state.SetIterationTime(std::max(with - plain, 1e-6));
    }
    state.counters["perMP"] = PerMegapixel();
}

// Writes the picture as a binary PPM and lets ImageMagick turn it into its pixel cache format.
std::string PrepareMagickCache(const std::filesystem::path& dir) {
    const auto ppm = dir / "picture.ppm";
    const auto mpc = dir / "picture.mpc";
    {
        std::FILE* f = std::fopen(ppm.c_str(), "wb");
        if (!f) return {};
        std::fprintf(f, "P6\n%d %d\n255\n", pictureWidth, pictureHeight);
        std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(pictureWidth));
        for (int y = 0; y < pictureHeight; ++y) {
            const std::uint8_t* p = Picture().ScanLine(y);
            for (int x = 0; x < pictureWidth; ++x) {
                rgb[3 * x] = p[3 * x + 2];
                rgb[3 * x + 1] = p[3 * x + 1];
                rgb[3 * x + 2] = p[3 * x];
            }
            std::fwrite(rgb.data(), 1, rgb.size(), f);
        }
        std::fclose(f);
    }
    const std::string command = std::string(kMagick) + " " + ppm.string() + " " + mpc.string();
    if (std::system(command.c_str()) != 0) return {};
    return mpc.string();
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::sscanf(argv[i], "--size=%dx%d", &pictureWidth, &pictureHeight) != 2 || pictureWidth < 8 || pictureHeight < 8) {
            std::fprintf(stderr, "usage: %s [benchmark options] [--size=WxH]\n", argv[0]);
            return 2;
        }
    }
    const auto dir = std::filesystem::temp_directory_path() / ("quorvix-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string cache = std::filesystem::exists(kMagick) ? PrepareMagickCache(dir) : std::string();

    for (const Operation& op : Operations()) {
        benchmark::RegisterBenchmark((op.Name + "/quorvix").c_str(), RunOurs, op)->Unit(benchmark::kMillisecond);
        if (!cache.empty())
            benchmark::RegisterBenchmark((op.Name + "/imagemagick").c_str(), RunMagick, op, cache)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(3);
    }
    // The same operations once freed memory is reused: what remains is the operation's own work,
    // without the first touch of new pages (which costs a virtual machine far more than the work).
    for (const Operation& op : Operations())
        benchmark::RegisterBenchmark((op.Name + "/quorvix_reused_memory").c_str(), RunOursReusingMemory, op)
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
