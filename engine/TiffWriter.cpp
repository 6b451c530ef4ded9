#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EncoderPixels.h"
#include "OutputWriters.h"
#include "platform/ExifBlock.h"
#include "platform/ParallelRows.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// libtiff's file operations over the output stream.
tmsize_t StreamRead(thandle_t handle, void* buffer, tmsize_t size) {
    return static_cast<tmsize_t>(static_cast<TStream*>(handle)->Read(buffer, static_cast<std::size_t>(size)));
}
tmsize_t StreamWrite(thandle_t handle, void* buffer, tmsize_t size) {
    try {
        static_cast<TStream*>(handle)->WriteBuffer(buffer, static_cast<std::size_t>(size));
        return size;
    } catch (const std::exception&) {
        return -1;
    }
}
toff_t StreamSeek(thandle_t handle, toff_t offset, int whence) {
    const TSeekOrigin origin = whence == SEEK_SET ? soBeginning : whence == SEEK_CUR ? soCurrent : soEnd;
    try {
        return static_cast<toff_t>(static_cast<TStream*>(handle)->Seek(static_cast<std::int64_t>(offset), origin));
    } catch (const std::exception&) {
        return static_cast<toff_t>(-1);
    }
}
int StreamClose(thandle_t) { return 0; }
toff_t StreamSize(thandle_t handle) { return static_cast<toff_t>(static_cast<TStream*>(handle)->Size()); }
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

// The first error libtiff reports for this file; warnings are dropped (libtiff prints nothing).
int KeepFirstError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
    auto* message = static_cast<std::string*>(userData);
    if (message->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        *message = (module && *module ? std::string(module) + ": " : std::string()) + text;
    }
    return 1;
}
int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct TDeflateFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The descriptive text tags of an EXIF block's first IFD that a TIFF's own IFD holds.
constexpr std::uint16_t kMainIfdTextTags[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_DATETIME,
                                              TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT};

// The text of an ASCII entry, up to its first NUL.
std::string EntryText(const TExifEntry& e) {
    const auto end = std::find(e.Value.begin(), e.Value.end(), std::uint8_t{0});
    return std::string(e.Value.begin(), end);
}

// Sets one entry as the field libtiff knows for its tag, in the field's own storage; false when
// libtiff has no such field or the entry does not fit it. Pointers to IFDs and offsets within the
// block lead nowhere in the output and are never set.
bool SetKnownField(TIFF* tif, const TExifTree& exif, const TExifEntry& e) {
    constexpr std::uint16_t kTypeIfd = 13;
    if (e.Child || e.Type == kTypeIfd || e.Count == 0) return false;
    const TIFFField* field = TIFFFindField(tif, e.Tag, TIFF_ANY);
    if (!field) return false;
    const TIFFDataType type = TIFFFieldDataType(field);
    if (type == TIFF_ASCII) return e.Type == 2 && TIFFSetField(tif, e.Tag, EntryText(e).c_str()) == 1;
    if (e.Type == 2 || type == TIFF_IFD || type == TIFF_IFD8) return false;
    const bool floating = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
    const bool isSigned = type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SLONG8;
    const int storage = TIFFFieldSetGetSize(field);
    const bool passCount = TIFFFieldPassCount(field) != 0;
    const int readCount = TIFFFieldReadCount(field);
    if (!passCount && (readCount > 1 ? e.Count != static_cast<std::uint32_t>(readCount) : e.Count != 1)) return false;

    std::vector<std::uint8_t> values(static_cast<std::size_t>(storage) * e.Count);
    for (std::uint32_t i = 0; i < e.Count; ++i) {
        const double v = exif.Number(e, i);
        std::uint8_t* out = values.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(storage);
        auto store = [&](auto value) { std::memcpy(out, &value, sizeof value); };
        if (floating && storage == 4) store(static_cast<float>(v));
        else if (floating && storage == 8) store(v);
        else if (storage == 1) isSigned ? store(static_cast<std::int8_t>(v)) : store(static_cast<std::uint8_t>(v));
        else if (storage == 2) isSigned ? store(static_cast<std::int16_t>(v)) : store(static_cast<std::uint16_t>(v));
        else if (storage == 4) isSigned ? store(static_cast<std::int32_t>(v)) : store(static_cast<std::uint32_t>(v));
        else if (storage == 8) isSigned ? store(static_cast<std::int64_t>(v)) : store(static_cast<std::uint64_t>(v));
        else return false;
    }
    if (passCount) {
        return TIFFFieldSetGetCountSize(field) == 4 ? TIFFSetField(tif, e.Tag, e.Count, values.data()) == 1
                                                   : TIFFSetField(tif, e.Tag, static_cast<int>(e.Count), values.data()) == 1;
    }
    if (e.Count > 1) return TIFFSetField(tif, e.Tag, values.data()) == 1;
    // One value goes by value, as C passes it to a variadic call.
    const double v = exif.Number(e, 0);
    if (floating) return TIFFSetField(tif, e.Tag, v) == 1;
    if (storage <= 2) return TIFFSetField(tif, e.Tag, static_cast<int>(v)) == 1;
    if (storage == 4) return TIFFSetField(tif, e.Tag, static_cast<std::uint32_t>(v)) == 1;
    return TIFFSetField(tif, e.Tag, static_cast<std::uint64_t>(v)) == 1;
}

