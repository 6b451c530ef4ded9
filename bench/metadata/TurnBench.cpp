// The turn alone: a 12-megapixel picture (4000 x 3000) turned for each orientation, in the
// pixel formats photos arrive in (24 bits, 32 bits with alpha) and an 8-bit one. Orientation 1
// is a plain copy into a new surface, the floor of any turn. The turn runs on every core: the time
// is the wall time, the CPU time that of all threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "engine/MetadataSteps.h"

namespace {

using namespace quorvix;

const TBitmap& Picture(TPixelFormat format) {
    static std::unique_ptr<TBitmap> pictures[8];
    auto& picture = pictures[static_cast<int>(format)];
    if (!picture) {
        picture = std::make_unique<TBitmap>();
        picture->SetPixelFormat(format);
        picture->SetSize(4000, 3000);
        std::uint32_t seed = 12345;
        for (int y = 0; y < picture->Height(); ++y) {
            std::uint8_t* row = picture->ScanLine(y);
            for (std::size_t i = 0; i < picture->RowDataBytes(); ++i) {
                seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
                row[i] = static_cast<std::uint8_t>(seed);
            }
        }
    }
    return *picture;
}

void Turn(benchmark::State& state, TPixelFormat format) {
    const TBitmap& picture = Picture(format);
    const int orientation = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(TurnedByOrientation(picture, orientation));
    state.SetItemsProcessed(state.iterations() * picture.Width() * picture.Height());
}

BENCHMARK_CAPTURE(Turn, 24bit, pf24bit)->DenseRange(1, 8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(Turn, 32bit, pf32bit)->Arg(1)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(Turn, 8bit, pf8bit)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();
