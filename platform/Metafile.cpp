/*
 * Loads Windows and enhanced metafiles and draws them through cairo. LoadFromStream reads the
 * stream from its current position to the end and identifies an EMF or WMF header. It works out
 * the picture's size in pixels and cuts the data down to the readable part of its record chain.
 * data_, enhanced_, width_ and height_ are always set together, by a load or by Assign. Draw
 * parses the header from data_ again on each call and plays the records through TMetafilePlayer
 * onto a surface covering only the visible part of rect. It then blends that surface over the
 * canvas.
 */
#include "Metafile.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "Bitmap.h"
#include "ByteOrder.h"
#include "Canvas.h"
#include "EmfRecords.h"
#include "MetafilePlayer.h"
#include "PictureSize.h"
#include "SysUtils.h"
#include "Warnings.h"
#include "WmfRecords.h"

namespace quorvix {

namespace {

constexpr const char* kInvalidMetafile = "Metafile is not valid";
constexpr const char* kDamagedMetafile =
    "Metafile data is damaged or incomplete; the part that could not be read is left blank.";
// Anything over 1 GiB raises EOutOfMemory before any buffer is allocated.
constexpr std::int64_t kMaxFileBytes = std::int64_t{1} << 30;
constexpr double kScreenDpi = 96;
// Bytes a signature test reads: the longest header (an EMF header record).
constexpr std::size_t kMinProbe = 88;

[[noreturn]] void InvalidMetafile() { throw EInvalidGraphic(kInvalidMetafile); }

// Length of the sound part of the record chain: up to and with the end record, or up to the
// first record whose size is impossible. complete tells whether the end record was reached.
std::size_t SoundLength(std::span<const std::uint8_t> data, std::size_t start, bool enhanced, bool& complete) {
    std::size_t pos = start;
    complete = false;
    // An EMF record starts with a 32-bit type and a 32-bit size in bytes. A WMF record starts with
    // a 32-bit size in 16-bit words and a 16-bit function; the end record is type 14 in EMF and
    // function 0 in WMF.
    const std::size_t head = enhanced ? 8 : 6;
    while (pos + head <= data.size()) {
        std::uint64_t bytes;
        bool end;
        if (enhanced) {
            bytes = GetU32LE(data, pos + 4);
            end = GetU32LE(data, pos) == 14;
            if (bytes < 8 || bytes % 4 != 0) break;
        } else {
            bytes = std::uint64_t{GetU32LE(data, pos)} * 2;
            end = GetU16LE(data, pos + 4) == 0;
            // A WMF end record whose size field is under 3 words still counts as 6 bytes. The loop
            // condition guarantees at least 6 bytes remain, so a size field of 0 on the end record
            // gives bytes = 6.
            if (end && bytes < 6) bytes = std::min<std::uint64_t>(6, data.size() - pos);
            if (bytes < 6) break;
        }
        // A record that would run past the data ends the chain and is not counted, so the returned
        // length never exceeds data.size().
        if (bytes > data.size() - pos) break;
        pos += static_cast<std::size_t>(bytes);
        if (end) {
            complete = true;
            break;
        }
    }
    return pos;
}

// The absolute value makes reversed bounds (right before left) give a positive size; for example
// -10.4 rounds to 10. Values past INT_MAX are clamped.
int ToPixels(double v) {
    const double r = std::round(std::fabs(v));
    return r > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(r);
}

// Reads at most kMinProbe bytes and restores the stream position, so the actual load starts where
// the probe began. An EMF is recognised by record type 1 at offset 0 and the signature value at
// offset 40.
bool CanLoadMetafile(TStream& stream) {
    const std::int64_t pos = stream.Position();
    std::vector<std::uint8_t> head(kMinProbe);
    head.resize(stream.Read(head.data(), head.size()));
    stream.Seek(pos, soBeginning);
    return ParseWmfHeader(head).has_value() || (head.size() >= 44 && GetU32LE(head, 0) == 1 && GetU32LE(head, 40) == 0x464D4520);
}

} // namespace

const TGraphicClass& TMetafile::StaticClass() {
    static const TGraphicClass cls{"TMetafile", &CreateGraphic<TMetafile>, nullptr, &CanLoadMetafile};
    return cls;
}

TMetafile::TMetafile() = default;
TMetafile::~TMetafile() = default;

void TMetafile::LoadFromStream(TStream& stream) {
    std::vector<std::uint8_t> data;
    try {
        const std::int64_t start = stream.Position();
        const std::int64_t size = stream.Size();
        // A negative position, or a size smaller than the position, means the stream cannot be
        // measured.
        if (start < 0 || size < start) InvalidMetafile();
        if (size - start > kMaxFileBytes) throw EOutOfMemory();
        data.resize(static_cast<std::size_t>(size - start));
        stream.ReadBuffer(data);
    } catch (const EReadError&) {
        InvalidMetafile();
    }

    bool enhanced = false;
    double w = 0, h = 0;
    std::size_t recordsStart = 0;
    // EMF is tried first. Its frame is in hundredths of a millimetre, so 2540 units make an inch;
    // a frame from 0 to 2540 gives 96 pixels.
    if (const auto emf = ParseEmfHeader(data)) {
        enhanced = true;
        w = (static_cast<double>(emf->FrameRight) - emf->FrameLeft) * kScreenDpi / 2540;
        h = (static_cast<double>(emf->FrameBottom) - emf->FrameTop) * kScreenDpi / 2540;
        recordsStart = emf->RecordsStart;
    } else if (const auto wmf = ParseWmfHeader(data)) {
        // A placeable WMF with a non-zero units-per-inch scales its bounds by it; otherwise the
        // bounds are taken as 96-dpi pixels. At 1440 units per inch, bounds from 0 to 1440 give 96
        // pixels.
        const double inch = wmf->Placeable && wmf->UnitsPerInch ? wmf->UnitsPerInch : kScreenDpi;
        w = (static_cast<double>(wmf->Right) - wmf->Left) * kScreenDpi / inch;
        h = (static_cast<double>(wmf->Bottom) - wmf->Top) * kScreenDpi / inch;
        recordsStart = wmf->RecordsStart;
    } else {
        InvalidMetafile();
    }
    const int width = ToPixels(w);
    const int height = ToPixels(h);
    if (!PictureSizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), data.size()))
        InvalidMetafile();
    // A missing end record only warns, so a truncated file still loads and draws what could be
    // read. Bytes after the end record are dropped, and SaveToStream writes the trimmed data.
    bool complete = false;
    const std::size_t sound = SoundLength(data, recordsStart, enhanced, complete);
    if (!complete) ReportWarning(kDamagedMetafile);
    data.resize(sound);

    // The members change only after every check has passed, so a load that throws leaves the
    // previous picture as it was.
    data_ = std::move(data);
    enhanced_ = enhanced;
    width_ = width;
    height_ = height;
    Changed();
}

