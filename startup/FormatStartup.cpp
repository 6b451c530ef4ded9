/*
 * Registers the picture formats in a fixed order, recording each unit's unregister function so the
 * destructor, or a throwing registration, withdraws them newest first. Platform formats and the
 * format library come first; the GIF codec, then the PNG binding, follow when their flags are set.
 */
#include "FormatStartup.h"

#include "codecs/gif/GIFImage.h"
#include "codecs/png/PngImage.h"
#include "formats/RoridedUv.h"
#include "platform/PlatformFormats.h"

namespace quorvix {
namespace {

struct TFormatUnit {
    void (*Register)();
    void (*Unregister)();
};

} // namespace

// Order matters: the picture container prefers the newest registration of an extension.
TFormatStartup::TFormatStartup(TFormatUnits units) {
    std::vector<TFormatUnit> chosen{{RegisterPlatformFormats, UnregisterPlatformFormats},
                                    {RegisterLibraryFormats, UnregisterLibraryFormats}};
    if (units.GifCodec) chosen.push_back({RegisterGIFFormat, UnregisterGIFFormat});
    if (units.PngBinding) chosen.push_back({RegisterPngFormat, UnregisterPngFormat});
    // Reserving first means push_back cannot reallocate and throw after a unit has already
    // registered.
    withdrawals_.reserve(chosen.size());
    try {
        for (const TFormatUnit& unit : chosen) {
            unit.Register();
            withdrawals_.push_back(unit.Unregister);
        }
    } catch (...) {
        WithdrawAll();
        throw;
    }
}

TFormatStartup::~TFormatStartup() { WithdrawAll(); }

void TFormatStartup::WithdrawAll() noexcept {
    while (!withdrawals_.empty()) {
        withdrawals_.back()();
        withdrawals_.pop_back();
    }
}

} // namespace quorvix
