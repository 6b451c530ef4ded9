// Rotation of the working bitmap by whole degrees.
#pragma once

#include <future>
#include <memory>
#include <optional>

#include "ResampleFilter.h"
#include "platform/Bitmap.h"
#include "platform/RowSurface.h"

namespace quorvix {

// New bitmap (device format): source turned by angle degrees about (width div 2, height div 2),
// uncovered area filled with fillColor. filter: how the new pixels sample the source (Nearest:
// every source pixel placed whole; the others: each new pixel interpolated at its place in the
// source, the edge blended into fillColor). Multiples of 90 degrees are exact with every filter.
std::unique_ptr<TBitmap> RotateBitmap(const TBitmap& source, int angle, TColor fillColor,
                                      ResampleFilter filter = ResampleFilter::Nearest);
// New 32-bit bitmap: source, a 32-bit surface whose fourth byte is alpha, turned as RotateBitmap
// turns it, alpha moving with the colours; uncovered area is fillColor, opaque, or transparent
// when there is no fill colour. Filters weigh colour by alpha.
std::unique_ptr<TBitmap> RotateBitmapWithAlpha(const TBitmap& source, int angle, std::optional<TColor> fillColor,
                                               ResampleFilter filter = ResampleFilter::Nearest);

// The size RotateBitmap gives a source of width x height turned by angle degrees.
TPixelSize RotatedSize(int width, int height, int angle);

// The 24-bit rows RotateBitmap would give, made on demand a band at a time, so that the turned
// picture never exists whole: for a writer that takes the rows once, in either order. While the
// writer takes one band, the next one in its direction is made on another core. A row's span
// stays valid while rows of its band are read; bands start at multiples of kBandRows (a multiple
// of 16, so batches of 16 rows from a multiple of 16 share one band). source must outlive the rows.
class TRotatedRows final : public TRowSurface {
public:
    static constexpr int kBandRows = 256;

    // Raises EOutOfMemory where RotateBitmap's surface would exceed the surface ceiling.
    TRotatedRows(const TBitmap& source, int angle, TColor fillColor, ResampleFilter filter);
    ~TRotatedRows();
    TRotatedRows(const TRotatedRows&) = delete;
    TRotatedRows& operator=(const TRotatedRows&) = delete;

    int Width() const override { return size_.Width; }
    int Height() const override { return size_.Height; }
    TPixelFormat PixelFormat() const override { return pf24bit; }
    const TPalette& Palette() const override { return bands_[0].Palette(); }
    std::span<std::uint8_t> Row(int y) override;
    std::span<const std::uint8_t> Row(int y) const override;
    std::size_t RowDataBytes() const override { return bands_[0].RowDataBytes(); }
    // The rows are made, not stored: raises EInvalidGraphicOperation.
    void Reshape(int width, int height, TPixelFormat format, TPalette palette) override;

private:
    void MakeBand(int index, TBitmap& band) const;
    // Waits for the band being made ahead, if any; raises what making it raised.
    void FinishAhead() const;

    TBitmap converted_;  // the source in 24 bits when it is held otherwise
    const TBitmap& source_;
    int angle_;
    TColor fill_;
    ResampleFilter filter_;
    TPixelSize size_;
    // The band the writer reads (bands_[current_]) and the one made ahead in the other slot.
    mutable TBitmap bands_[2];
    mutable int index_[2] = {-1, -1};
    mutable int current_ = 0;
    mutable std::future<void> ahead_;
};

} // namespace quorvix