void TMetafile::SaveToStream(TStream& stream) { stream.WriteBuffer(data_); }

void TMetafile::Assign(const TPersistent& source) {
    if (const auto* other = dynamic_cast<const TMetafile*>(&source)) {
        // Copying onto itself returns without calling Changed; any other kind of source goes to
        // TGraphic::Assign.
        if (other == this) return;
        data_ = other->data_;
        enhanced_ = other->enhanced_;
        width_ = other->width_;
        height_ = other->height_;
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) {
    if (Empty() || width_ <= 0 || height_ <= 0 || rect.IsEmpty()) return;
    TBitmap& target = canvas.Surface();
    // Only the part of rect that lies on the canvas is rendered.
    const TRect clip{std::max(rect.Left, 0), std::max(rect.Top, 0), std::min(rect.Right, target.Width()),
                     std::min(rect.Bottom, target.Height())};
    if (clip.IsEmpty()) return;

    // The surface is only as large as the clipped part of rect, so its memory is bounded by the
    // canvas rather than by rect.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, clip.Width(), clip.Height()), &cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw EOutOfMemory();

    // The picture's own units onto rect, relative to the rendered part.
    cairo_matrix_t device;
    // This shifts rect's origin into the surface's coordinates. With rect.Left = -50 and clip.Left
    // = 0, drawing starts 50 pixels left of the surface.
    cairo_matrix_init_translate(&device, rect.Left - clip.Left, rect.Top - clip.Top);
    if (enhanced_) {
        const EmfHeader h = *ParseEmfHeader(data_);
        // Reference-device pixels of the frame (hundredths of a millimetre).
        const double px = h.DeviceWidth / h.DeviceWidthMicrons * 10;
        const double py = h.DeviceHeight / h.DeviceHeightMicrons * 10;
        const double fw = (static_cast<double>(h.FrameRight) - h.FrameLeft) * px;
        const double fh = (static_cast<double>(h.FrameBottom) - h.FrameTop) * py;
        // A zero or non-finite frame extent fails this test (NaN compares false), and nothing is
        // drawn.
        if (!(std::fabs(fw) > 0 && std::fabs(fh) > 0)) return;
        // cairo applies the later translate first: frame coordinates are moved to the frame's
        // top-left corner, then the frame's device-pixel extent is scaled onto rect.
        cairo_matrix_scale(&device, rect.Width() / fw, rect.Height() / fh);
        cairo_matrix_translate(&device, -h.FrameLeft * px, -h.FrameTop * py);
        // Device pixels per micron times 25400 gives the reference device's dots per inch.
        TMetafilePlayer player(surface.get(), device, h.DeviceWidth / h.DeviceWidthMicrons * 25400,
                               h.DeviceHeight / h.DeviceHeightMicrons * 25400);
        PlayEmf(data_, h, player);
    } else {
        const WmfHeader h = *ParseWmfHeader(data_);
        // WMF coordinates are first mapped by the player onto width_ by height_ pixels, and this
        // scale stretches those pixels onto rect.
        cairo_matrix_scale(&device, static_cast<double>(rect.Width()) / width_, static_cast<double>(rect.Height()) / height_);
        TMetafilePlayer player(surface.get(), device, kScreenDpi, kScreenDpi);
        // The window the records set (the bounds until they do) fills the whole picture.
        player.SetMapMode(8);
        player.SetExtent(MfSpace::Viewport, width_, height_);
        player.SetOrigin(MfSpace::Window, h.Left, h.Top);
        player.SetExtent(MfSpace::Window, h.Right - h.Left, h.Bottom - h.Top);
        PlayWmf(data_, h, player);
    }
    // Flushing makes cairo finish drawing before its pixel memory is read directly.
    cairo_surface_flush(surface.get());

    // Composite the premultiplied result over the canvas's pixels.
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const int w = clip.Width();
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < clip.Height(); ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        int x = 0;
        while (x < w && (src[x] >> 24) == 0) ++x;
        if (x == w) continue;
        target.ReadRowBGR(clip.Top + y, clip.Left, w, bgr.data());
        for (; x < w; ++x) {
            const std::uint32_t p = src[x];
            const unsigned a = p >> 24;
            if (a == 0) continue;
            std::uint8_t* d = &bgr[3 * static_cast<std::size_t>(x)];
            const unsigned keep = 255 - a;
            // Premultiplied "over": result = source + destination × (255 − a) / 255, rounded. With
            // a = 128, source 64 and destination 200, this gives 64 + 25527 / 255 = 64 + 100 =
            // 164. The low byte of a cairo pixel is blue, matching bgr[0].
            d[0] = static_cast<std::uint8_t>((p & 0xFF) + (d[0] * keep + 127) / 255);
            d[1] = static_cast<std::uint8_t>(((p >> 8) & 0xFF) + (d[1] * keep + 127) / 255);
            d[2] = static_cast<std::uint8_t>(((p >> 16) & 0xFF) + (d[2] * keep + 127) / 255);
        }
        // The whole span is written back; pixels the loop skipped keep the values that were read.
        target.WriteRowBGR(clip.Top + y, clip.Left, w, bgr.data());
    }
}

} // namespace quorvix