// The layout of a strip's uncompressed rows: Samples is the pixel's sample count for the
// horizontal predictor, 0 for rows stored without it.
struct TStripShape {
    std::size_t RowBytes;
    std::uint32_t Rows;
    unsigned Samples;
};

// Deflate compressors handed to the threads that compress strips, each kept for the next group.
class TCompressorPool {
public:
    // A compressor held for the life of one band of strips.
    class TLease {
    public:
        explicit TLease(TCompressorPool& pool) : pool_(pool), compressor_(pool.Take()) {}
        ~TLease() { pool_.Give(std::move(compressor_)); }
        TLease(const TLease&) = delete;
        TLease& operator=(const TLease&) = delete;

        // One zlib stream holding data, as the deflate compression tag asks of each strip.
        std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data) {
            std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor_.get(), data.size()));
            const std::size_t size =
                libdeflate_zlib_compress(compressor_.get(), data.data(), data.size(), out.data(), out.size());
            if (size == 0) throw EWriteError("TIFF writing failed: a strip could not be compressed");
            out.resize(size);
            return out;
        }

    private:
        TCompressorPool& pool_;
        std::unique_ptr<libdeflate_compressor, TDeflateFree> compressor_;
    };

private:
    // The compression level libtiff's deflate codec uses by default.
    static constexpr int kLevel = 6;

    std::unique_ptr<libdeflate_compressor, TDeflateFree> Take() {
        {
            const std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                auto compressor = std::move(free_.back());
                free_.pop_back();
                return compressor;
            }
        }
        std::unique_ptr<libdeflate_compressor, TDeflateFree> compressor(libdeflate_alloc_compressor(kLevel));
        if (!compressor) throw EOutOfMemory();
        return compressor;
    }
    void Give(std::unique_ptr<libdeflate_compressor, TDeflateFree> compressor) {
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(compressor));
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<libdeflate_compressor, TDeflateFree>> free_;
};

// How the bitmap's rows are stored.
enum class TLayout { Bilevel, Palette, Rgb, Rgba };

class TiffEncoder {
public:
    TiffEncoder(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream, bool bigTiff)
        : bitmap_(bitmap), metadata_(metadata) {
        std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                                &TIFFOpenOptionsFree);
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &KeepFirstError, &error_);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &IgnoreWarning, nullptr);
        // Classic TIFF up to 4 GB, BigTIFF beyond (or when asked for).
        const std::uint64_t bytes = static_cast<std::uint64_t>(bitmap.Height()) * bitmap.RowDataBytes();
        const char* mode = bigTiff || bytes > 0xF0000000ull ? "w8" : "w";
        tif_.reset(TIFFClientOpenExt("output", mode, &stream, &StreamRead, &StreamWrite, &StreamSeek, &StreamClose,
                                     &StreamSize, &NoMap, &NoUnmap, options.get()));
        if (!tif_) Fail();
    }

    void Write() {
        const TLayout layout = ChooseLayout();
        // The converter has dropped a block it cannot read (with its warning); one that comes here
        // unreadable all the same is left out, and the picture is written without it.
        const std::optional<TExifTree> exif = ReadExifTree(metadata_.Exif);
        // The EXIF and GPS IFDs go first, so that the picture's IFD can point to them when written.
        const std::optional<toff_t> exifOffset = WriteSubIfd(exif, TIFFTAG_EXIFIFD, &TIFFCreateEXIFDirectory);
        const std::optional<toff_t> gpsOffset = WriteSubIfd(exif, TIFFTAG_GPSIFD, &TIFFCreateGPSDirectory);
        WriteTags(layout);
        if (exif) WriteMainIfdText(*exif);
        if (exifOffset) Set(TIFFSetField(tif_.get(), TIFFTAG_EXIFIFD, static_cast<std::uint64_t>(*exifOffset)));
        if (gpsOffset) Set(TIFFSetField(tif_.get(), TIFFTAG_GPSIFD, static_cast<std::uint64_t>(*gpsOffset)));
        WriteRows(layout);
        if (!TIFFWriteDirectory(tif_.get())) Fail();
        TIFF* tif = tif_.release();
        TIFFClose(tif);
        if (!error_.empty()) Fail();
    }

