/*
 * Holds a bitmap's pixels in 1-, 4-, 8-, 15-, 16-, 24- or 32-bit rows, each padded to
 * BytesPerScanline, with a palette for the indexed formats. PixelBuffer owns the raw memory.
 * Reallocate is the one place a new surface is made, painted white and filled with the kept
 * top-left pixels, and the size and format setters all lead to it. Conversions between formats
 * pass each row through 24-bit blue-green-red via ReadRowBGR and WriteRowBGR. Writes to indexed
 * formats use a cached nearest-palette lookup. Each change of pixels or layout ends in Changed().
 */
#include "Bitmap.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/mman.h>

#include "BmpCodec.h"
#include "ByteOrder.h"
#include "Canvas.h"
#include "Palettes.h"
#include "PictureSize.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

// 5- and 6-bit channel values expanded to 8 bits, and the nearest level for each 8-bit value.
struct ChannelTables {
    std::array<std::uint8_t, 32> expand5{};
    std::array<std::uint8_t, 64> expand6{};
    std::array<std::uint8_t, 256> nearest5{};
    std::array<std::uint8_t, 256> nearest6{};
    ChannelTables() {
        // Top bits are copied into the low bits, so 0 stays 0 and the highest level maps to 255.
        // For example 5-bit 31 gives 248|7 = 255, and 16 gives 128|4 = 132.
        for (int v = 0; v < 32; ++v) expand5[v] = static_cast<std::uint8_t>((v << 3) | (v >> 2));
        for (int v = 0; v < 64; ++v) expand6[v] = static_cast<std::uint8_t>((v << 2) | (v >> 4));
        for (int c = 0; c < 256; ++c) {
            // nearest5 and nearest6 hold the level whose expanded value is closest. For example
            // 8-bit 130 lies between 123 (level 15) and 132 (level 16), and gives 16.
            nearest5[c] = Nearest(expand5.data(), 32, c);
            nearest6[c] = Nearest(expand6.data(), 64, c);
        }
    }
    static std::uint8_t Nearest(const std::uint8_t* levels, int n, int c) {
        int best = 0;
        for (int i = 1; i < n; ++i)
            if (std::abs(levels[i] - c) < std::abs(levels[best] - c)) best = i;
        return static_cast<std::uint8_t>(best);
    }
};

const ChannelTables& Tables() {
    // Built once on first use; C++ makes the initialisation of this local static thread-safe.
    static const ChannelTables t;
    return t;
}

// Exact nearest-palette-index search with a direct-mapped cache keyed by the colour's top bits.
class NearestIndexCache {
public:
    // No 24-bit colour key can equal 0xFFFFFFFF, so every slot starts empty.
    explicit NearestIndexCache(const TPalette& palette) : palette_(palette) { keys_.fill(0xFFFFFFFFu); }
    const TPalette& Palette() const { return palette_; }
    std::uint8_t Find(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        const std::uint32_t key = (static_cast<std::uint32_t>(r) << 16) | (g << 8) | b;
        // The slot uses the top 5 bits of each channel, giving 32768 slots. The key holds the full
        // colour, so a hit is always exact, and a collision only recomputes and overwrites. For
        // example, grey 200 goes to slot (25<<10)|(25<<5)|25.
        const std::uint32_t slot = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        if (keys_[slot] != key) {
            keys_[slot] = key;
            values_[slot] = NearestPaletteIndex(palette_, r, g, b);
        }
        return values_[slot];
    }

private:
    // The palette is copied, so WriteRowBGR can compare it with the bitmap's current palette and
    // build a new cache when they differ.
    TPalette palette_;
    std::array<std::uint32_t, 32768> keys_{};
    std::array<std::uint8_t, 32768> values_{};
};

// Bytes of pixel data in a row of width pixels, without the padding.
std::size_t PixelBytes(int width, TPixelFormat format) {
    // Bits are counted in 64 bits and rounded up to whole bytes. For example, 10 pixels at 1 bit
    // take 2 bytes.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(width) * BitsPerPixel(format) + 7) / 8);
}

} // namespace

struct TBitmap::IndexCache : NearestIndexCache {
    using NearestIndexCache::NearestIndexCache;
};

