/*
 * Reads PNG files through libpng into a TPngImage's row memory, paints or extracts those rows, and
 * writes pictures and bitmaps back as PNG. A load reads the header, refuses sizes the stream
 * cannot hold, and sets transformations that turn every file into 8- or 16-bit rows, with 16-bit
 * samples least significant byte first and alpha inverted. It moves the finished picture into the
 * image only at the end. The painting methods check the rows through PaintableLayout and hand them
 * to PaintPngRow or ExtractPngRow. Both save paths fill a TSaveJob, and WritePng writes
 * non-interlaced jobs with CompressPngRows and its own IDAT chunking, and interlaced ones through
 * libpng with the inverse transformations.
 */
#include "TPngImage.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include "PngImageData.h"
#include "PngLibrary.h"
#include "PngPixelRows.h"
#include "platform/ColorProfile.h"
#include "platform/PictureSize.h"
#include "platform/PngMetadata.h"
#include "platform/SysUtils.h"
#include "platform/Warnings.h"

namespace quorvix {

namespace {

// The load checks only this many signature bytes and tells the read session that they were already
// taken from the stream.
constexpr int kSignatureBytes = 4;

// Deflate cannot expand one byte into more than about 1032; a file whose image data would need
// a larger ratio cannot be valid, so its size is refused before anything is allocated for it.
constexpr std::uint64_t kMaxInflateRatio = 1100;
// Added so that short remainders are not refused by the ratio alone: 100 bytes left give 100 x
// 1100 + 65536 = 175536 bytes of rows.
constexpr std::uint64_t kInflateSlack = 1 << 16;

// Samples per pixel as stored in the file, a palette pixel being one index; unknown colour types
// give 0, which makes FileRowBytes 0.
int ChannelsOf(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;
    }
}

// Bytes of one row of width pixels with the given header values, as stored in the file.
std::uint64_t FileRowBytes(std::uint64_t width, int colorType, int bitDepth) {
    // Rows round up to whole bytes: 5 pixels of 1-bit grey give (5 + 7) / 8 = 1 byte, and 3 pixels
    // of 16-bit RGB give 144 bits = 18 bytes.
    const std::uint64_t bits = width * static_cast<std::uint64_t>(ChannelsOf(colorType)) *
                               static_cast<std::uint64_t>(std::max(bitDepth, 0));
    return (bits + 7) / 8;
}

// ReadHeader fills it once before and once after png_read_update_info, and LoadPngStream keeps the
// second set in the image.
struct THeader {
    png_uint_32 Width = 0;
    png_uint_32 Height = 0;
    int BitDepth = 0;
    int ColorType = 0;
    int Interlace = 0;
    int Compression = 0;
    int Filter = 0;
};

THeader ReadHeader(TPngSession& session) {
    THeader h;
    session.Run([&] {
        png_get_IHDR(session.Png(), session.Info(), &h.Width, &h.Height, &h.BitDepth, &h.ColorType, &h.Interlace,
                     &h.Compression, &h.Filter);
    });
    return h;
}

void StoreHeader(const THeader& h, TPngImage& image) {
    image.Width = static_cast<std::int32_t>(h.Width);
    image.Height = static_cast<std::int32_t>(h.Height);
    image.BitDepth = h.BitDepth;
    image.ColorType = h.ColorType;
    image.Interlace = h.Interlace;
    image.Compression = h.Compression;
    image.Filter = h.Filter;
}

// Refuses image data that the rest of the stream cannot hold even at deflate's best ratio, and
// pictures the picture size rule refuses for the file.
void CheckImageDataFits(TStream& stream, const THeader& h) {
    // Nothing is checked when no bytes can be counted past the position or the picture has no
    // rows, which also keeps the division below away from zero.
    const std::int64_t left = stream.Size() - stream.Position();
    if (left < 0 || h.Height == 0) return;
    if (!PictureSizeAllowed(h.Width, h.Height, static_cast<std::uint64_t>(left))) throw EInvalidGraphic("Not enough image data");
    const std::uint64_t limit = static_cast<std::uint64_t>(left) * kMaxInflateRatio + kInflateSlack;
    // Compared per row so the total is never multiplied out: with 175536 bytes allowed and 1000
    // rows, rows of more than 175 bytes are refused.
    if (FileRowBytes(h.Width, h.ColorType, h.BitDepth) > limit / h.Height) throw EInvalidGraphic("Not enough image data");
}

// Chunks that libpng skips and the stream callback keeps as they are stored, for
// TPngMetadataReader to read: libpng's own handling of them would check and decompress them
// with its own messages and limits.
constexpr png_byte kMetadataChunks[] = "iCCP\0pHYs\0eXIf\0tEXt\0zTXt\0iTXt";
// Must equal the number of names above, because libpng reads the list as 5-byte entries of four
// letters and a zero byte.
constexpr int kMetadataChunkCount = 6;

// The alpha kind the file's header and tRNS chunk give, read before any transformation.
TAlphaKind FileAlphaKind(TPngSession& session, const THeader& h) {
    // The grey-with-alpha and RGBA colour types have an alpha channel. Otherwise tRNS decides: a
    // palette with any level other than 0 and 255, such as {255, 0, 128}, is Full, and every other
    // tRNS case, including a key colour for grey or RGB, is Binary.
    if (h.ColorType & PNG_COLOR_MASK_ALPHA) return TAlphaKind::Full;
    png_bytep levels = nullptr;
    int count = 0;
    png_color_16p key = nullptr;
    bool present = false;
    session.Run([&] { present = png_get_tRNS(session.Png(), session.Info(), &levels, &count, &key) != 0; });
    if (!present) return TAlphaKind::None;
    if (h.ColorType == PNG_COLOR_TYPE_PALETTE && levels)
        for (int i = 0; i < count; ++i)
            if (levels[i] != 0 && levels[i] != 255) return TAlphaKind::Full;
    return TAlphaKind::Binary;
}

// Reads the metadata chunks the stream callback kept, in file order, into the image's texts and
// metadata.
void CollectMetadata(TPngSession& session, TPngImage& image) {
    TPngMetadataReader reader;
    for (const TPngRawChunk& chunk : session.Io().TakeCapturedChunks())
        reader.Add(std::string_view(chunk.Type.data(), chunk.Type.size()), chunk.Data);
    reader.Finish(image.Metadata);
    image.Texts.clear();
    // Each text becomes a "Key=Text" entry; when Title, Author or Description appears more than
    // once, the last one read wins.
    for (const TPngText& t : reader.Texts()) {
        image.Texts.push_back(t.Key + "=" + t.Text);
        if (SameText(t.Key, "Title"))
            image.Title = t.Text;
        else if (SameText(t.Key, "Author"))
            image.Author = t.Text;
        else if (SameText(t.Key, "Description"))
            image.Description = t.Text;
    }
}

// What one save writes: header values, optional text, rows and the transformations that turn
// the rows into file samples.
struct TSaveJob {
    THeader Header;
    bool WithTexts = false;
    std::string Author;
    std::string Title;
    std::string Description;
    std::span<std::uint8_t* const> Rows;
    // Samples means rows as a load leaves them; SaveBitmapAsPng picks one of the bitmap sources
    // instead.
    TPngRowSource Source = TPngRowSource::Samples;
    // Palette pictures: the colours and the alpha of the first entries (tRNS), empty for none.
    std::vector<png_color> Palette;
    std::vector<png_byte> PaletteAlpha;
    // Metadata chunks, in the order they are written before the image data.
    std::vector<TPngChunk> Chunks;
};

png_time CurrentLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    png_time t{};
    t.year = static_cast<png_uint_16>(local.tm_year + 1900);
    t.month = static_cast<png_byte>(local.tm_mon + 1);
    t.day = static_cast<png_byte>(local.tm_mday);
    t.hour = static_cast<png_byte>(local.tm_hour);
    t.minute = static_cast<png_byte>(local.tm_min);
    // tm_sec may reach 61 in the C library's range, while a PNG tIME second is at most 60.
    t.second = static_cast<png_byte>(std::min(local.tm_sec, 60));
    return t;
}

