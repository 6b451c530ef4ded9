#include "Jpeg.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <span>

#include <jpeglib.h>
#include <jerror.h>

#include "Canvas.h"
#include "ColorProfile.h"
#include "JpegMarkers.h"
#include "MulDiv.h"
#include "Orientation.h"
#include "ParallelRows.h"
#include "PictureSize.h"
#include "Warnings.h"

namespace quorvix {
namespace {

constexpr const char* kUnusableCmykProfile =
    "The CMYK picture's ICC profile cannot be used; its colours are converted without it.";

constexpr int kQuantizedColors = 236;
constexpr JDIMENSION kRowBatch = 16;
// Decoded rows pass through a band of this many rows when they are turned or converted from
// CMYK: the band stays in cache while its rows are placed into the surface.
constexpr JDIMENSION kBandRows = 32;
constexpr std::size_t kInitialOutputBytes = 64 * 1024;


// count rows of rowBytes each in one buffer, with the row pointers libjpeg takes: rows that must
// be converted between libjpeg's layout and the surface's, or turned, pass through it in batches.
// The buffer starts white, so a row libjpeg did not deliver never shows unset memory.
class RowBatch {
public:
    explicit RowBatch(std::size_t rowBytes, JDIMENSION count = kRowBatch)
        : buffer_(rowBytes * count, 0xFF), rows_(count) {
        for (JDIMENSION i = 0; i < count; ++i) rows_[i] = buffer_.data() + i * rowBytes;
    }
    JSAMPARRAY Rows() { return rows_.data(); }
    JSAMPROW operator[](JDIMENSION i) const { return rows_[i]; }

private:
    std::vector<std::uint8_t> buffer_;
    std::vector<JSAMPROW> rows_;
};

// Bands of rows handed from the thread that decodes them to a second thread that places them,
// so that placing band n overlaps decoding band n + 1: two batches take turns. For a single
// band, or on a single core (WorkerCount() 1), each band is placed at once on the decoding thread.
class BandPipeline {
public:
    using Place = std::function<void(RowBatch& band, JDIMENSION firstRow, JDIMENSION count)>;

    BandPipeline(std::size_t rowBytes, JDIMENSION rows, Place place) : place_(std::move(place)) {
        batches_[0].emplace(rowBytes, kBandRows);
        if (rows <= kBandRows || WorkerCount() == 1) return;
        batches_[1].emplace(rowBytes, kBandRows);
        worker_ = std::jthread([this] { Work(); });
    }
    // Bands still waiting (when decoding failed) are dropped; the worker is joined by its destructor.
    ~BandPipeline() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
    }
    BandPipeline(const BandPipeline&) = delete;
    BandPipeline& operator=(const BandPipeline&) = delete;

    // The batch to decode the next band into, once it is free again.
    RowBatch& Next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_[next_]; });
        return *batches_[next_];
    }
    // Places the batch Next gave, holding rows [firstRow, firstRow + count).
    void Hand(JDIMENSION firstRow, JDIMENSION count) {
        if (!worker_.joinable()) {
            place_(*batches_[0], firstRow, count);
            return;
        }
        const int batch = next_;
        next_ = 1 - next_;
        {
            std::lock_guard lock(mutex_);
            busy_[batch] = true;
            waiting_.push_back({batch, firstRow, count});
        }
        changed_.notify_all();
    }
    // Waits until every band handed is placed; raises what placing raised.
    void Finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_[0] && !busy_[1]; });
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    struct Band {
        int Batch;
        JDIMENSION FirstRow, Count;
    };

    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
            if (closing_) return;
            const Band band = waiting_.front();
            waiting_.pop_front();
            if (!failure_) {
                lock.unlock();
                try {
                    place_(*batches_[band.Batch], band.FirstRow, band.Count);
                } catch (...) {
                    lock.lock();
                    failure_ = std::current_exception();
                    lock.unlock();
                }
                lock.lock();
            }
            busy_[band.Batch] = false;
            changed_.notify_all();
        }
    }

    Place place_;
    std::optional<RowBatch> batches_[2];
    int next_ = 0;  // used by the decoding thread only
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_[2] = {false, false};
    std::deque<Band> waiting_;
    bool closing_ = false;
    std::exception_ptr failure_;
    std::jthread worker_;  // last: joined before the members it uses go
};

