/*
 * Reads icon files by checking the directory, probing the start of each listed image for its size
 * and depth, and decoding only the largest (deepest on ties), either through libpng's simplified
 * API or as a DIB followed by its AND mask. The result is a 32-bit image plus a 1-bit mask of the
 * same size whose set bits mark transparent pixels; pixels with alpha 0 are added to that mask.
 * Draw, ExtractPixels and SaveToStream read the pair row by row, indexing the mask with the
 * image's coordinates, so the two must always be replaced together.
 */
#include "Icon.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "BmpCodec.h"
#include "ByteOrder.h"
#include "Canvas.h"
#include "Palettes.h"
#include "PictureSize.h"
#include "SysUtils.h"
#include "Warnings.h"

namespace quorvix {

namespace {

constexpr const char* kInvalidIcon = "Icon image is not valid";

// Every rejection ends here, including the read errors and decoder errors that LoadFromStream
// catches, so callers see one exception type and message.
[[noreturn]] void InvalidIcon() { throw EInvalidGraphic(kInvalidIcon); }

// Directory header: three 16-bit fields, reserved (0), type (1 or 2) and entry count.
constexpr std::size_t kDirSize = 6;
// Each entry holds the image's byte length at offset 8 and its offset from the directory's start
// at 12.
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool IsPng(std::span<const std::uint8_t> data) {
    return data.size() >= sizeof kPngSignature && std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0;
}

// One image of the icon file: where it lies and the size and depth its own header states.
struct Candidate {
    // offset and length count from the stream position where the directory starts; length is later
    // clipped to the bytes that exist.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::int64_t width = 0;
    // The picture's height, not the DIB's stored height, which counts the mask too.
    std::int64_t height = 0;
    int depth = 0;
    bool png = false;
};

// Bytes of an image's start that Probe reads: a PNG signature with its IHDR chunk, or the
// leading fields of a DIB header.
constexpr std::size_t kProbeBytes = 33;

// Fills in size and depth from the start of an embedded image; false when the header is unusable.
bool Probe(std::span<const std::uint8_t> head, Candidate& c) {
    if (IsPng(head)) {
        // Signature, then the IHDR chunk: length, type, width, height, bit depth, colour type.
        if (head.size() < 33 || std::memcmp(head.data() + 12, "IHDR", 4) != 0) return false;
        c.png = true;
        // 8 signature bytes, 4 length bytes and 4 type bytes come first, so IHDR's width starts at
        // 16.
        c.width = GetU32BE(head, 16);
        c.height = GetU32BE(head, 20);
        // Channels per PNG colour type: grey 1, RGB 3, palette 1, grey with alpha 2, RGBA 4; types
        // 1 and 5 give 0 and are rejected.
        static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
        const unsigned colorType = head[25];
        const int channels = colorType < 7 ? kChannels[colorType] : 0;
        if (channels == 0) return false;
        // Bit depth times channels, so 8-bit RGBA gives 32 and a 4-bit palette gives 4.
        c.depth = head[24] * channels;
        return true;
    }
    if (head.size() < 16) return false;
    const std::uint32_t size = GetU32LE(head, 0);
    // A 12-byte header has 16-bit width and height and the bit count at 10; the stored height is
    // doubled for the mask, so 64 yields 32.
    if (size == 12) {
        c.width = GetU16LE(head, 4);
        c.height = GetU16LE(head, 6) / 2;
        c.depth = GetU16LE(head, 10);
    } else if (size >= 16 && size <= c.length) {
        c.width = GetI32LE(head, 4);
        c.height = GetI32LE(head, 8);
        c.height = (c.height < 0 ? -c.height : c.height) / 2;
        c.depth = GetU16LE(head, 14);
    } else {
        return false;
    }
    // Zero or negative sizes are rejected, so every candidate's area is positive.
    return c.width > 0 && c.height > 0;
}

// Reads count bytes at pos of the stream.
std::vector<std::uint8_t> ReadAt(TStream& stream, std::int64_t pos, std::uint64_t count) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    stream.Seek(pos, soBeginning);
    stream.ReadBuffer(bytes);
    return bytes;
}

// Releases libpng's state of a simplified-API read on every exit path.
struct PngImageGuard {
    // version must be set before png_image_begin_read_from_memory.
    png_image image{};
    PngImageGuard() {
        image.version = PNG_IMAGE_VERSION;
        image.opaque = nullptr;
    }
    // Runs on every exit, including InvalidIcon thrown after a successful begin_read.
    ~PngImageGuard() { png_image_free(&image); }
    PngImageGuard(const PngImageGuard&) = delete;
    PngImageGuard& operator=(const PngImageGuard&) = delete;
};

// Decodes a PNG image into blue, green, red, alpha pixels. The simplified API keeps libpng's
// error jumps inside libpng, so no jump crosses C++ frames.
void DecodePng(std::span<const std::uint8_t> data, TBitmap& image) {
    PngImageGuard png;
    if (!png_image_begin_read_from_memory(&png.image, data.data(), data.size())) InvalidIcon();
    // Set between begin and finish; BGRA matches pf32bit's byte order.
    png.image.format = PNG_FORMAT_BGRA;
    // The 0x7FFFFFFF limits keep the int casts below exact; PictureSizeAllowed weighs the pixel
    // count against the data's size.
    if (png.image.width == 0 || png.image.height == 0 || png.image.width > 0x7FFFFFFFu ||
        png.image.height > 0x7FFFFFFFu || !PictureSizeAllowed(png.image.width, png.image.height, data.size()))
        InvalidIcon();
    // Four bytes per pixel: a 256-wide image has a 1024-byte stride; a positive stride asks libpng
    // for rows top to bottom.
    const std::uint64_t stride = static_cast<std::uint64_t>(png.image.width) * 4;
    const std::uint64_t bytes = stride * png.image.height;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(bytes));
    if (!png_image_finish_read(&png.image, nullptr, pixels.data(), static_cast<png_int_32>(stride), nullptr))
        InvalidIcon();
    // libpng recovered from something (a damaged ancillary chunk, say): its last warning.
    if (png.image.warning_or_error & PNG_IMAGE_WARNING) ReportWarning(png.image.message);
    image.SetSize(0, 0);
    image.SetPixelFormat(pf32bit);
    image.SetSize(static_cast<int>(png.image.width), static_cast<int>(png.image.height));
    for (int y = 0; y < image.Height(); ++y)
        std::memcpy(image.ScanLine(y), pixels.data() + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(stride));
}