// How the rows of a non-interlaced job become file samples.
TPngRowFormat RowFormatOf(const TSaveJob& job) {
    const THeader& h = job.Header;
    const int channels = ChannelsOf(h.ColorType);
    TPngRowFormat f;
    f.FileRowBytes = static_cast<std::size_t>(FileRowBytes(h.Width, h.ColorType, h.BitDepth));
    // The distance from a byte to the same byte of the previous pixel: RGBA16 gives 4 x 16 / 8 =
    // 8, and sub-byte depths give 0, raised to 1.
    f.FilterStep = static_cast<std::size_t>(std::max(1, channels * h.BitDepth / 8));
    f.Source = job.Source;
    // PNG stores 16-bit samples most significant byte first, while the rows hold them least
    // significant first.
    f.Swap16 = h.BitDepth == 16;
    // SampleBytes is 2 at depth 16 and 1 below it, so the alpha offset below is 3 for RGBA8 and 2
    // for GreyAlpha16.
    f.SampleBytes = std::max(1, h.BitDepth / 8);
    // Rows of samples hold alpha inverted, as a load leaves it.
    if ((h.ColorType & PNG_COLOR_MASK_ALPHA) && job.Source == TPngRowSource::Samples) f.AlphaOffset = (channels - 1) * f.SampleBytes;
    return f;
}