// Large buffers are aligned to 2 MiB and marked for transparent huge pages: first touches of a
// fresh 36 MB picture then cost a fraction of what 4 KiB pages cost.
PixelBuffer::PixelBuffer(std::size_t size) : size_(size) {
    // A zero size allocates nothing and leaves data null.
    if (size == 0) return;
    constexpr std::size_t kHugePage = 2u << 20;
    void* p = nullptr;
    // At 8 MiB and more, the block is aligned to 2 MiB. Only the whole huge pages are advised, and
    // the advice's result is ignored.
    if (size >= 4 * kHugePage) {
        if (::posix_memalign(&p, kHugePage, size) != 0) p = nullptr;
        if (p) ::madvise(p, size & ~(kHugePage - 1), MADV_HUGEPAGE);
    } else {
        p = std::malloc(size);
    }
    // An allocation failure from either branch is reported as EOutOfMemory.
    if (!p) throw EOutOfMemory();
    data_.reset(static_cast<std::uint8_t*>(p));
}

// free releases memory from both malloc and posix_memalign.
void PixelBuffer::Free::operator()(std::uint8_t* p) const { std::free(p); }

void PixelBuffer::Shrink(std::size_t size) {
    // A request to grow is ignored; only shrinking is done.
    if (size >= size_) return;
    if (size == 0) {
        *this = PixelBuffer();
        return;
    }
    // A block that cannot be made smaller where it is stays as it was: still valid, only larger.
    if (void* p = std::realloc(data_.get(), size)) {
        (void)data_.release();
        data_.reset(static_cast<std::uint8_t*>(p));
    }
    // size_ records the smaller size even when realloc failed and the larger block was kept.
    size_ = size;
}

PixelBuffer::PixelBuffer(const PixelBuffer& other) : PixelBuffer(other.size_) {
    if (size_) std::memcpy(data_.get(), other.data_.get(), size_);
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
    // A copy is built first and then moved in; self-assignment is skipped.
    if (this != &other) *this = PixelBuffer(other);
    return *this;
}

