// Helpers of the converter tests: in-process runs and small fixtures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/RunControl.h"
#include "platform/Bitmap.h"
#include "tests/support/TestSupport.h"

namespace quorvix::test {

struct RunResult {
    int Status = -1;
    std::string Out;
    std::string Err;
    bool WaitedForEnter = false;  // one line of standard input was read
};

// Runs the converter in-process; tokens follow the program path.
inline RunResult RunInProcess(const std::vector<std::string>& tokens, bool verbose = true) {
    std::vector<std::string> args{"QuorvixTool"};
    args.insert(args.end(), tokens.begin(), tokens.end());
    std::istringstream in("first\nsecond\n");
    std::ostringstream out, err;
    RunResult r;
    r.Status = RunConverter(args, verbose, in, out, err);
    r.Out = out.str();
    r.Err = err.str();
    std::string rest;
    std::getline(in, rest);
    r.WaitedForEnter = rest == "second";
    return r;
}

inline const std::string& Banner() {
    static const std::string banner = std::string(42, '-') +
                                      "\nQuorvix - picture converter by the Quorvix team, 2010\n\n"
                                      "Visit https://quorvix.example\n" +
                                      std::string(42, '-') + "\n\n";
    return banner;
}

// Console text after the banner of a verbose run.
inline std::string AfterBanner(const RunResult& r) {
    EXPECT_EQ(r.Out.substr(0, Banner().size()), Banner());
    return r.Out.size() >= Banner().size() ? r.Out.substr(Banner().size()) : std::string();
}

// An 8-bit bitmap with a 256-entry palette of distinct colours and a pattern of indices.
inline std::unique_ptr<TBitmap> MakeIndexedBitmap(int width, int height) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf8bit);
    bitmap->SetSize(width, height);
    TPalette palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                      static_cast<std::uint8_t>((i * 7) & 0xFF), 0};
    bitmap->SetPalette(palette);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>((x * 13 + y * 29) & 0xFF);
    }
    return bitmap;
}

// A 24-bit bitmap with smooth gradients (compresses well as JPEG).
inline std::unique_ptr<TBitmap> MakeColourBitmap(int width, int height) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
            row[3 * x + 2] = 128;
        }
    }
    return bitmap;
}

// A bitmap of the given format whose pixels are random colours drawn from seed.
inline std::unique_ptr<TBitmap> RandomBitmap(int width, int height, TPixelFormat format, unsigned seed = 1) {
    std::mt19937 random(seed);
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(format);
    b->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b->SetPixel(x, y, static_cast<TColor>(random() & 0xFFFFFF));
    return b;
}

inline bool SamePixels(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
    for (int y = 0; y < a.Height(); ++y)
        if (!std::equal(a.Row(y).begin(), a.Row(y).begin() + a.RowDataBytes(), b.Row(y).begin())) return false;
    return true;
}

} // namespace quorvix::test