// Decodes a DIB image with the AND mask after its pixels. Returns the mask rows (1 = transparent)
// in file order, or nothing when a 32-bit image comes without one.
std::optional<std::span<const std::uint8_t>> DecodeDibImage(std::span<const std::uint8_t> data, TBitmap& image) {
    // pixelsEnd is the byte offset in data just after the pixel rows, where the AND mask begins.
    const std::size_t pixelsEnd = ReadDib(data, image, true);
    // One bit per pixel with rows padded to 32 bits: width 48 gives (48 + 31) / 32 * 4 = 8 bytes,
    // so a 48x48 mask takes 384 bytes.
    const std::uint64_t maskStride = ((static_cast<std::uint64_t>(image.Width()) + 31) / 32) * 4;
    const std::uint64_t maskBytes = maskStride * static_cast<std::uint64_t>(image.Height());
    if (pixelsEnd + maskBytes <= data.size()) return data.subspan(pixelsEnd, static_cast<std::size_t>(maskBytes));
    if (image.PixelFormat() == pf32bit) return std::nullopt;  // alpha alone decides
    // Images below 32 bits have no alpha, so a missing mask leaves nothing to decide transparency.
    InvalidIcon();
}

bool CanLoadIcon(TStream& stream) {
    // Checks the same directory fields as LoadFromStream and puts the position back whatever the
    // outcome; a short read fails.
    const std::int64_t pos = stream.Position();
    std::uint8_t dir[kDirSize];
    const bool ok = stream.Read(dir, sizeof dir) == sizeof dir && GetU16LE(dir, 0) == 0 &&
                    (GetU16LE(dir, 2) == 1 || GetU16LE(dir, 2) == 2) && GetU16LE(dir, 4) > 0;
    stream.Seek(pos, soBeginning);
    return ok;
}

} // namespace

const TGraphicClass& TIcon::StaticClass() {
    // No parent class; CanLoadIcon is the signature test.
    static const TGraphicClass cls{"TIcon", &CreateGraphic<TIcon>, nullptr, &CanLoadIcon};
    return cls;
}