const TGraphicClass& TBitmap::StaticClass() {
    static const TGraphicClass cls{"TBitmap", &CreateGraphic<TBitmap>, nullptr, &HasBmpSignature};
    return cls;
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

std::size_t TBitmap::RowDataBytes() const { return PixelBytes(width_, format_); }

TCanvas& TBitmap::Canvas() {
    // The canvas is made on first use and kept for the bitmap's lifetime.
    if (!canvas_) canvas_ = std::make_unique<TCanvas>(*this);
    return *canvas_;
}

std::uint8_t* TBitmap::ScanLine(int y) {
    if (y < 0 || y >= height_) throw EInvalidGraphicOperation("Scan line index out of range");
    // rowBytes_ includes the row padding, so rows follow each other at that stride.
    return pixels_.data() + static_cast<std::size_t>(y) * rowBytes_;
}

const std::uint8_t* TBitmap::ScanLine(int y) const {
    if (y < 0 || y >= height_) throw EInvalidGraphicOperation("Scan line index out of range");
    return pixels_.data() + static_cast<std::size_t>(y) * rowBytes_;
}

void TBitmap::SetWidth(int value) {
    // These setters reallocate only when the size changes, keeping the top-left pixels that still
    // fit.
    if (value != width_) Reallocate(value, height_, format_, true);
}

void TBitmap::SetHeight(int value) {
    if (value != height_) Reallocate(width_, value, format_, true);
}

void TBitmap::SetSize(int width, int height) {
    if (width != width_ || height != height_) Reallocate(width, height, format_, true);
}

void TBitmap::Reshape(int width, int height, TPixelFormat format, TPalette palette) {
    // Emptying the bitmap first makes the format change take the cheap empty path, with no
    // conversion of old pixels. The new size is then painted white.
    SetSize(0, 0);
    SetPixelFormat(format);
    if (IsIndexed(format)) SetPalette(std::move(palette));
    SetSize(width, height);
}

void TBitmap::ReshapeForOverwrite(int width, int height, TPixelFormat format, TPalette palette) {
    SetSize(0, 0);
    SetPixelFormat(format);
    if (IsIndexed(format)) SetPalette(std::move(palette));
    // The caller must write every pixel: only the row padding is set.
    Reallocate(width, height, format, false, NewPixels::Unpainted);
}

void TBitmap::SetPalette(TPalette palette) {
    // Indices hold 8 bits at most, so entries past 256 are dropped.
    if (palette.size() > 256) palette.resize(256);
    palette_ = std::move(palette);
    Changed();
}

std::uint8_t TBitmap::NearestIndex(TColor color) const {
    return NearestPaletteIndex(palette_, GetRValue(color), GetGValue(color), GetBValue(color));
}

// Makes a new pixel buffer painted white (or left unpainted but for the row padding), copying the
// overlapping top-left area when keepPixels holds (the format is unchanged in that case).
void TBitmap::Reallocate(int width, int height, TPixelFormat format, bool keepPixels, NewPixels fill) {
    if (width < 0 || height < 0) throw EInvalidGraphicOperation("Invalid image size");
    if (format == pfCustom) throw EInvalidGraphicOperation("Invalid pixel format");
    const std::size_t rowBytes = BytesPerScanline(width, format);
    const std::uint64_t total = static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(height);
    // The 64-bit total is checked against the ceiling before any memory is taken.
    if (total > SurfaceCeiling()) throw EOutOfMemory();
    // An indexed format without a palette gets the standard one, so the white lookup below has
    // entries to search.
    if (IsIndexed(format) && palette_.empty()) palette_ = StandardPalette(format);

    PixelBuffer pixels(static_cast<std::size_t>(total));
    if (fill == NewPixels::Unpainted) {
        const std::size_t dataBytes = PixelBytes(width, format);
        // Padding is zeroed so that it holds a fixed value even though the pixels are left as
        // allocated.
        if (dataBytes < rowBytes)
            for (int y = 0; y < height; ++y)
                std::memset(pixels.data() + static_cast<std::size_t>(y) * rowBytes + dataBytes, 0, rowBytes - dataBytes);
    } else if (height > 0 && rowBytes > 0) {
        // Paint the new surface white: one memset where white is a single repeated byte, else
        // one painted row copied to every row.
        std::uint8_t* first = pixels.data();
        int uniform = -1;
        switch (format) {
        case pf1bit:
        case pf4bit:
        case pf8bit: {
            const std::uint8_t index = NearestPaletteIndex(palette_, 0xFF, 0xFF, 0xFF);
            // The white index is repeated over the byte. A 4-bit index 7 gives 0x77, and an odd
            // 1-bit index sets every bit.
            uniform = format == pf8bit ? index
                      : format == pf4bit ? (index & 0x0F) * 0x11
                                         : (index & 1 ? 0xFF : 0x00);
            break;
        }
        case pf16bit:
        // All bits set is white in both 16-bit and 24-bit layouts.
        case pf24bit: uniform = 0xFF; break;
        case pf15bit:
            // 0x7FFF in little-endian order: five set bits per channel, with the top bit clear.
            for (std::size_t i = 0; i + 1 < rowBytes; i += 2) first[i] = 0xFF, first[i + 1] = 0x7F;
            break;
        case pf32bit:
            for (std::size_t i = 0; i + 3 < rowBytes; i += 4)
                first[i] = first[i + 1] = first[i + 2] = 0xFF, first[i + 3] = 0;
            break;
        case pfCustom: break;
        }
        if (uniform >= 0) {
            std::memset(first, uniform, static_cast<std::size_t>(total));
        } else {
            // Each remaining row is copied from the painted first row.
            for (int y = 1; y < height; ++y)
                std::memcpy(first + static_cast<std::size_t>(y) * rowBytes, first, rowBytes);
        }
    }

    // Pixels are kept only when the format is unchanged and old pixels exist, so the byte layouts
    // match.
    if (keepPixels && format == format_ && !pixels_.empty()) {
        const int keepW = std::min(width, width_);
        const int keepH = std::min(height, height_);
        const std::uint64_t keepBits = static_cast<std::uint64_t>(keepW) * BitsPerPixel(format);
        const std::size_t fullBytes = static_cast<std::size_t>(keepBits / 8);
        const unsigned restBits = static_cast<unsigned>(keepBits % 8);
        for (int y = 0; y < keepH; ++y) {
            std::uint8_t* dst = pixels.data() + static_cast<std::size_t>(y) * rowBytes;
            const std::uint8_t* src = pixels_.data() + static_cast<std::size_t>(y) * rowBytes_;
            std::memcpy(dst, src, fullBytes);
            if (restBits) {
                // Pixels are packed from the high bit, so the mask keeps the top restBits bits of
                // the old byte. For example, 5 pixels at 1 bit give 0xF8, and the rest of the byte
                // stays white.
                const auto mask = static_cast<std::uint8_t>(0xFF00 >> restBits);
                dst[fullBytes] = static_cast<std::uint8_t>((src[fullBytes] & mask) | (dst[fullBytes] & ~mask));
            }
        }
    }
    // The size, format and row size are replaced only after the new buffer is complete, so a throw
    // above leaves them unchanged.
    pixels_ = std::move(pixels);
    width_ = width;
    height_ = height;
    format_ = format;
    rowBytes_ = rowBytes;
    Changed();
}

// The bytes are neither converted nor moved: only the format, row size and palette change, and the
// buffer is cut to rowBytes x height. The caller must already have laid the rows out for the new
// format.
void TBitmap::ReformatInPlace(TPixelFormat format, TPalette palette) {
    if (format == pfCustom) throw EInvalidGraphicOperation("Invalid pixel format");
    const std::size_t rowBytes = BytesPerScanline(width_, format);
    if (rowBytes > rowBytes_) throw EInvalidGraphicOperation("Invalid pixel format");
    format_ = format;
    rowBytes_ = rowBytes;
    palette_ = std::move(palette);
    pixels_.Shrink(rowBytes * static_cast<std::size_t>(height_));
    Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == format_) return;
    if (format == pfCustom) throw EInvalidGraphicOperation("Invalid pixel format");
    // With no pixels to convert, the bitmap only gets the format's standard palette and a buffer
    // of the new row size.
    if (Empty()) {
        format_ = format;
        palette_ = StandardPalette(format);
        rowBytes_ = BytesPerScanline(width_, format);
        pixels_ = PixelBuffer(rowBytes_ * static_cast<std::size_t>(height_));
        Changed();
        return;
    }
    // Every row is converted through 24-bit colour into a fresh white surface with the standard
    // palette. The old palette is not kept, and a 32-bit alpha byte is lost.
    TBitmap converted;
    converted.palette_ = StandardPalette(format);
    converted.Reallocate(width_, height_, format, false);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width_) * 3);
    for (int y = 0; y < height_; ++y) {
        ReadRowBGR(y, 0, width_, bgr.data());
        converted.WriteRowBGR(y, 0, width_, bgr.data());
    }
    pixels_ = std::move(converted.pixels_);
    palette_ = std::move(converted.palette_);
    rowBytes_ = converted.rowBytes_;
    format_ = format;
    Changed();
}

