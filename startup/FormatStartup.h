// Registration of the graphic classes with the picture container for the lifetime of a program:
// made in construction, in a fixed order, and withdrawn in reverse order on destruction. The
// converters register every unit; the window leaves out the PNG binding, so it reads ".png" with
// the format library's reader.
#pragma once

#include <vector>

namespace quorvix {

// The optional units; the platform's formats and the format library are always registered.
struct TFormatUnits {
    bool GifCodec = true;
    bool PngBinding = true;
};

// The window's units: GIF through the GIF codec like the converters, PNG through the library.
inline constexpr TFormatUnits kWindowFormatUnits{.GifCodec = true, .PngBinding = false};

class TFormatStartup {
public:
    explicit TFormatStartup(TFormatUnits units = {});
    ~TFormatStartup();
    TFormatStartup(const TFormatStartup&) = delete;
    TFormatStartup& operator=(const TFormatStartup&) = delete;

private:
    void WithdrawAll() noexcept;

    std::vector<void (*)()> withdrawals_; // in registration order
};

} // namespace quorvix