// ---- Error handling -------------------------------------------------------------------------
// libjpeg reports fatal errors through error_exit, which must not return. It formats the message
// and jumps back to the function that called libjpeg. Those functions set their own jump target
// and hold no objects with destructors, so the jump skips nothing but libjpeg's own C frames; the
// owning Decompressor/Compressor releases libjpeg's state, and the caller raises the message.

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    std::bitset<512> warned;  // message codes already reported
};

void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (premature end of data, extraneous bytes) are recovered by libjpeg: the picture is
// still decoded, and each kind of warning goes once to whoever listens (Warnings.h); libjpeg
// repeats some for every refill of a source that has ended. Trace messages are dropped. Nothing
// may be thrown back through libjpeg's C frames.
void EmitMessage(j_common_ptr cinfo, int msgLevel) {
    if (msgLevel >= 0) return;
    ++cinfo->err->num_warnings;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    const auto code = static_cast<std::size_t>(cinfo->err->msg_code);
    if (code < err->warned.size()) {
        if (err->warned.test(code)) return;
        err->warned.set(code);
    }
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    try {
        ReportWarning(message);
    } catch (...) {
    }
}

void OutputMessage(j_common_ptr) {}

void InstallErrorManager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    err.message[0] = '\0';
}

// ---- Decoding -------------------------------------------------------------------------------

struct Decompressor {
    jpeg_decompress_struct cinfo;
    ErrorManager err;