void TBitmap::ReadRowBGR(int y, int x, int count, std::uint8_t* bgr) const {
    // The end of the range is computed in 64 bits, so a huge count cannot wrap past the check.
    if (x < 0 || count < 0 || x + static_cast<std::int64_t>(count) > width_)
        throw EInvalidGraphicOperation("Pixel range out of bounds");
    const std::uint8_t* row = ScanLine(y);
    const auto& t = Tables();
    auto fromPalette = [&](unsigned index, std::uint8_t* out) {
        // An index past the palette's end reads as black.
        if (index < palette_.size()) {
            out[0] = palette_[index].peBlue;
            out[1] = palette_[index].peGreen;
            out[2] = palette_[index].peRed;
        } else {
            out[0] = out[1] = out[2] = 0;
        }
    };
    switch (format_) {
    case pf1bit:
    case pf4bit: {
        // Indices are spread a chunk at a time, then looked up.
        const unsigned bits = format_ == pf1bit ? 1 : 4;
        // Indices are unpacked into this stack buffer up to 256 at a time.
        std::array<std::uint8_t, 256> indices;
        for (int done = 0; done < count;) {
            const int n = std::min<int>(count - done, static_cast<int>(indices.size()));
            UnpackIndices(row, bits, static_cast<std::size_t>(x + done), static_cast<std::size_t>(n), indices.data());
            for (int i = 0; i < n; ++i) fromPalette(indices[static_cast<std::size_t>(i)], bgr + 3 * (done + i));
            done += n;
        }
        break;
    }
    case pf8bit:
        for (int i = 0; i < count; ++i) fromPalette(row[x + i], bgr + 3 * i);
        break;
    case pf15bit:
        for (int i = 0; i < count; ++i) {
            const unsigned v = GetU16LE({row, rowBytes_}, 2 * static_cast<std::size_t>(x + i));
            // 15-bit holds blue in bits 0-4, green in bits 5-9 and red in bits 10-14. 16-bit gives
            // green six bits (5-10) and puts red in bits 11-15.
            bgr[3 * i] = t.expand5[v & 31];
            bgr[3 * i + 1] = t.expand5[(v >> 5) & 31];
            bgr[3 * i + 2] = t.expand5[(v >> 10) & 31];
        }
        break;
    case pf16bit:
        for (int i = 0; i < count; ++i) {
            const unsigned v = GetU16LE({row, rowBytes_}, 2 * static_cast<std::size_t>(x + i));
            bgr[3 * i] = t.expand5[v & 31];
            bgr[3 * i + 1] = t.expand6[(v >> 5) & 63];
            bgr[3 * i + 2] = t.expand5[(v >> 11) & 31];
        }
        break;
    case pf24bit: std::memcpy(bgr, row + 3 * static_cast<std::size_t>(x), 3 * static_cast<std::size_t>(count)); break;
    case pf32bit:
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x + i);
            bgr[3 * i] = p[0];
            bgr[3 * i + 1] = p[1];
            bgr[3 * i + 2] = p[2];
        }
        break;
    case pfCustom: break;
    }
}