// Data of a modification time chunk.
std::array<png_byte, 7> TimeChunkData(const png_time& t) {
    // The tIME layout: the year in two bytes, most significant first, then month, day, hour,
    // minute and second.
    return {static_cast<png_byte>(t.year >> 8), static_cast<png_byte>(t.year), t.month, t.day, t.hour, t.minute, t.second};
}

// Image data in chunks of this size, as libpng writes them.
constexpr std::size_t kImageDataChunkBytes = 8192;

// Cuts a stream of image data into IDAT chunks of kImageDataChunkBytes (the last may be shorter)
// and writes each through libpng as soon as it is full.
class TImageDataChunks {
public:
    explicit TImageDataChunks(TPngWriteSession& session) : session_(session) { pending_.reserve(kImageDataChunkBytes); }

    // Input of a whole chunk or more goes straight out while nothing is pending; otherwise the
    // bytes top up the pending buffer. With 5000 bytes pending and 10000 added, 3192 complete a
    // chunk and the other 6808 wait in pending_.
    void Add(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            std::size_t take = kImageDataChunkBytes;
            if (pending_.empty() && bytes.size() >= take) {
                Write(bytes.first(take));  // a whole chunk needs no gathering
            } else {
                take = std::min(kImageDataChunkBytes - pending_.size(), bytes.size());
                pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
                if (pending_.size() == kImageDataChunkBytes) Flush();
            }
            bytes = bytes.subspan(take);
        }
    }

    // Must follow the last Add, or the final partial chunk is never written.
    void Finish() {
        if (!pending_.empty()) Flush();
    }

private:
    void Flush() {
        Write(pending_);
        pending_.clear();
    }
    void Write(std::span<const std::uint8_t> chunk) {
        png_structp png = session_.Png();
        session_.Run([&] { png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), chunk.data(), chunk.size()); });
    }

    TPngWriteSession& session_;
    std::vector<std::uint8_t> pending_;
};

