// Colour lookups: map a 24-bit colour to an index of a palette and report the colour chosen.
// Every lookup class is final and has an inline Pick so that row loops templated on the
// concrete class make no virtual call per pixel (see VisitLookup).
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/Types.h"

namespace quorvix {

struct TRGB {
    std::uint8_t R = 0, G = 0, B = 0;
};

class TColorLookup {
public:
    enum class Kind { Fast, Slow, Netscape, GrayScale, Monochrome };

    TColorLookup(Kind kind, int paletteSize) : kind_(kind), PaletteSize(paletteSize) {}
    virtual ~TColorLookup() = default;
    TColorLookup(const TColorLookup&) = delete;
    TColorLookup& operator=(const TColorLookup&) = delete;

    virtual int PickIndex(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) = 0;
    // Same through the virtual call; the subclasses hide it with an inline version.
    int Pick(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) { return PickIndex(r, g, b, out); }
    Kind LookupKind() const { return kind_; }

private:
    Kind kind_;

public:
    int PaletteSize;
};

// Cached nearest colour by the sum of absolute channel differences; a cell of 5 bits per
// channel keeps the index of the first colour looked up in it.
class TFastColorLookup final : public TColorLookup {
public:
    explicit TFastColorLookup(const TPalette& palette);
    int PickIndex(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) override { return Pick(r, g, b, out); }

    int Pick(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) {
        const int cell = (b >> 3) * 1024 + (g >> 3) * 32 + (r >> 3);
        int index = cache_[cell];
        if (index < 0) index = cache_[cell] = static_cast<std::int16_t>(Search(r, g, b));
        out = entries_[index];
        return index;
    }

private:
    int Search(int r, int g, int b) const;
    std::vector<TRGB> entries_;
    std::vector<std::int16_t> cache_;
};

// Nearest colour by the smallest squared distance (first entry on ties); exact colours seen
// before are answered from a small direct-mapped cache.
class TSlowColorLookup final : public TColorLookup {
public:
    explicit TSlowColorLookup(const TPalette& palette);
    int PickIndex(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) override { return Pick(r, g, b, out); }

    int Pick(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) {
        const std::uint32_t key = (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
        Slot& slot = cache_[(key ^ (key >> 11)) & (kCacheSize - 1)];
        if (slot.Key != key) {
            slot.Key = key;
            slot.Index = Search(r, g, b);
        }
        out = entries_[slot.Index];
        return slot.Index;
    }

private:
    static constexpr std::size_t kCacheSize = 4096;
    struct Slot {
        std::uint32_t Key = 0xFFFFFFFF;
        int Index = 0;
    };
    int Search(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
    TPalette palette_;
    std::vector<TRGB> entries_;
    std::vector<Slot> cache_;
};

// The 216-colour web-safe cube: each channel to the nearest multiple of 51.
class TNetscapeColorLookup final : public TColorLookup {
public:
    TNetscapeColorLookup() : TColorLookup(Kind::Netscape, 216) {}
    int PickIndex(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) override { return Pick(r, g, b, out); }

    int Pick(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) const {
        const int qr = (r + 3) / 51, qg = (g + 3) / 51, qb = (b + 3) / 51;
        out = {static_cast<std::uint8_t>(qr * 51), static_cast<std::uint8_t>(qg * 51), static_cast<std::uint8_t>(qb * 51)};
        return qb + 6 * qg + 36 * qr;
    }
};

// 256 greys by weighted luminance.
class TGrayScaleLookup final : public TColorLookup {
public:
    TGrayScaleLookup() : TColorLookup(Kind::GrayScale, 256) {}
    int PickIndex(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) override { return Pick(r, g, b, out); }

    int Pick(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) const {
        const auto y = static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b) >> 8);
        out = {y, y, y};
        return y;
    }
};

// Black or white by weighted luminance.
class TMonochromeLookup final : public TColorLookup {
public:
    TMonochromeLookup() : TColorLookup(Kind::Monochrome, 2) {}
    int PickIndex(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) override { return Pick(r, g, b, out); }

    int Pick(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) const {
        if (77 * r + 150 * g + 29 * b < 32513) {
            out = {0, 0, 0};
            return 0;
        }
        out = {255, 255, 255};
        return 1;
    }
};

// Calls f with the lookup cast to its concrete class, so that f can be a template whose
// per-pixel calls are resolved at compile time.
template <class F>
decltype(auto) VisitLookup(TColorLookup& lookup, F&& f) {
    switch (lookup.LookupKind()) {
    case TColorLookup::Kind::Fast: return f(static_cast<TFastColorLookup&>(lookup));
    case TColorLookup::Kind::Slow: return f(static_cast<TSlowColorLookup&>(lookup));
    case TColorLookup::Kind::Netscape: return f(static_cast<TNetscapeColorLookup&>(lookup));
    case TColorLookup::Kind::GrayScale: return f(static_cast<TGrayScaleLookup&>(lookup));
    case TColorLookup::Kind::Monochrome: break;
    }
    return f(static_cast<TMonochromeLookup&>(lookup));
}

} // namespace quorvix