// Starts with empty bitmaps in the formats a load produces, so Width, Height and Empty work before
// any load.
TIcon::TIcon() : image_(std::make_unique<TBitmap>()), mask_(std::make_unique<TBitmap>()) {
    image_->SetPixelFormat(pf32bit);
    mask_->SetPixelFormat(pf1bit);
}

TIcon::~TIcon() = default;

bool TIcon::Empty() const { return image_->Empty(); }
int TIcon::Width() const { return image_->Width(); }
int TIcon::Height() const { return image_->Height(); }

void TIcon::LoadFromStream(TStream& stream) {
    // Only the directory, the start of each image and the chosen image are read.
    std::vector<std::uint8_t> imageBytes;
    bool png = false;
    try {
        // All offsets in the file count from this position, not from the stream's start.
        const std::int64_t start = stream.Position();
        const std::int64_t size = stream.Size();
        if (start < 0 || size - start < static_cast<std::int64_t>(kDirSize)) InvalidIcon();
        const auto available = static_cast<std::uint64_t>(size - start);
        const std::vector<std::uint8_t> dir = ReadAt(stream, start, kDirSize);
        const unsigned type = GetU16LE(dir, 2);
        const std::size_t count = GetU16LE(dir, 4);
        if (GetU16LE(dir, 0) != 0 || (type != 1 && type != 2) || count == 0) InvalidIcon();
        // count is at most 65535, so count * 16 cannot overflow; the whole entry table must lie
        // inside the stream.
        if (kDirSize + count * kEntrySize > available) InvalidIcon();
        const std::vector<std::uint8_t> entries = ReadAt(stream, start + kDirSize, count * kEntrySize);

        // The largest image wins, on equal size the deepest; entries that point outside the
        // file or hold no recognisable image are passed over.
        std::optional<Candidate> best;
        for (std::size_t i = 0; i < count; ++i) {
            Candidate c;
            c.length = GetU32LE(entries, i * kEntrySize + 8);
            c.offset = GetU32LE(entries, i * kEntrySize + 12);
            // An entry pointing at or past the end, or of zero length, is skipped rather than
            // failing the load.
            if (c.offset >= available || c.length == 0) continue;
            // A stated length beyond the end is cut to the bytes present; a damaged image then
            // fails later while decoding.
            c.length = std::min(c.length, available - c.offset);
            const auto head =
                ReadAt(stream, start + static_cast<std::int64_t>(c.offset), std::min<std::uint64_t>(c.length, kProbeBytes));
            if (!Probe(head, c)) continue;
            // 48x48 beats 32x32; between two 48x48 entries of 8 and 32 bits the 32-bit one wins;
            // equal area and depth keeps the earlier entry. Since area is positive, area ==
            // bestArea never holds while best is empty, so best->depth is only read when best
            // exists.
            const std::int64_t area = c.width * c.height;
            const std::int64_t bestArea = best ? best->width * best->height : -1;
            if (area > bestArea || (area == bestArea && c.depth > best->depth)) best = c;
        }
        if (!best) InvalidIcon();
        imageBytes = ReadAt(stream, start + static_cast<std::int64_t>(best->offset), best->length);
        png = best->png;
    } catch (const EReadError&) {
        InvalidIcon();
    }

    auto image = std::make_unique<TBitmap>();
    std::optional<std::span<const std::uint8_t>> andMask;
    // PNG pixels keep their decoded alpha; only a 32-bit DIB has its alpha tested below.
    bool hasAlpha = true;
    bool detectAlpha = false;
    try {
        if (png) {
            DecodePng(imageBytes, *image);
        } else {
            andMask = DecodeDibImage(imageBytes, *image);
            hasAlpha = detectAlpha = image->PixelFormat() == pf32bit;
            // Lower depths are widened to 32 bits; their alpha bytes are set to 0xFF in the mask
            // loop.
            if (!hasAlpha) image->SetPixelFormat(pf32bit);
        }
    } catch (const EInvalidGraphic&) {
        InvalidIcon();
    }
    const int w = image->Width();
    const int h = image->Height();

    // A 32-bit DIB whose alpha is zero throughout stores no alpha: its mask alone decides.
    if (detectAlpha) {
        // Stops at the first nonzero alpha byte; if none exists, every pixel is made opaque and
        // the AND mask alone marks transparency.
        hasAlpha = false;
        for (int y = 0; y < h && !hasAlpha; ++y) {
            const std::uint8_t* p = image->ScanLine(y);
            for (int x = 0; x < w; ++x)
                if (p[4 * x + 3] != 0) {
                    hasAlpha = true;
                    break;
                }
        }
    }

    auto mask = std::make_unique<TBitmap>();
    mask->SetPixelFormat(pf1bit);
    mask->SetPalette(BlackWhitePalette());
    mask->SetSize(w, h);
    // The file's mask stride, which may exceed the bytes the bitmap's row holds.
    const std::size_t maskStride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* m = mask->ScanLine(y);
        // Rows of the AND mask are stored bottom-up.
        if (andMask) std::memcpy(m, andMask->data() + static_cast<std::size_t>(h - 1 - y) * maskStride, mask->RowDataBytes());
        else std::memset(m, 0, mask->RowBytes());
        std::uint8_t* p = image->ScanLine(y);
        for (int x = 0; x < w; ++x) {
            std::uint8_t& alpha = p[4 * x + 3];
            if (!hasAlpha) alpha = 0xFF;
            else if (alpha == 0) m[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
    }
    // The icon's own bitmaps change only here, after every step has succeeded, so a failed load
    // leaves the previous picture in place.
    image_ = std::move(image);
    mask_ = std::move(mask);
    Changed();
}

void TIcon::SaveToStream(TStream& stream) {
    const int w = image_->Width();
    const int h = image_->Height();
    // An empty icon is written as a directory with no entries.
    const std::size_t count = Empty() ? 0 : 1;
    std::vector<std::uint8_t> out;
    PutU16LE(out, 0);
    PutU16LE(out, 1);
    PutU16LE(out, static_cast<std::uint32_t>(count));
    if (count == 0) {
        stream.WriteBuffer(out);
        return;
    }
    const std::uint64_t xorBytes = static_cast<std::uint64_t>(w) * 4 * static_cast<std::uint64_t>(h);
    const std::size_t maskStride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
    const std::uint64_t andBytes = static_cast<std::uint64_t>(maskStride) * static_cast<std::uint64_t>(h);
    const std::uint64_t imageBytes = kInfoHeaderSize + xorBytes + andBytes;
    // Sizes and the doubled height must fit the format's signed 32-bit fields.
    if (imageBytes > 0x7FFFFFFFu || 2ull * h > 0x7FFFFFFFu) throw EInvalidGraphic(kInvalidIcon);

    // Directory entry: sizes of 256 and more are written as 0, as the format does for 256.
    out.push_back(static_cast<std::uint8_t>(w >= 256 ? 0 : w));
    out.push_back(static_cast<std::uint8_t>(h >= 256 ? 0 : h));
    // Colour count 0 and a reserved byte; then planes 1 and 32 bits per pixel.
    out.push_back(0);  // no palette
    out.push_back(0);
    PutU16LE(out, 1);
    PutU16LE(out, 32);
    PutU32LE(out, static_cast<std::uint32_t>(imageBytes));
    // The image follows the directory and its one entry: 6 + 16 = 22.
    PutU32LE(out, static_cast<std::uint32_t>(kDirSize + kEntrySize));
    // 32-bit DIB whose height counts the picture and its mask.
    PutU32LE(out, kInfoHeaderSize);
    PutU32LE(out, static_cast<std::uint32_t>(w));
    PutU32LE(out, static_cast<std::uint32_t>(2 * h));
    PutU16LE(out, 1);
    PutU16LE(out, 32);
    // Compression 0 (uncompressed); the four zero fields after the image size are resolution and
    // colour counts.
    PutU32LE(out, 0);
    PutU32LE(out, static_cast<std::uint32_t>(xorBytes + andBytes));
    for (int i = 0; i < 4; ++i) PutU32LE(out, 0);
    stream.WriteBuffer(out);

    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
    // Rows go bottom-up; masked pixels get alpha 0, so a reader that ignores the mask still sees
    // them transparent.
    for (int y = h - 1; y >= 0; --y) {
        const std::uint8_t* p = image_->ScanLine(y);
        const std::uint8_t* m = mask_->ScanLine(y);
        std::memcpy(row.data(), p, row.size());
        for (int x = 0; x < w; ++x)
            if (m[x >> 3] & (0x80 >> (x & 7))) row[4 * static_cast<std::size_t>(x) + 3] = 0;
        stream.WriteBuffer(row);
    }
    std::vector<std::uint8_t> maskRow(maskStride, 0);
    for (int y = h - 1; y >= 0; --y) {
        std::memcpy(maskRow.data(), mask_->ScanLine(y), mask_->RowDataBytes());
        // Clears the bits past the width in the last byte: for w = 10, w % 8 = 2 and the kept bits
        // are 0xC0.
        if (w % 8) maskRow[mask_->RowDataBytes() - 1] &= static_cast<std::uint8_t>(0xFF00 >> (w % 8));
        stream.WriteBuffer(maskRow);
    }
}

void TIcon::Draw(TCanvas& canvas, const TRect& rect) {
    TBitmap& dst = canvas.Surface();
    const int srcW = image_->Width();
    const int srcH = image_->Height();
    const int dstW = rect.Width();
    const int dstH = rect.Height();
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
    // The rectangle may lie partly off the surface; only its visible part is painted.
    const int left = std::max(rect.Left, 0);
    const int right = std::min(rect.Right, dst.Width());
    const int top = std::max(rect.Top, 0);
    const int bottom = std::min(rect.Bottom, dst.Height());
    if (right <= left || bottom <= top) return;

    // Nearest-neighbour sampling, the same columns and rows as a stretched bitmap copy.
    const int count = right - left;
    std::vector<int> column(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        column[i] = static_cast<int>(static_cast<std::int64_t>(left + i - rect.Left) * srcW / dstW);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 3);
    for (int y = top; y < bottom; ++y) {
        const int sy = static_cast<int>(static_cast<std::int64_t>(y - rect.Top) * srcH / dstH);
        const std::uint8_t* src = image_->ScanLine(sy);
        const std::uint8_t* m = mask_->ScanLine(sy);
        // The surface's current row is read first so that masked pixels keep what the canvas
        // already holds.
        dst.ReadRowBGR(y, left, count, out.data());
        for (int i = 0; i < count; ++i) {
            const int sx = column[i];
            if (m[sx >> 3] & (0x80 >> (sx & 7))) continue;  // transparent
            const std::uint8_t* s = src + 4 * static_cast<std::size_t>(sx);
            std::uint8_t* d = out.data() + 3 * static_cast<std::size_t>(i);
            const unsigned a = s[3];
            if (a == 0xFF) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            } else {
                for (int c = 0; c < 3; ++c)
                    d[c] = static_cast<std::uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
            }
        }
        dst.WriteRowBGR(y, left, count, out.data());
    }
}

