// The turn alone: a 12-megapixel picture (4000 x 3000) turned for each orientation, in the
// pixel formats photos arrive in (24 bits, 32 bits with alpha) and an 8-bit one. Orientation 1
// is a plain copy into a new surface, the floor of any turn. The turn runs on every core: the time
// is the wall time, the CPU time that of all threads.
// A 12-megapixel JPEG decoded: upright as stored (orientation 1), turned while decoding
// (orientation 6 with an upright hint), and decoded as stored then turned as a second surface.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/MetadataSteps.h"
#include "platform/ExifBlock.h"
#include "platform/Jpeg.h"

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

// A smooth photo-like picture at quality 90 whose EXIF says orientation.
const std::vector<std::uint8_t>& PhotoJpeg(int orientation) {
    static std::vector<std::uint8_t> files[9];
    auto& file = files[orientation];
    if (file.empty()) {
        TBitmap picture;
        picture.SetPixelFormat(pf24bit);
        picture.SetSize(4000, 3000);
        for (int y = 0; y < picture.Height(); ++y) {
            std::uint8_t* row = picture.ScanLine(y);
            for (int x = 0; x < picture.Width(); ++x, row += 3)
                for (int c = 0; c < 3; ++c)
                    row[c] = static_cast<std::uint8_t>(128 + 60 * std::sin(x / (37.0 + 11 * c)) +
                                                       60 * std::cos(y / (53.0 - 7 * c) + x / 400.0));
        }
        TPictureMetadata metadata;
        metadata.Exif = *ExifForOutput({}, orientation, picture.Width(), picture.Height());
        TMemoryStream stream;
        SaveJpegToStream(picture, 90, metadata, stream);
        file = stream.Data();
    }
    return file;
}

std::unique_ptr<TBitmap> Decoded(int orientation, bool upright) {
    TJPEGImage jpeg;
    jpeg.SetLoadSizeHint({{}, upright});
    TMemoryStream stream(PhotoJpeg(orientation));
    jpeg.LoadFromStream(stream);
    auto surface = std::make_unique<TBitmap>();
    jpeg.MovePixelsTo(*surface);
    return surface;
}

void DecodeUpright(benchmark::State& state) {
    const int orientation = static_cast<int>(state.range(0));
    PhotoJpeg(orientation);
    for (auto _ : state) benchmark::DoNotOptimize(Decoded(orientation, true));
}

void DecodeThenTurn(benchmark::State& state) {
    PhotoJpeg(6);
    for (auto _ : state) benchmark::DoNotOptimize(TurnedByOrientation(*Decoded(6, false), 6));
}

BENCHMARK(DecodeUpright)->Arg(1)->Arg(6)->Arg(8)->Arg(3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(DecodeThenTurn)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();