void TBitmap::WriteRowBGR(int y, int x, int count, const std::uint8_t* bgr) {
    if (x < 0 || count < 0 || x + static_cast<std::int64_t>(count) > width_)
        throw EInvalidGraphicOperation("Pixel range out of bounds");
    std::uint8_t* row = ScanLine(y);
    const auto& t = Tables();
    switch (format_) {
    case pf1bit:
    case pf4bit:
    case pf8bit: {
        // A new cache is built when the palette has changed since the last write, because cached
        // indices belong to one palette.
        if (!indexCache_ || indexCache_->Palette() != palette_) indexCache_ = std::make_unique<IndexCache>(palette_);
        NearestIndexCache& cache = *indexCache_;
        for (int i = 0; i < count; ++i) {
            // Find takes red, green, blue, the reverse of the row's byte order.
            const std::uint8_t index = cache.Find(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]);
            const int px = x + i;
            if (format_ == pf8bit) {
                row[px] = index;
            } else if (format_ == pf4bit) {
                // In 4-bit rows an even pixel takes the high nibble and an odd pixel the low one.
                std::uint8_t& b = row[px >> 1];
                b = px & 1 ? static_cast<std::uint8_t>((b & 0xF0) | (index & 0x0F))
                           : static_cast<std::uint8_t>((b & 0x0F) | (index << 4));
            } else {
                std::uint8_t& b = row[px >> 3];
                // In 1-bit rows pixel 0 is bit 0x80, and only the index's lowest bit is used.
                const auto bit = static_cast<std::uint8_t>(0x80 >> (px & 7));
                b = index & 1 ? static_cast<std::uint8_t>(b | bit) : static_cast<std::uint8_t>(b & ~bit);
            }
        }
        break;
    }
    case pf15bit:
        for (int i = 0; i < count; ++i) {
            // The top bit of each 15-bit value stays 0.
            const unsigned v = t.nearest5[bgr[3 * i]] | (t.nearest5[bgr[3 * i + 1]] << 5) |
                               (t.nearest5[bgr[3 * i + 2]] << 10);
            std::uint8_t* p = row + 2 * (x + i);
            p[0] = static_cast<std::uint8_t>(v);
            p[1] = static_cast<std::uint8_t>(v >> 8);
        }
        break;
    case pf16bit:
        for (int i = 0; i < count; ++i) {
            const unsigned v = t.nearest5[bgr[3 * i]] | (t.nearest6[bgr[3 * i + 1]] << 5) |
                               (t.nearest5[bgr[3 * i + 2]] << 11);
            std::uint8_t* p = row + 2 * (x + i);
            p[0] = static_cast<std::uint8_t>(v);
            p[1] = static_cast<std::uint8_t>(v >> 8);
        }
        break;
    case pf24bit: std::memcpy(row + 3 * static_cast<std::size_t>(x), bgr, 3 * static_cast<std::size_t>(count)); break;
    case pf32bit:
        for (int i = 0; i < count; ++i) {
            std::uint8_t* p = row + 4 * static_cast<std::size_t>(x + i);
            p[0] = bgr[3 * i];
            p[1] = bgr[3 * i + 1];
            p[2] = bgr[3 * i + 2];
            // The fourth byte is written as 0, the same value freshly painted 32-bit surfaces
            // hold.
            p[3] = 0;
        }
        break;
    case pfCustom: break;
    }
}