private:
    [[noreturn]] void Fail() {
        throw EWriteError("TIFF writing failed" + (error_.empty() ? std::string() : ": " + error_));
    }
    void Set(bool done) {
        if (!done) Fail();
    }

    // The known fields of the sub-IFD that the block's first IFD points to with pointerTag, as a
    // custom directory of the file made by create; its offset, or nothing when the block has no
    // such IFD or libtiff knows none of its fields.
    std::optional<toff_t> WriteSubIfd(const std::optional<TExifTree>& exif, std::uint16_t pointerTag,
                                      int (*create)(TIFF*)) {
        const TExifEntry* pointer = exif ? exif->Ifd0.Find(pointerTag) : nullptr;
        if (!pointer || !pointer->Child) return std::nullopt;
        TIFF* tif = tif_.get();
        if (create(tif) != 0) Fail();
        int fields = 0;
        for (const TExifEntry& e : pointer->Child->Entries)
            if (SetKnownField(tif, *exif, e)) ++fields;
        toff_t offset = 0;
        if (fields > 0 && !TIFFWriteCustomDirectory(tif, &offset)) Fail();
        // Back to a new directory for the picture itself.
        TIFFFreeDirectory(tif);
        if (TIFFCreateDirectory(tif) != 0) Fail();
        if (fields == 0) return std::nullopt;
        return offset;
    }

    // The descriptive texts of the EXIF block's first IFD, which TIFF keeps in its own IFD.
    void WriteMainIfdText(const TExifTree& exif) {
        for (const TExifEntry& e : exif.Ifd0.Entries)
            if (e.Type == 2 && std::find(std::begin(kMainIfdTextTags), std::end(kMainIfdTextTags), e.Tag) != std::end(kMainIfdTextTags))
                SetKnownField(tif_.get(), exif, e);
    }

    TLayout ChooseLayout() const {
        if (CarriesAlpha(bitmap_, metadata_)) return TLayout::Rgba;
        switch (bitmap_.PixelFormat()) {
        case pf1bit: return IsBlackWhite() ? TLayout::Bilevel : TLayout::Palette;
        case pf4bit:
        case pf8bit: return TLayout::Palette;
        default: return TLayout::Rgb;
        }
    }

    // A two-entry palette of black and white, in either order.
    bool IsBlackWhite() const {
        const TPalette& p = bitmap_.Palette();
        if (p.size() < 2) return false;
        auto grey = [](const TPaletteEntry& e, std::uint8_t v) { return e.peRed == v && e.peGreen == v && e.peBlue == v; };
        return (grey(p[0], 0) && grey(p[1], 255)) || (grey(p[0], 255) && grey(p[1], 0));
    }

    void WriteTags(TLayout layout) {
        TIFF* tif = tif_.get();
        const auto width = static_cast<std::uint32_t>(bitmap_.Width());
        const auto height = static_cast<std::uint32_t>(bitmap_.Height());
        Set(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width));
        Set(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height));
        Set(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG));
        Set(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE));
        // Rows are stored as they stand; when the converter did not turn them, the tag says how.
        const int orientation = metadata_.Orientation >= 1 && metadata_.Orientation <= 8 ? metadata_.Orientation : 1;
        Set(TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation));
        switch (layout) {
        case TLayout::Bilevel: {
            Set(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1));
            Set(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1));
            const bool zeroIsBlack = bitmap_.Palette()[0].peRed == 0;
            Set(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, zeroIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE));
            break;
        }
        case TLayout::Palette: {
            const int bits = BitsPerPixel(bitmap_.PixelFormat());
            Set(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits));
            Set(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1));
            Set(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE));
            // The colour map has 2^bits entries of 16 bits; entries the palette lacks are black.
            const std::size_t entries = std::size_t{1} << bits;
            std::vector<std::uint16_t> red(entries), green(entries), blue(entries);
            const TPalette& palette = bitmap_.Palette();
            for (std::size_t i = 0; i < std::min(entries, palette.size()); ++i) {
                red[i] = static_cast<std::uint16_t>(palette[i].peRed * 257);
                green[i] = static_cast<std::uint16_t>(palette[i].peGreen * 257);
                blue[i] = static_cast<std::uint16_t>(palette[i].peBlue * 257);
            }
            Set(TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data()));
            break;
        }
        case TLayout::Rgb:
        case TLayout::Rgba: {
            const bool alpha = layout == TLayout::Rgba;
            Set(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8));
            Set(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, alpha ? 4 : 3));
            Set(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB));
            Set(TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL));
            if (alpha) {
                const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
                Set(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra));
            }
            break;
        }
        }
        // Strips of about 256 KB: few enough for speed, small enough to stream.
        const std::size_t rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(tif));
        const auto rows = static_cast<std::uint32_t>(std::clamp<std::size_t>((256 * 1024) / std::max<std::size_t>(rowBytes, 1), 1, height));
        Set(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows));
        rowsPerStrip_ = rows;
        Set(TIFFSetField(tif, TIFFTAG_SOFTWARE, "Quorvix"));

        if (metadata_.Resolution.Known()) {
            const TResolution& r = metadata_.Resolution;
            Set(TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(r.X)));
            Set(TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(r.Y)));
            const int unit = r.Unit == TResolutionUnit::Inch ? RESUNIT_INCH
                             : r.Unit == TResolutionUnit::Centimetre ? RESUNIT_CENTIMETER
                                                                      : RESUNIT_NONE;
            Set(TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit));
        }
        if (!metadata_.IccProfile.empty())
            Set(TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata_.IccProfile.size()),
                             metadata_.IccProfile.data()));
        if (!metadata_.Xmp.empty())
            Set(TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(metadata_.Xmp.size()),
                             metadata_.Xmp.data()));
    }

    // Strips are filled, differenced and compressed a group at a time on every core, then
    // written in order as raw strips; libtiff's own codec would do all of it on one thread.
    void WriteRows(TLayout layout) {
        TIFF* tif = tif_.get();
        const TStripShape shape{static_cast<std::size_t>(TIFFScanlineSize64(tif)), rowsPerStrip_,
                                layout == TLayout::Rgb ? 3u : layout == TLayout::Rgba ? 4u : 0u};
        const auto height = static_cast<std::uint32_t>(bitmap_.Height());
        const std::uint32_t strips = TIFFNumberOfStrips(tif);
        const auto group = static_cast<std::uint32_t>(4 * WorkerCount());
        std::vector<std::vector<std::uint8_t>> compressed(group);
        TCompressorPool compressors;
        for (std::uint32_t first = 0; first < strips; first += group) {
            const std::uint32_t count = std::min(group, strips - first);
            ParallelRows(static_cast<int>(count), [&](int begin, int end) {
                TCompressorPool::TLease compressor(compressors);
                std::vector<std::uint8_t> raw, row;
                for (int i = begin; i < end; ++i) {
                    const std::uint32_t y0 = (first + static_cast<std::uint32_t>(i)) * shape.Rows;
                    FillStrip(layout, shape, y0, std::min(y0 + shape.Rows, height), raw, row);
                    compressed[static_cast<std::size_t>(i)] = compressor.Compress(raw);
                }
            }, 1);
            for (std::uint32_t i = 0; i < count; ++i) {
                std::vector<std::uint8_t>& data = compressed[i];
                if (TIFFWriteRawStrip(tif, first + i, data.data(), static_cast<tmsize_t>(data.size())) < 0) Fail();
                std::vector<std::uint8_t>().swap(data);
            }
        }
    }

    // Rows y0..y1-1 as the strip stores them; colour samples with the horizontal predictor applied.
    void FillStrip(TLayout layout, const TStripShape& shape, std::uint32_t y0, std::uint32_t y1,
                   std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& row) const {
        raw.resize((y1 - y0) * shape.RowBytes);
        row.resize(std::max(shape.RowBytes, bitmap_.RowDataBytes()));
        std::uint8_t* out = raw.data();
        for (std::uint32_t y = y0; y < y1; ++y, out += shape.RowBytes) {
            if (shape.Samples == 0) {
                // Indexed rows are stored as they are: most significant bits first, as TIFF has them.
                std::copy_n(bitmap_.ScanLine(static_cast<int>(y)), shape.RowBytes, out);
                continue;
            }
            ReadRowRgb(bitmap_, metadata_, static_cast<int>(y), layout == TLayout::Rgba, row);
            // Each sample less the same sample of the pixel to its left, modulo 256.
            const std::size_t n = shape.RowBytes, k = shape.Samples;
            std::copy_n(row.data(), std::min(k, n), out);
            for (std::size_t i = k; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - k]);
        }
    }

    TBitmap& bitmap_;
    const TPictureMetadata& metadata_;
    std::string error_;
    std::unique_ptr<TIFF, TiffClose> tif_;
    std::uint32_t rowsPerStrip_ = 1;
};

} // namespace

void WriteTiffFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream) {
    CheckEncodableSize(bitmap, "TIFF", 0x7FFFFFFF, 0x7FFFFFFF);
    TiffEncoder(bitmap, metadata, stream, false).Write();
}

void WriteBigTiffFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream) {
    CheckEncodableSize(bitmap, "TIFF", 0x7FFFFFFF, 0x7FFFFFFF);
    TiffEncoder(bitmap, metadata, stream, true).Write();
}

} // namespace quorvix
