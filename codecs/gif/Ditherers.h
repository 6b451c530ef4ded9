// Ditherers: turn 24-bit colours into palette indices through a colour lookup, spreading each
// pixel's quantisation error over pixels not yet visited. Rows are scanned serpentine: the
// first row left to right, the next right to left, and so on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ColorLookup.h"
#include "GifTypes.h"

namespace quorvix {

// The plain ditherer: nearest colour, no diffusion (it still alternates direction per row).
class TDitherEngine {
public:
    TDitherEngine(int width, TColorLookup& lookup);
    virtual ~TDitherEngine() = default;
    TDitherEngine(const TDitherEngine&) = delete;
    TDitherEngine& operator=(const TDitherEngine&) = delete;

    // Index for the pixel at ScanColumn; out receives the palette colour; moves ScanColumn on.
    virtual int DitherPixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out);
    // Whole row: bgr holds RowWidth source pixels (blue, green, red), indices RowWidth bytes.
    // Visits the columns from ScanColumn in ScanDirection; call EndRow afterwards.
    virtual void DitherRow(const std::uint8_t* bgr, std::uint8_t* indices);
    // Same with an index row as source, its colours taken from a colour table of 256 entries.
    // Columns whose skip flag is set are only passed over (used for transparent pixels).
    virtual void DitherIndexedRow(const std::uint8_t* source, const TRGB* colors, const std::uint8_t* skip,
                                  std::uint8_t* indices);
    virtual void EndRow();

    int ScanDirection = 1;
    int ScanColumn = 0;
    int RowWidth;

protected:
    TColorLookup& ColorSource;
};

// Floyd-Steinberg with one error row and running values for the current row.
class TFloydSteinbergDitherer final : public TDitherEngine {
public:
    TFloydSteinbergDitherer(int width, TColorLookup& lookup);
    int DitherPixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) override;
    void DitherRow(const std::uint8_t* bgr, std::uint8_t* indices) override;
    void DitherIndexedRow(const std::uint8_t* source, const TRGB* colors, const std::uint8_t* skip,
                          std::uint8_t* indices) override;
    void EndRow() override;

private:
    template <class L>
    int Step(L& lookup, int r, int g, int b, TRGB& out);
    template <class L, class Src>
    void Row(L& lookup, Src&& source, const std::uint8_t* skip, std::uint8_t* indices);

    // Per channel: the next row's errors, index c + 1 for column c.
    std::array<std::vector<int>, 3> next_;
    std::array<int, 3> carried_{}, pendingBehind_{}, pendingHere_{};
};

// One weighted neighbour of an error-diffusion kernel.
struct TDitherWeight {
    int Row;    // 0 = current row, 1 = next, ...
    int Offset; // in scan direction
    int Weight;
};

// Ditherers that keep whole error rows (current row and the rows below) with a margin on
// each side; each subclass gives its kernel and divisor.
class TKernelDitherer : public TDitherEngine {
public:
    int DitherPixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, TRGB& out) override;
    void DitherRow(const std::uint8_t* bgr, std::uint8_t* indices) override;
    void DitherIndexedRow(const std::uint8_t* source, const TRGB* colors, const std::uint8_t* skip,
                          std::uint8_t* indices) override;
    void EndRow() override;

protected:
    TKernelDitherer(int width, TColorLookup& lookup, int rows, int margin, int divisor,
                    std::span<const TDitherWeight> kernel);

private:
    template <class L>
    int Step(L& lookup, int r, int g, int b, TRGB& out);
    template <class L, class Src>
    void Row(L& lookup, Src&& source, const std::uint8_t* skip, std::uint8_t* indices);
    void Spread(int channel, int error);

    int margin_;
    int divisor_;
    std::span<const TDitherWeight> kernel_;
    // errors_[channel][row] with index margin + column.
    std::array<std::vector<std::vector<int>>, 3> errors_;
};

// Kernels five columns wide and three rows high.
class T5by3Ditherer : public TKernelDitherer {
protected:
    T5by3Ditherer(int width, TColorLookup& lookup, int divisor, std::span<const TDitherWeight> kernel)
        : TKernelDitherer(width, lookup, 3, 2, divisor, kernel) {}
};

class TStuckiDitherer final : public T5by3Ditherer {
public:
    TStuckiDitherer(int width, TColorLookup& lookup);
};
class TSierraDitherer final : public T5by3Ditherer {
public:
    TSierraDitherer(int width, TColorLookup& lookup);
};
class TJaJuNiDitherer final : public T5by3Ditherer {
public:
    TJaJuNiDitherer(int width, TColorLookup& lookup);
};
class TSteveArcheDitherer final : public TKernelDitherer {
public:
    TSteveArcheDitherer(int width, TColorLookup& lookup);
};
class TBurkesDitherer final : public TKernelDitherer {
public:
    TBurkesDitherer(int width, TColorLookup& lookup);
};

// The ditherer of a dither method, or nullptr for values above DitherBurkes.
std::unique_ptr<TDitherEngine> CreateDitherer(TDitherMode mode, int width, TColorLookup& lookup);

} // namespace quorvix