TColor TBitmap::Pixel(int x, int y) const {
    std::uint8_t bgr[3];
    // An out-of-range point throws here through ReadRowBGR, whereas SetPixel silently ignores one.
    ReadRowBGR(y, x, 1, bgr);
    return RGB(bgr[2], bgr[1], bgr[0]);
}

void TBitmap::SetPixel(int x, int y, TColor color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    const std::uint8_t bgr[3] = {GetBValue(color), GetGValue(color), GetRValue(color)};
    WriteRowBGR(y, x, 1, bgr);
}

void TBitmap::Assign(const TPersistent& source) {
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
        if (bitmap == this) return;
        width_ = bitmap->width_;
        height_ = bitmap->height_;
        format_ = bitmap->format_;
        rowBytes_ = bitmap->rowBytes_;
        // The pixel buffer is copied whole, padding included, so rowBytes_ stays valid for it.
        pixels_ = bitmap->pixels_;
        palette_ = bitmap->palette_;
        SetTransparent(bitmap->Transparent());
        Changed();
        return;
    }
    if (const auto* graphic = dynamic_cast<const TGraphic*>(&source)) {
        try {
            // Other exceptions from AssignTo pass to the caller; only EConvertError falls back to
            // painting.
            TPersistentAccess::AssignTo(*graphic, *this);
            return;
        } catch (const EConvertError&) {
            // A graphic that cannot hand over a bitmap is painted onto a white surface of its size.
        }
        TBitmap painted;
        painted.SetSize(graphic->Width(), graphic->Height());
        painted.Canvas().Draw(0, 0, const_cast<TGraphic&>(*graphic));
        // The painted bitmap takes the bitmap branch above.
        Assign(painted);
        return;
    }
    TPersistent::Assign(source);
}

void TBitmap::TakeOver(TBitmap& source) {
    if (&source == this) return;
    // The source is left 0x0 with no pixels, no palette and empty metadata, but it keeps its
    // format.
    width_ = std::exchange(source.width_, 0);
    height_ = std::exchange(source.height_, 0);
    format_ = source.format_;
    rowBytes_ = std::exchange(source.rowBytes_, 0);
    pixels_ = std::move(source.pixels_);
    source.pixels_ = PixelBuffer();
    palette_ = std::move(source.palette_);
    source.palette_.clear();
    SetTransparent(source.Transparent());
    Metadata() = std::exchange(source.Metadata(), TPictureMetadata{});
    Changed();
    // Both bitmaps changed, so both are told.
    source.Changed();
}

void TBitmap::AssignTo(TPersistent& dest) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        // A bitmap destination is filled through its own Assign, so both directions share one copy
        // path.
        bitmap->Assign(*this);
        return;
    }
    TPersistent::AssignTo(dest);
}

void TBitmap::LoadFromStream(TStream& stream) {
    // ReadBmp fills the pixels, format and palette, and also the picture's metadata.
    ReadBmp(stream, *this, &Metadata());
    Changed();
}

void TBitmap::SaveToStream(TStream& stream) { WriteBmp(stream, *this); }

// The whole bitmap is copied, stretched to fit rect on the canvas's surface.
void TBitmap::Draw(TCanvas& canvas, const TRect& rect) { StretchCopy(canvas.Surface(), rect, *this); }

} // namespace quorvix