// The job's rows must stay valid until this returns, since they are read only while the image data
// is written.
void WritePng(TStream& stream, TSaveJob& job) {
    TPngWriteSession session(stream);
    png_structp png = session.Png();
    png_infop info = session.Info();
    const THeader& h = job.Header;
    session.Run([&] {
        png_set_IHDR(png, info, h.Width, h.Height, h.BitDepth, h.ColorType, h.Interlace, h.Compression, h.Filter);
        if (!job.Palette.empty())
            png_set_PLTE(png, info, job.Palette.data(), static_cast<int>(job.Palette.size()));
        if (!job.PaletteAlpha.empty())
            png_set_tRNS(png, info, job.PaletteAlpha.data(), static_cast<int>(job.PaletteAlpha.size()), nullptr);
    });
    // The caller leaves the rows out when they cannot hold a whole file row each.
    if (job.Rows.size() != h.Height)
        throw EInvalidGraphic("No image data to save");

    // All three keys are written once any of them is set, empty ones included; Author and Title go
    // uncompressed and Description compressed.
    if (job.WithTexts) {
        png_text texts[3] = {};
        texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
        texts[0].key = const_cast<char*>("Author");
        texts[0].text = job.Author.data();
        texts[1].compression = PNG_TEXT_COMPRESSION_NONE;
        texts[1].key = const_cast<char*>("Title");
        texts[1].text = job.Title.data();
        texts[2].compression = PNG_TEXT_COMPRESSION_zTXt;
        texts[2].key = const_cast<char*>("Description");
        texts[2].text = job.Description.data();
        session.Run([&] { png_set_text(png, info, texts, 3); });
    }

    if (job.Chunks.empty()) {
        session.Run([&] { png_write_info(png, info); });
    } else {
        // iCCP must precede PLTE; the other chunks follow it, all before the image data.
        auto writeChunks = [&](bool profile) {
            for (const TPngChunk& chunk : job.Chunks)
                if ((chunk.Type == "iCCP") == profile)
                    png_write_chunk(png, reinterpret_cast<png_const_bytep>(chunk.Type.c_str()), chunk.Data.data(),
                                    chunk.Data.size());
        };
        session.Run([&] {
            png_write_info_before_PLTE(png, info);
            writeChunks(true);
            png_write_info(png, info);
            writeChunks(false);
        });
    }
    png_time now = CurrentLocalTime();
    if (h.Interlace == PNG_INTERLACE_NONE) {
        // Filtered and compressed here, on all processors; libpng writes the chunks as the
        // compressed data comes, so the encoded picture is never held whole.
        TImageDataChunks chunks(session);
        // RowFormatOf carries the byte swapping, channel order and alpha inversion here, so none
        // of libpng's transformations are set on this path.
        CompressPngRows(job.Rows, h.Width, RowFormatOf(job), [&chunks](std::span<const std::uint8_t> bytes) { chunks.Add(bytes); });
        chunks.Finish();
        const std::array<png_byte, 7> time = TimeChunkData(now);
        session.Run([&] {
            // png_write_end is not used on this path, so the time chunk and IEND are written by
            // hand after the last IDAT.
            png_write_chunk(png, reinterpret_cast<png_const_bytep>("tIME"), time.data(), time.size());
            png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
        });
        return;
    }

    session.Run([&] {
        // Interlaced pictures use libpng's own filtering and compression; the swap and the
        // inversion undo the row layout a load produced.
        png_set_compression_level(png, 9);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG);
        if (h.BitDepth == 16) png_set_swap(png);
        if (job.Source == TPngRowSource::BgrToRgb) png_set_bgr(png);
        if (h.ColorType & PNG_COLOR_MASK_ALPHA) png_set_invert_alpha(png);
    });
    png_bytepp rows = const_cast<png_bytepp>(job.Rows.data());
    session.Run([&] {
        png_write_image(png, rows);
        // Set before png_write_end so that the time chunk follows the image data.
        png_set_tIME(png, info, &now);
        png_write_end(png, info);
    });
}

} // namespace