    Decompressor() {
        std::memset(&cinfo, 0, sizeof cinfo);  // jpeg_destroy of a never-created struct is a no-op
        InstallErrorManager(err);
        cinfo.err = &err.pub;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    [[noreturn]] void Fail() const { throw EInvalidGraphic(err.message); }
};

// The functions below call libjpeg under a jump target; each returns false after a libjpeg error.

// With saveMarkers, the markers that carry metadata are kept in cinfo.marker_list.
bool OpenSource(Decompressor& d, const std::uint8_t* data, std::size_t size, bool saveMarkers = false) {
    if (setjmp(d.err.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    if (saveMarkers)
        for (const int code : {kMarkerApp1, kMarkerApp2, kMarkerApp13, kMarkerCom}) jpeg_save_markers(&d.cinfo, code, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

bool StartOutput(Decompressor& d) {
    if (setjmp(d.err.jump)) return false;
    jpeg_start_decompress(&d.cinfo);
    return true;
}

bool ReadRows(Decompressor& d, JSAMPARRAY rows, JDIMENSION count) {
    if (setjmp(d.err.jump)) return false;
    for (JDIMENSION done = 0; done < count && d.cinfo.output_scanline < d.cinfo.output_height;) {
        const JDIMENSION n = jpeg_read_scanlines(&d.cinfo, rows + done, count - done);
        if (n == 0) break;  // cannot happen with a memory source; guards against a stall
        done += n;
    }
    return true;
}

// The picture size rule: a header that claims more pixels than the file can code describes (at
// best) the grey padding of a truncated file, and a small hostile file must not make us allocate
// gigabytes for it.
void CheckSurfaceSize(JDIMENSION width, JDIMENSION height, std::size_t fileBytes) {
    if (PictureSizeAllowed(width, height, fileBytes)) return;
    const std::uint64_t pixels = std::uint64_t{width} * height;  // both at most 65500
    if (pixels * kWorkingBytesPerPixel > SurfaceCeiling())
        throw EInvalidGraphic(Format("JPEG image too large (%u x %u pixels)", width, height));
    throw EInvalidGraphic(Format("JPEG image too large for its data (%u x %u pixels)", width, height));
}


// CMYK samples to blue, green, red. Adobe files store the inks inverted (255 = no ink).
void CmykRowToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, JDIMENSION width, bool inverted) {
    const unsigned flip = inverted ? 0 : 255;
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const unsigned k = cmyk[3] ^ flip;
        bgr[0] = static_cast<std::uint8_t>(MulDivHalfUp(cmyk[2] ^ flip, k, 255));
        bgr[1] = static_cast<std::uint8_t>(MulDivHalfUp(cmyk[1] ^ flip, k, 255));
        bgr[2] = static_cast<std::uint8_t>(MulDivHalfUp(cmyk[0] ^ flip, k, 255));
    }
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality, const TPictureMetadata& metadata = {});

// CMYK rows through the picture's own profile. Adobe files store the inks inverted, the profile
// takes 0 as no ink.
void CmykRowToBgr(std::uint8_t* cmyk, std::uint8_t* bgr, JDIMENSION width, bool inverted, const TCmykToSrgb& profile) {
    if (inverted)
        for (std::size_t i = 0; i < std::size_t{width} * 4; ++i) cmyk[i] = static_cast<std::uint8_t>(~cmyk[i]);
    profile.Convert(cmyk, bgr, width);
}

// shift: decoded at 1/2^shift of the stored size by libjpeg's scaled inverse DCT. orientation
// (2-8): the rows are turned upright band by band as they are decoded; 1 keeps them as stored.
std::unique_ptr<TBitmap> DecodeJpeg(std::span<const std::uint8_t> data, TJPEGPixelFormat format,
                                    const TCmykToSrgb* cmykProfile, int shift, int orientation) {
    Decompressor d;
    if (!OpenSource(d, data.data(), data.size())) d.Fail();
    jpeg_decompress_struct& ci = d.cinfo;
    CheckSurfaceSize(ci.image_width, ci.image_height, data.size());

    const bool cmyk = ci.jpeg_color_space == JCS_CMYK || ci.jpeg_color_space == JCS_YCCK;
    const bool quantize = format == jf8Bit;
    if (quantize && cmyk) {
        // libjpeg's quantiser needs three-component output, which it cannot make from CMYK:
        // convert to 24-bit colour first and quantise a lossless-quality re-encoding of that.
        const auto rgb = DecodeJpeg(data, jf24Bit, cmykProfile, shift, 1);
        const auto again = EncodeJpeg(*rgb, 100);
        return DecodeJpeg(again, jf8Bit, nullptr, 0, orientation);
    }
    if (quantize) {
        ci.out_color_space = JCS_RGB;  // grey too, so the two-pass quantiser applies to every file
        ci.quantize_colors = TRUE;
        ci.desired_number_of_colors = kQuantizedColors;
        ci.two_pass_quantize = TRUE;
        ci.dither_mode = JDITHER_FS;
    } else {
        ci.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    }
    ci.scale_num = 1;
    ci.scale_denom = 1u << shift;
    // With two-pass quantisation this runs the first pass and chooses the colour map.
    if (!StartOutput(d)) d.Fail();

    const JDIMENSION width = ci.output_width;
    const JDIMENSION height = ci.output_height;
    const TPixelFormat pixelFormat = quantize ? pf8bit : pf24bit;
    TPalette palette;
    if (quantize) {
        palette.resize(static_cast<std::size_t>(std::clamp(ci.actual_number_of_colors, 0, 256)));
        for (std::size_t i = 0; i < palette.size(); ++i)
            palette[i] = {ci.colormap[0][i], ci.colormap[1][i], ci.colormap[2][i], 0};
    }
    const TTurnPlan plan = TurnPlanOf(orientation);
    const bool turn = orientation >= 2 && orientation <= 8;
    auto bitmap = std::make_unique<TBitmap>();
    if (turn) {
        // Every pixel is written by the bands below.
        bitmap->ReshapeForOverwrite(static_cast<int>(plan.Transposed ? height : width),
                                    static_cast<int>(plan.Transposed ? width : height), pixelFormat, std::move(palette));
    } else {
        bitmap->SetPixelFormat(pixelFormat);
        bitmap->SetSize(static_cast<int>(width), static_cast<int>(height));
        if (quantize) bitmap->SetPalette(std::move(palette));
    }

    if (!cmyk && !turn) {
        // Straight into the surface's rows: BGR triplets or palette indices.
        std::vector<JSAMPROW> rows(height);
        for (JDIMENSION y = 0; y < height; ++y) rows[y] = bitmap->ScanLine(static_cast<int>(y));
        if (!ReadRows(d, rows.data(), height)) d.Fail();
        return bitmap;
    }

    const bool inverted = ci.saw_Adobe_marker;
    const auto convert = [&](std::uint8_t* samples, std::uint8_t* row) {
        if (cmykProfile)
            CmykRowToBgr(samples, row, width, inverted, *cmykProfile);
        else
            CmykRowToBgr(samples, row, width, inverted);
    };
    const std::size_t sampleBytes = std::size_t{width} * (cmyk ? 4 : (quantize ? 1 : 3));
    if (!turn) {
        RowBatch samples(sampleBytes, kBandRows);
        for (JDIMENSION y = 0; y < height; y += kBandRows) {
            const JDIMENSION count = std::min(kBandRows, height - y);
            if (!ReadRows(d, samples.Rows(), count)) d.Fail();
            for (JDIMENSION i = 0; i < count; ++i) convert(samples[i], bitmap->ScanLine(static_cast<int>(y + i)));
        }
        return bitmap;
    }

    // Turned: each band of decoded rows (made BGR first when CMYK) is written into the surface at
    // its upright place, on a second thread while the next band is decoded.
    std::optional<RowBatch> converted;
    if (cmyk) converted.emplace(std::size_t{width} * 3, kBandRows);
    std::vector<const std::uint8_t*> lines(height);  // the lines of the upright picture (WriteTurnedLines)
    const int stored = static_cast<int>(height);
    BandPipeline bands(sampleBytes, height, [&](RowBatch& band, JDIMENSION y, JDIMENSION count) {
        const int first = static_cast<int>(y), last = static_cast<int>(y + count);
        for (JDIMENSION i = 0; i < count; ++i) {
            const std::uint8_t* row = band[i];
            if (converted) convert(band[i], (*converted)[i]), row = (*converted)[i];
            lines[static_cast<std::size_t>(TurnLineOf(plan, first + static_cast<int>(i), stored))] = row;
        }
        const int low = std::min(TurnLineOf(plan, first, stored), TurnLineOf(plan, last - 1, stored));
        WriteTurnedLines(lines, static_cast<int>(width), plan, *bitmap, low, low + (last - first), 0, bitmap->Height());
    });
    for (JDIMENSION y = 0; y < height; y += kBandRows) {
        const JDIMENSION count = std::min(kBandRows, height - y);
        if (!ReadRows(d, bands.Next().Rows(), count)) d.Fail();
        bands.Hand(y, count);
    }
    bands.Finish();
    return bitmap;
}

// ---- Encoding -------------------------------------------------------------------------------

// Destination manager writing into a growing vector. Allocation failures become libjpeg errors
// so that no C++ exception passes through libjpeg's C frames.
struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* out;
};

bool TryResize(std::vector<std::uint8_t>& v, std::size_t size) noexcept {
    try {
        v.resize(size);
        return true;
    } catch (...) {
        return false;
    }
}

VectorDestination& DestinationOf(j_compress_ptr cinfo) { return *reinterpret_cast<VectorDestination*>(cinfo->dest); }

void InitDestination(j_compress_ptr cinfo) {
    VectorDestination& dest = DestinationOf(cinfo);
    if (!TryResize(*dest.out, kInitialOutputBytes)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    dest.pub.next_output_byte = dest.out->data();
    dest.pub.free_in_buffer = dest.out->size();
}

// Called when the whole buffer is full: double it.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    VectorDestination& dest = DestinationOf(cinfo);
    const std::size_t used = dest.out->size();
    if (!TryResize(*dest.out, used * 2)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 2);
    dest.pub.next_output_byte = dest.out->data() + used;
    dest.pub.free_in_buffer = dest.out->size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    VectorDestination& dest = DestinationOf(cinfo);
    dest.out->resize(dest.out->size() - dest.pub.free_in_buffer);  // shrinking never allocates
}

// Destination manager passing the compressed data to a stream in chunks of a fixed buffer, so
// the encoded file is never held whole. A failed stream write is kept and becomes a libjpeg
// error; the caller raises the kept exception once libjpeg has returned.
struct StreamDestination {
    jpeg_destination_mgr pub;
    TStream* stream;
    std::vector<std::uint8_t> buffer;
    std::exception_ptr failure;

    StreamDestination(TStream& target, std::size_t bytes) : stream(&target), buffer(bytes) {
        pub.init_destination = [](j_compress_ptr cinfo) {
            StreamDestination& dest = Of(cinfo);
            dest.pub.next_output_byte = dest.buffer.data();
            dest.pub.free_in_buffer = dest.buffer.size();
        };
        pub.empty_output_buffer = [](j_compress_ptr cinfo) -> boolean {
            StreamDestination& dest = Of(cinfo);
            dest.Pass(cinfo, dest.buffer.size());  // libjpeg calls this with the buffer full
            dest.pub.next_output_byte = dest.buffer.data();
            dest.pub.free_in_buffer = dest.buffer.size();
            return TRUE;
        };
        pub.term_destination = [](j_compress_ptr cinfo) {
            StreamDestination& dest = Of(cinfo);
            dest.Pass(cinfo, dest.buffer.size() - dest.pub.free_in_buffer);
        };
    }

    static StreamDestination& Of(j_compress_ptr cinfo) { return *reinterpret_cast<StreamDestination*>(cinfo->dest); }

    void Pass(j_compress_ptr cinfo, std::size_t bytes) {
        try {
            stream->WriteBuffer(buffer.data(), bytes);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) ERREXIT(cinfo, JERR_FILE_WRITE);  // outside the handler: the jump skips no live exception
    }
};

struct Compressor {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    jpeg_destination_mgr* dest;
    std::exception_ptr* destFailure = nullptr;  // where the destination keeps a failed write

    explicit Compressor(jpeg_destination_mgr& destination) : dest(&destination) {
        std::memset(&cinfo, 0, sizeof cinfo);
        InstallErrorManager(err);
        cinfo.err = &err.pub;
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    [[noreturn]] void Fail() const {
        if (destFailure && *destFailure) std::rethrow_exception(*destFailure);
        throw EInvalidGraphic(err.message);
    }
};

// JFIF density from a resolution: dots per inch or centimetre, or the pixel aspect alone.
struct Density {
    UINT8 Unit = 0;
    UINT16 X = 1;
    UINT16 Y = 1;
};

Density DensityOf(const TResolution& r) {
    auto clamp = [](double v) { return static_cast<UINT16>(std::clamp(v + 0.5, 1.0, 65535.0)); };
    if (!r.Known()) return {};
    const UINT8 unit = r.Unit == TResolutionUnit::Inch ? 1 : r.Unit == TResolutionUnit::Centimetre ? 2 : 0;
    return {unit, clamp(r.X), clamp(r.Y)};
}

// Without metadata this writes exactly what libjpeg's defaults give: JFIF with a 1:1 aspect.
bool StartCompress(Compressor& c, JDIMENSION width, JDIMENSION height, int quality, const Density& density,
                   const std::vector<TJpegMarker>& markers) {
    if (setjmp(c.err.jump)) return false;
    jpeg_create_compress(&c.cinfo);
    c.cinfo.dest = c.dest;
    c.cinfo.image_width = width;
    c.cinfo.image_height = height;
    c.cinfo.input_components = 3;
    c.cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c.cinfo);  // YCbCr, baseline Huffman tables, 4:2:0
    jpeg_set_quality(&c.cinfo, quality, TRUE);
    c.cinfo.density_unit = density.Unit;
    c.cinfo.X_density = density.X;
    c.cinfo.Y_density = density.Y;
    jpeg_start_compress(&c.cinfo, TRUE);
    for (const TJpegMarker& m : markers)
        jpeg_write_marker(&c.cinfo, m.Code, m.Data.data(), static_cast<unsigned int>(m.Data.size()));
    return true;
}

bool WriteRows(Compressor& c, JSAMPARRAY rows, JDIMENSION count) {
    if (setjmp(c.err.jump)) return false;
    for (JDIMENSION done = 0; done < count;) {
        const JDIMENSION n = jpeg_write_scanlines(&c.cinfo, rows + done, count - done);
        if (n == 0) break;  // cannot happen with our destinations; guards against a stall
        done += n;
    }
    return true;
}

bool FinishCompress(Compressor& c) {
    if (setjmp(c.err.jump)) return false;
    jpeg_finish_compress(&c.cinfo);
    return true;
}

// Compresses a picture of width x height BGR pixels; rowsAt(y, count, rows) points rows[0..count)
// at the rows from y, y a multiple of kRowBatch and count at most kRowBatch.
template <class RowsAt>
void Encode(Compressor& c, int width, int height, int quality, const TPictureMetadata& metadata, RowsAt rowsAt) {
    const std::vector<TJpegMarker> markers = MetadataMarkers(metadata);
    const auto w = static_cast<JDIMENSION>(std::max(width, 0));
    const auto h = static_cast<JDIMENSION>(std::max(height, 0));
    if (!StartCompress(c, w, h, quality, DensityOf(metadata.Resolution), markers)) c.Fail();
    std::array<JSAMPROW, kRowBatch> rows{};
    for (JDIMENSION y = 0; y < h; y += kRowBatch) {
        const JDIMENSION count = std::min(kRowBatch, h - y);
        rowsAt(y, count, rows.data());
        if (!WriteRows(c, rows.data(), count)) c.Fail();
    }
    if (!FinishCompress(c)) c.Fail();
}

// libjpeg only reads the input rows, so 24-bit rows are passed as they are; other formats pass
// through a batch buffer as BGR.
void Encode(Compressor& c, const TBitmap& bitmap, int quality, const TPictureMetadata& metadata) {
    const int width = bitmap.Width();
    if (bitmap.PixelFormat() == pf24bit) {
        Encode(c, width, bitmap.Height(), quality, metadata, [&](JDIMENSION y, JDIMENSION count, JSAMPARRAY rows) {
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = const_cast<JSAMPROW>(bitmap.ScanLine(static_cast<int>(y + i)));
        });
        return;
    }
    RowBatch batch(static_cast<std::size_t>(std::max(width, 0)) * 3);
    Encode(c, width, bitmap.Height(), quality, metadata, [&](JDIMENSION y, JDIMENSION count, JSAMPARRAY rows) {
        for (JDIMENSION i = 0; i < count; ++i) {
            bitmap.ReadRowBGR(static_cast<int>(y + i), 0, width, batch[i]);
            rows[i] = batch[i];
        }
    });
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality, const TPictureMetadata& metadata) {
    std::vector<std::uint8_t> out;
    VectorDestination dest{{}, &out};
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    Compressor c(dest.pub);
    Encode(c, bitmap, quality, metadata);
    return out;
}

bool CanLoadJpeg(TStream& stream) {
    const std::int64_t start = stream.Position();
    std::uint8_t signature[3] = {};
    const std::size_t n = stream.Read(signature, sizeof signature);
    stream.SetPosition(start);
    return n == 3 && signature[0] == 0xFF && signature[1] == 0xD8 && signature[2] == 0xFF;
}

} // namespace

void SaveJpegToStream(const TBitmap& bitmap, int quality, const TPictureMetadata& metadata, TStream& stream) {
    StreamDestination dest(stream, kInitialOutputBytes);
    Compressor c(dest.pub);
    c.destFailure = &dest.failure;
    Encode(c, bitmap, std::clamp(quality, 1, 100), metadata);
}

void SaveJpegRowsToStream(const TRowSurface& rows, int quality, const TPictureMetadata& metadata, TStream& stream) {
    if (rows.PixelFormat() != pf24bit) throw EInvalidGraphicOperation("Invalid pixel format");
    StreamDestination dest(stream, kInitialOutputBytes);
    Compressor c(dest.pub);
    c.destFailure = &dest.failure;
    Encode(c, rows.Width(), rows.Height(), std::clamp(quality, 1, 100), metadata,
           [&](JDIMENSION y, JDIMENSION count, JSAMPARRAY batch) {
               for (JDIMENSION i = 0; i < count; ++i)
                   batch[i] = const_cast<JSAMPROW>(rows.Row(static_cast<int>(y + i)).data());
           });
}

// ---- TJPEGImage -----------------------------------------------------------------------------

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

const TGraphicClass& TJPEGImage::StaticClass() {
    static const TGraphicClass cls{"TJPEGImage", &CreateGraphic<TJPEGImage>, nullptr, &CanLoadJpeg};
    return cls;
}

bool TJPEGImage::Empty() const { return data_.empty() && (!bitmap_ || bitmap_->Empty()); }
int TJPEGImage::Width() const { return width_; }
int TJPEGImage::Height() const { return height_; }

void TJPEGImage::SetCompressionQuality(int quality) {
    quality = std::clamp(quality, 1, 100);
    if (quality == quality_) return;
    quality_ = quality;
    // Data compressed from the assigned bitmap is redone at the new quality; loaded data is kept.
    if (bitmapIsSource_) data_.clear();
}

void TJPEGImage::SetPixelFormat(TJPEGPixelFormat format) {
    if (format == pixelFormat_) return;
    // An assigned bitmap is compressed first, so that dropping it loses nothing.
    if (bitmapIsSource_ && bitmap_ && !bitmap_->Empty()) Compress();
    pixelFormat_ = format;
    if (!data_.empty()) {
        bitmap_.reset();
        bitmapIsSource_ = false;
    }
}

void TJPEGImage::Compress() {
    if (!data_.empty() || !bitmap_) return;
    data_ = EncodeJpeg(*bitmap_, quality_, Metadata());
}

const std::vector<std::uint8_t>& TJPEGImage::Data() {
    Compress();
    return data_;
}

const TBitmap& TJPEGImage::Bitmap() {
    Decode();
    return *bitmap_;
}

void TJPEGImage::Decode() const {
    if (bitmap_) return;
    bitmap_ = data_.empty() ? std::make_unique<TBitmap>() : DecodeJpeg(data_, pixelFormat_, cmykProfile_.get(), reduction_, turn_);
}

void TJPEGImage::Clear() {
    data_.clear();
    bitmap_.reset();
    bitmapIsSource_ = false;
    grayscale_ = false;
    width_ = 0;
    height_ = 0;
    reduction_ = 0;
    turn_ = 1;
    cmykProfile_.reset();
    Metadata() = {};
}

void TJPEGImage::ReadHeader() {
    Decompressor d;
    if (!OpenSource(d, data_.data(), data_.size(), true)) d.Fail();
    const jpeg_decompress_struct& ci = d.cinfo;
    CheckSurfaceSize(ci.image_width, ci.image_height, data_.size());
    width_ = static_cast<int>(ci.image_width);
    height_ = static_cast<int>(ci.image_height);
    grayscale_ = ci.jpeg_color_space == JCS_GRAYSCALE;
    ReadMetadata(d.cinfo);
    const int width = width_, height = height_;
    TPictureMetadata& metadata = Metadata();
    reduction_ = ChooseReduction(LoadSizeHint(), {width, height}, metadata.Orientation, kMaxReduction,
                                 [&](int shift) { return TPixelSize{ReducedSide(width, shift), ReducedSide(height, shift)}; });
    // Turning while decoding writes the surface once instead of decoding and then turning a copy.
    const bool turn = LoadSizeHint().Upright && metadata.Orientation >= 2 && metadata.Orientation <= 8;
    turn_ = turn ? metadata.Orientation : 1;
    metadata.RowsTurned = turn;
}

void TJPEGImage::ReadMetadata(const jpeg_decompress_struct& ci) {
    std::vector<TJpegMarkerView> markers;
    for (jpeg_saved_marker_ptr m = ci.marker_list; m; m = m->next)
        markers.push_back({static_cast<std::uint8_t>(m->marker), {m->data, m->data_length}});
    TPictureMetadata& metadata = Metadata();
    const TResolution exifResolution = ReadMarkerMetadata(markers, metadata);

    // JFIF's dots per inch or centimetre come first, then EXIF's; a JFIF aspect other than 1:1
    // is kept when neither gives dots.
    const TResolution jfif{static_cast<double>(ci.X_density), static_cast<double>(ci.Y_density),
                           ci.density_unit == 1   ? TResolutionUnit::Inch
                           : ci.density_unit == 2 ? TResolutionUnit::Centimetre
                                                  : TResolutionUnit::None};
    const bool jfifAspect = ci.saw_JFIF_marker && ci.density_unit == 0 && jfif.Known() && jfif.X != jfif.Y;
    if (ci.saw_JFIF_marker && (ci.density_unit == 1 || ci.density_unit == 2) && jfif.Known())
        metadata.Resolution = jfif;
    else if (exifResolution.Known())
        metadata.Resolution = exifResolution;
    else if (jfifAspect)
        metadata.Resolution = jfif;

    // The profile of a CMYK picture converts its inks to sRGB while decoding; the decoded
    // pixels are sRGB, so the profile does not travel on.
    if ((ci.jpeg_color_space == JCS_CMYK || ci.jpeg_color_space == JCS_YCCK) && !metadata.IccProfile.empty()) {
        cmykProfile_ = TCmykToSrgb::Create(metadata.IccProfile);
        if (!cmykProfile_) ReportWarning(kUnusableCmykProfile);
        metadata.IccProfile.clear();
    }
}

void TJPEGImage::Assign(const TPersistent& source) {
    if (&source == this) return;
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(&source)) {
        // The decoded bitmap is not copied (it is decoded again on demand), unless it is the picture.
        std::unique_ptr<TBitmap> copy;
        if (jpeg->bitmap_ && (jpeg->bitmapIsSource_ || jpeg->data_.empty())) {
            copy = std::make_unique<TBitmap>();
            copy->Assign(*jpeg->bitmap_);
        }
        data_ = jpeg->data_;
        bitmap_ = std::move(copy);
        bitmapIsSource_ = bitmap_ != nullptr;
        quality_ = jpeg->quality_;
        pixelFormat_ = jpeg->pixelFormat_;
        grayscale_ = jpeg->grayscale_;
        width_ = jpeg->width_;
        height_ = jpeg->height_;
        reduction_ = jpeg->reduction_;
        turn_ = jpeg->turn_;
        cmykProfile_ = jpeg->cmykProfile_;
        Metadata() = jpeg->Metadata();
        Changed();
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
        auto copy = std::make_unique<TBitmap>();
        copy->Assign(*bitmap);
        Clear();
        Metadata() = bitmap->Metadata();
        width_ = copy->Width();
        height_ = copy->Height();
        bitmap_ = std::move(copy);
        bitmapIsSource_ = true;
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TJPEGImage::AssignTo(TPersistent& dest) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        Decode();
        bitmap->Assign(*bitmap_);
        return;
    }
    TGraphic::AssignTo(dest);
}

void TJPEGImage::LoadFromStream(TStream& stream) {
    // The JPEG data runs from the stream's position to its end.
    std::vector<std::uint8_t> bytes;
    const std::int64_t left = stream.Size() - stream.Position();
    if (left > 0) bytes.reserve(static_cast<std::size_t>(left));
    std::uint8_t chunk[64 * 1024];
    while (const std::size_t n = stream.Read(chunk, sizeof chunk)) bytes.insert(bytes.end(), chunk, chunk + n);

    Clear();
    data_ = std::move(bytes);
    try {
        ReadHeader();
    } catch (...) {
        Clear();
        throw;
    }
    Changed();
}

void TJPEGImage::SaveToStream(TStream& stream) {
    Compress();
    if (!data_.empty()) stream.WriteBuffer(data_.data(), data_.size());
}

bool TJPEGImage::MovePixelsTo(TBitmap& surface) {
    Decode();
    surface.TakeOver(*bitmap_);
    surface.Metadata() = {};
    Clear();
    Changed();
    return true;
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) {
    Decode();
    StretchCopy(canvas.Surface(), rect, *bitmap_);
}

} // namespace quorvix