bool TIcon::ExtractPixels(TBitmap& surface) const {
    const int w = image_->Width();
    const int h = image_->Height();
    if (w <= 0 || h <= 0) return false;
    bool partial = false, transparent = false;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* p = image_->ScanLine(y);
        const std::uint8_t* m = mask_->ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t a = p[4 * x + 3];
            // A mask bit or alpha 0 counts as fully transparent; any other alpha below 0xFF marks
            // partial transparency.
            if ((m[x >> 3] & (0x80 >> (x & 7))) || a == 0)
                transparent = true;
            else if (a != 0xFF)
                partial = true;
        }
    }
    // A fully opaque icon hands nothing over, so the converter draws it.
    if (!transparent && !partial) return false;
    surface.Assign(*image_);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* p = surface.ScanLine(y);
        const std::uint8_t* m = mask_->ScanLine(y);
        for (int x = 0; x < w; ++x)
            if (m[x >> 3] & (0x80 >> (x & 7))) std::memset(p + 4 * static_cast<std::size_t>(x), 0, 4);
    }
    // Binary when pixels are only fully opaque or fully transparent, Full when any partial alpha
    // exists.
    surface.Metadata().Alpha = partial ? TAlphaKind::Full : TAlphaKind::Binary;
    return true;
}

void TIcon::Assign(const TPersistent& source) {
    if (const auto* icon = dynamic_cast<const TIcon*>(&source)) {
        // Assigning an icon to itself changes nothing and raises no OnChange.
        if (icon == this) return;
        image_->Assign(*icon->image_);
        mask_->Assign(*icon->mask_);
        SetTransparent(icon->Transparent());
        Changed();
        return;
    }
    // Sources that are not icons go to the base class's handling.
    TGraphic::Assign(source);
}

} // namespace quorvix