// The old pixels are freed first, so a failure leaves the image with no rows. rowPointers_ point
// into pixelData_, so anything that reallocates pixelData_ must rebuild them.
void TPngImage::AllocatePixels() {
    pixelData_.clear();
    pixelData_.shrink_to_fit();
    rowPointers_.clear();
    rowPointers_.shrink_to_fit();
    if (Width < 0 || Height < 0 || BytesPerPixel < 0) throw EInvalidGraphic("Invalid image size");
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(Width) * static_cast<std::uint64_t>(BytesPerPixel);
    const std::uint64_t height = static_cast<std::uint64_t>(Height);
    // Refuses a product that would not fit in size_t before resize is asked for it.
    if (rowBytes != 0 && height > SIZE_MAX / rowBytes) throw EOutOfMemory();
    try {
        pixelData_.resize(static_cast<std::size_t>(rowBytes * height));
        rowPointers_.resize(static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        pixelData_ = {};
        rowPointers_ = {};
        throw EOutOfMemory();
    }
    // With Width 0, rowBytes is 0 and every row pointer equals pixelData_.data().
    for (std::size_t y = 0; y < rowPointers_.size(); ++y)
        rowPointers_[y] = pixelData_.data() + y * static_cast<std::size_t>(rowBytes);
}

void TPngImage::LoadPngStream(TStream& stream) {
    std::uint8_t signature[kSignatureBytes];
    if (stream.Read(signature, kSignatureBytes) != kSignatureBytes || png_sig_cmp(signature, 0, kSignatureBytes) != 0)
        throw EInvalidGraphic("Is not a valid PNG !");

    // Everything is read into loaded and moved into *this only at the end, so any error leaves
    // this image as it was.
    TPngImage loaded;
    TPngReadSession session(stream, kSignatureBytes);
    session.Io().CaptureChunks(&TPngMetadataReader::Reads);
    png_structp png = session.Png();
    png_infop info = session.Info();
    session.Run([&] {
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kMetadataChunks, kMetadataChunkCount);
        png_read_info(png, info);
    });
    // Read before any transformation is set, because the alpha kind and the size check need the
    // colour type and depth stored in the file.
    const THeader file = ReadHeader(session);
    StoreHeader(file, loaded);
    loaded.Metadata.Alpha = FileAlphaKind(session, file);
    CheckImageDataFits(stream, file);

    session.Run([&] {
        // These give the PngPixelRows layouts: palette and low-depth grey expand to 8 bits, tRNS
        // adds an alpha channel, 16-bit samples are swapped and all alpha is inverted. Interlace
        // handling lets png_read_image return whole rows.
        png_set_invert_alpha(png);
        if (file.ColorType == PNG_COLOR_TYPE_PALETTE && file.BitDepth <= 8) png_set_expand(png);
        if (file.ColorType == PNG_COLOR_TYPE_GRAY && file.BitDepth < 8) png_set_expand(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_expand(png);
        if (file.BitDepth < 8) png_set_packing(png);
        if (file.BitDepth == 16) png_set_swap(png);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
    });
    // Read again after png_read_update_info, so the stored header describes the transformed rows
    // that FindPngRowLayout and SavePngStream later read.
    StoreHeader(ReadHeader(session), loaded);
    std::size_t rowBytes = 0;
    session.Run([&] { rowBytes = png_get_rowbytes(png, info); });
    if (loaded.Width <= 0) throw EInvalidGraphic("Unsupported PNG sample layout");
    // Derived from libpng's row size: 10 pixels of 16-bit RGB give 60 bytes, so 6; a row size that
    // is not a whole multiple of Width is refused.
    loaded.BytesPerPixel = static_cast<std::int32_t>(rowBytes / static_cast<std::size_t>(loaded.Width));
    if (static_cast<std::uint64_t>(loaded.BytesPerPixel) * static_cast<std::uint64_t>(loaded.Width) != rowBytes)
        throw EInvalidGraphic("Unsupported PNG sample layout");

    loaded.AllocatePixels();
    png_bytepp rows = loaded.rowPointers_.data();
    session.Run([&] {
        png_read_image(png, rows);
        png_read_end(png, info);
    });

    // Looked up after png_read_end, so a tIME placed after the image data is also found.
    png_timep time = nullptr;
    session.Run([&] {
        if (!png_get_tIME(png, info, &time)) time = nullptr;
    });
    if (time) loaded.ModifiedTime = TPngDateTime{time->year, time->month, time->day, time->hour, time->minute, time->second};
    CollectMetadata(session, loaded);
    *this = std::move(loaded);
}

void TPngImage::LoadPngFile(const std::string& path) {
    TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
    LoadPngStream(stream);
}

void TPngImage::SavePngStream(TStream& stream) const {
    TSaveJob job;
    job.Header = THeader{static_cast<png_uint_32>(std::max(Width, 0)), static_cast<png_uint_32>(std::max(Height, 0)),
                         BitDepth, ColorType, Interlace, Compression, Filter};
    job.WithTexts = !Author.empty() || !Title.empty() || !Description.empty();
    job.Author = Author;
    job.Title = Title;
    job.Description = Description;
    // Rows are handed over only if each holds a whole file row and the buffer covers all of them.
    // Width 10 with BytesPerPixel 3 holds 30 bytes, fewer than the 60 a 16-bit RGB header needs,
    // so the job gets no rows and WritePng raises.
    const std::uint64_t needed = FileRowBytes(job.Header.Width, ColorType, BitDepth);
    const std::uint64_t held = static_cast<std::uint64_t>(std::max(Width, 0)) * static_cast<std::uint64_t>(std::max(BytesPerPixel, 0));
    const bool rowsFit = held >= needed && rowPointers_.size() == static_cast<std::size_t>(std::max(Height, 0)) &&
                         pixelData_.size() >= held * rowPointers_.size();
    if (rowsFit) job.Rows = rowPointers_;
    WritePng(stream, job);
}

void TPngImage::SavePngFile(const std::string& path) const {
    TFileStream stream(path, fmCreate);
    SavePngStream(stream);
    stream.Flush();
}

// Converts bitmap to 24 bits in place, then stores its rows as 8-bit RGB with the blue and red
// bytes of each pixel swapped. Interlace, Compression, Filter, the texts and the metadata keep
// their previous values.
void TPngImage::AssignBitmap(TBitmap& bitmap) {
    bitmap.SetPixelFormat(pf24bit);
    Width = bitmap.Width();
    Height = bitmap.Height();
    BitDepth = 8;
    ColorType = PNG_COLOR_TYPE_RGB;
    BytesPerPixel = 3;
    AllocatePixels();
    for (int y = 0; y < Height; ++y) {
        const std::uint8_t* src = bitmap.ScanLine(y);
        std::uint8_t* dst = rowPointers_[static_cast<std::size_t>(y)];
        for (int x = 0; x < Width; ++x, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
}

namespace {

// Layout of a picture about to be painted; raises when the pixel memory does not match it.
TPngRowLayout PaintableLayout(const TPngImage& image) {
    // Besides the layout, there must be Height rows and the buffer must cover Width x Height x
    // bytes per pixel, so painting never reads past it.
    const auto layout = FindPngRowLayout(image.ColorType, image.BitDepth, image.BytesPerPixel);
    if (!layout) throw EInvalidGraphic("Unsupported PNG sample layout");
    const std::uint64_t needed = static_cast<std::uint64_t>(image.Width) * static_cast<std::uint64_t>(image.Height) *
                                 static_cast<std::uint64_t>(BytesPerPixelOf(*layout));
    if (image.RowPointers().size() != static_cast<std::size_t>(image.Height) || image.PixelData().size() < needed)
        throw EInvalidGraphic("No image data");
    return *layout;
}

} // namespace

// Grows bitmap to reach right and bottom but never shrinks it. Both sums are checked in 64 bits
// before they are cast back to int for SetSize.
void TPngImage::RenderToBitmap(TBitmap& bitmap, int x, int y) const {
    if (Height < 0) throw EInvalidGraphic("Image too high");
    if (Width < 0) throw EInvalidGraphic("Image too wide");
    const std::int64_t bottom = static_cast<std::int64_t>(y) + Height;
    const std::int64_t right = static_cast<std::int64_t>(x) + Width;
    if (bottom > INT_MAX) throw EInvalidGraphic("Image too high");
    if (right > INT_MAX) throw EInvalidGraphic("Image too wide");
    if (Width == 0 || Height == 0) {
        bitmap.SetPixelFormat(pf24bit);
        return;
    }
    const TPngRowLayout layout = PaintableLayout(*this);
    if (bitmap.Height() < bottom || bitmap.Width() < right)
        bitmap.SetSize(std::max<int>(bitmap.Width(), static_cast<int>(right)),
                       std::max<int>(bitmap.Height(), static_cast<int>(bottom)));
    bitmap.SetPixelFormat(pf24bit);

    // Only the part inside the bitmap is painted (x and y may be negative).
    const int firstRow = std::max(0, -y);
    const int firstCol = std::max(0, -x);
    // With x = -2, Width 5 and a bitmap 10 wide, firstCol is 2 and lastCol is 5, so image columns
    // 2 to 4 land on bitmap columns 0 to 2.
    const int lastCol = static_cast<int>(std::min<std::int64_t>(Width, static_cast<std::int64_t>(bitmap.Width()) - x));
    if (lastCol <= firstCol) return;
    const std::size_t pixelBytes = static_cast<std::size_t>(BytesPerPixel);
    for (int r = firstRow; r < Height && y + r < bitmap.Height(); ++r) {
        const std::uint8_t* src = rowPointers_[static_cast<std::size_t>(r)] + static_cast<std::size_t>(firstCol) * pixelBytes;
        std::uint8_t* dst = bitmap.ScanLine(y + r) + static_cast<std::size_t>(x + firstCol) * 3;
        PaintPngRow(layout, src, dst, lastCol - firstCol);
    }
}

void TPngImage::DrawTo(TCanvas& canvas) const {
    if (Width <= 0 || Height <= 0) return;
    const TPngRowLayout layout = PaintableLayout(*this);
    TBitmap& surface = canvas.Surface();
    const int rows = std::min(Height, surface.Height());
    const int cols = std::min(Width, surface.Width());
    if (rows <= 0 || cols <= 0) return;
    const bool blends = HasAlpha(layout);
    const std::size_t bgrBytes = static_cast<std::size_t>(cols) * 3;
    if (surface.PixelFormat() == pf24bit) {
        for (int r = 0; r < rows; ++r) {
            std::uint8_t* dst = surface.ScanLine(r);
            // With alpha, each row is made white first, so partly transparent pixels blend over
            // white and fully transparent ones stay white; opaque layouts overwrite every byte
            // anyway.
            if (blends) std::memset(dst, 0xFF, bgrBytes);
            PaintPngRow(layout, rowPointers_[static_cast<std::size_t>(r)], dst, cols);
        }
        return;
    }
    // Other pixel formats get each row through a 24-bit buffer and WriteRowBGR.
    std::vector<std::uint8_t> bgr(bgrBytes);
    for (int r = 0; r < rows; ++r) {
        if (blends) std::fill(bgr.begin(), bgr.end(), 0xFF);
        PaintPngRow(layout, rowPointers_[static_cast<std::size_t>(r)], bgr.data(), cols);
        surface.WriteRowBGR(r, 0, cols, bgr.data());
    }
}

bool TPngImage::ExtractPixels(TBitmap& surface) const {
    if (Width <= 0 || Height <= 0) return false;
    const TPngRowLayout layout = PaintableLayout(*this);
    // Pictures without alpha report false and leave surface untouched.
    if (!HasAlpha(layout)) return false;
    surface.Reshape(Width, Height, pf32bit, {});
    for (int r = 0; r < Height; ++r) ExtractPngRow(layout, rowPointers_[static_cast<std::size_t>(r)], surface.ScanLine(r), Width);
    TPictureMetadata& m = surface.Metadata();
    // Rows with an alpha channel are reported as Full even when the metadata says None.
    // ExtractPngRow writes straight alpha, and the result is no palette picture.
    m.Alpha = Metadata.Alpha == TAlphaKind::None ? TAlphaKind::Full : Metadata.Alpha;
    m.AssociatedAlpha = false;
    m.TransparentIndex = -1;
    return true;
}

namespace {

// Whether blue, green and red are equal in every pixel of a 24- or 32-bit bitmap.
bool AllGrey(const TBitmap& bitmap, std::size_t pixelBytes) {
    // Compares bytes 0 to 2 of each pixel, so with 4-byte pixels the alpha byte is ignored.
    const std::size_t n = static_cast<std::size_t>(bitmap.Width()) * pixelBytes;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* p = bitmap.ScanLine(y);
        for (std::size_t i = 0; i < n; i += pixelBytes)
            if (p[i] != p[i + 1] || p[i + 1] != p[i + 2]) return false;
    }
    return true;
}

// The bit depth of a palette bitmap, 0 for every other format.
int IndexedDepth(TPixelFormat format) {
    switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    default: return 0;
    }
}

} // namespace

// Chooses a palette with a transparent entry, 8-bit colour or grey with alpha from a 32-bit
// bitmap, or 8-bit colour or grey after converting the bitmap to 24 bits in place. Grey with alpha
// needs all pixels grey and no profile or a grey one; grey without alpha needs all pixels grey and
// a grey profile.
void SaveBitmapAsPng(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream) {
    TSaveJob job;
    THeader& h = job.Header;
    h = THeader{static_cast<png_uint_32>(bitmap.Width()), static_cast<png_uint_32>(bitmap.Height()), 8,
                PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE};
    const bool profile = !metadata.IccProfile.empty();
    const TProfileSpace space = profile ? ProfileSpace(metadata.IccProfile) : TProfileSpace::Unusable;
    const int indexedDepth = IndexedDepth(bitmap.PixelFormat());
    const std::size_t transparent = static_cast<std::size_t>(metadata.TransparentIndex);
    bool grey = false;
    // The palette must fit the index depth: a 4-bit bitmap with 16 entries qualifies and one with
    // 17 does not. Indexed bitmaps without a usable transparent index take the 24-bit branch.
    if (indexedDepth > 0 && metadata.TransparentIndex >= 0 && transparent < bitmap.Palette().size() &&
        bitmap.Palette().size() <= (std::size_t{1} << indexedDepth)) {
        // A palette with one fully transparent entry, the indices written as they are held.
        h.BitDepth = indexedDepth;
        h.ColorType = PNG_COLOR_TYPE_PALETTE;
        for (const TPaletteEntry& e : bitmap.Palette()) job.Palette.push_back({e.peRed, e.peGreen, e.peBlue});
        // tRNS lists alpha only up to the transparent entry, and PNG treats later entries as
        // opaque; index 2 gives {255, 255, 0}.
        job.PaletteAlpha.assign(transparent + 1, 255);
        job.PaletteAlpha[transparent] = 0;
    } else if (metadata.HasAlpha() && bitmap.PixelFormat() == pf32bit) {
        grey = (!profile || space == TProfileSpace::Gray) && AllGrey(bitmap, 4);
        h.ColorType = grey ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA;
        job.Source = grey ? TPngRowSource::BgraToGreyAlpha : TPngRowSource::BgraToRgba;
    } else {
        bitmap.SetPixelFormat(pf24bit);
        grey = space == TProfileSpace::Gray && AllGrey(bitmap, 3);
        if (grey) h.ColorType = PNG_COLOR_TYPE_GRAY;
        job.Source = grey ? TPngRowSource::BgrToGrey : TPngRowSource::BgrToRgb;
    }
    // PNG allows a grey profile only on grey pictures and an RGB profile only on colour ones.
    const bool profileFits = space == (grey ? TProfileSpace::Gray : TProfileSpace::Rgb);
    if (!profile || profileFits) {
        job.Chunks = PngMetadataChunks(metadata);
    } else {
        ReportWarning("The colour profile does not fit the colours of the PNG output; it is not written.");
        TPictureMetadata withoutProfile = metadata;
        withoutProfile.IccProfile.clear();
        job.Chunks = PngMetadataChunks(withoutProfile);
    }
    // job.Rows is a span over this vector, which must live until WritePng returns; the bitmap's
    // scan lines are written as the bitmap holds them.
    std::vector<std::uint8_t*> rows(static_cast<std::size_t>(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y) rows[static_cast<std::size_t>(y)] = bitmap.ScanLine(y);
    job.Rows = rows;
    WritePng(stream, job);
}

void SaveBitmapAsPng(TBitmap& bitmap, TStream& stream) { SaveBitmapAsPng(bitmap, TPictureMetadata{}, stream); }

void SaveBitmapAsPngFile(TBitmap& bitmap, const std::string& path) {
    TFileStream stream(path, fmCreate);
    SaveBitmapAsPng(bitmap, stream);
    stream.Flush();
}

} // namespace quorvix
