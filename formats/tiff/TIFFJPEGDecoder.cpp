#include "formats/tiff/TIFFJPEGDecoder.h"

#include <cstdio>  // jpeglib.h needs FILE
// (cstdio first)
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "platform/Warnings.h"

namespace quorvix {
namespace {

constexpr const char* SBogusTables = "Bogus JPEG tables field.";
constexpr const char* SImproperSize = "Improper JPEG strip/tile size.";
constexpr const char* SImproperComponents = "Improper JPEG component count.";
constexpr const char* SImproperPrecision = "Improper JPEG data precision.";
constexpr const char* SImproperSampling = "Improper JPEG sampling factors.";
constexpr const char* SFractionalScanline = "Fractional JPEG scanline unsupported.";
constexpr const char* SUnexpectedEnd = "JPEG decompression error. Unexpected end of input.";

// libjpeg's fatal errors jump back to the guarded call that was running (each a plain function
// with trivial locals, so no C++ frame with live objects is skipped); the message code is kept
// and raised afterwards. Warnings and trace messages are dropped.
struct TErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int code;
};

void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TErrorManager*>(cinfo->err);
    err->code = cinfo->err->msg_code;
    std::longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

// A memory source. When libjpeg wants more than the data holds, the user is warned once per
// decoder and an end-of-image marker is supplied so that decompression can finish.
struct TSource {
    jpeg_source_mgr pub;
    const std::uint8_t* data;
    std::size_t size;
    bool* warned;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<TSource*>(cinfo->src);
    src->pub.next_input_byte = src->data;
    src->pub.bytes_in_buffer = src->size;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<TSource*>(cinfo->src);
    if (!*src->warned) {
        *src->warned = true;
        try {
            ReportWarning(SUnexpectedEnd);
        } catch (...) {
        }
    }
    src->pub.next_input_byte = kEndOfImage;
    src->pub.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto* src = reinterpret_cast<TSource*>(cinfo->src);
    if (static_cast<unsigned long>(count) > src->pub.bytes_in_buffer) {
        FillInputBuffer(cinfo);
        return;
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void TermSource(j_decompress_ptr) {}

void InitSourceManager(TSource& src, bool* warned) {
    std::memset(&src, 0, sizeof src);
    src.pub.init_source = InitSource;
    src.pub.fill_input_buffer = FillInputBuffer;
    src.pub.skip_input_data = SkipInputData;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = TermSource;
    src.warned = warned;
}

} // namespace

struct TTIFFJPEGDecoder::TState {
    jpeg_decompress_struct cinfo;
    TErrorManager err;
    TSource strip;
    TSource tables;
    bool created = false;
    bool warned = false;
    std::uint16_t horzSampling = 1;
    std::uint16_t vertSampling = 1;
    std::vector<JSAMPROW> rows;
    std::vector<std::uint8_t> scratch;

    TState() {
        std::memset(&cinfo, 0, sizeof cinfo);
        jpeg_std_error(&err.pub);
        err.pub.error_exit = ErrorExit;
        err.pub.emit_message = EmitMessage;
        err.pub.output_message = OutputMessage;
        err.code = 0;
        cinfo.err = &err.pub;
        InitSourceManager(strip, &warned);
        InitSourceManager(tables, &warned);
    }
    ~TState() { Destroy(); }
    void Destroy() {
        if (created) jpeg_destroy_decompress(&cinfo);
        created = false;
    }
    [[noreturn]] void Fail() const { throw EInvalidGraphic("JPEG error #" + std::to_string(err.code)); }
};

namespace {

// The JPEG colour space of a TIFF's photometric interpretation and the colour space rows are
// delivered in; other schemes are unknown to libjpeg, which then refuses the conversion.
void SetColourSpaces(jpeg_decompress_struct& cinfo, TPixelScheme scheme) {
    switch (scheme) {
    case schYCbCr:
        cinfo.jpeg_color_space = JCS_YCbCr;
        cinfo.out_color_space = JCS_EXT_BGR;
        break;
    case schRGB:
        cinfo.jpeg_color_space = JCS_RGB;
        cinfo.out_color_space = JCS_EXT_BGR;
        break;
    case schGray:
        cinfo.jpeg_color_space = cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case schCMYK:
        cinfo.jpeg_color_space = cinfo.out_color_space = JCS_CMYK;
        break;
    default:
        cinfo.jpeg_color_space = JCS_UNKNOWN;
        cinfo.out_color_space = JCS_EXT_BGR;
        break;
    }
}

// The guarded libjpeg calls: false after a libjpeg error.
bool GuardedCreate(jpeg_decompress_struct& cinfo, TErrorManager& err) {
    if (setjmp(err.jump)) return false;
    jpeg_create_decompress(&cinfo);
    return true;
}

bool GuardedReadHeader(jpeg_decompress_struct& cinfo, TErrorManager& err, bool requireImage, int& result) {
    if (setjmp(err.jump)) return false;
    result = jpeg_read_header(&cinfo, requireImage ? TRUE : FALSE);
    return true;
}

bool GuardedStart(jpeg_decompress_struct& cinfo, TErrorManager& err) {
    if (setjmp(err.jump)) return false;
    jpeg_start_decompress(&cinfo);
    return true;
}

// Reads up to count rows; rowsRead tells how many arrived.
bool GuardedReadRows(jpeg_decompress_struct& cinfo, TErrorManager& err, JSAMPARRAY rows, JDIMENSION count,
                     JDIMENSION& rowsRead) {
    if (setjmp(err.jump)) return false;
    rowsRead = jpeg_read_scanlines(&cinfo, rows, count);
    return true;
}

bool GuardedFinish(jpeg_decompress_struct& cinfo, TErrorManager& err) {
    if (setjmp(err.jump)) return false;
    jpeg_finish_decompress(&cinfo);
    return true;
}

} // namespace

TTIFFJPEGDecoder::TTIFFJPEGDecoder(const TImageProperties& properties)
    : state_(std::make_unique<TState>()), properties_(properties) {}

TTIFFJPEGDecoder::~TTIFFJPEGDecoder() = default;

void TTIFFJPEGDecoder::BeginDecode() {
    TState& s = *state_;
    if (!GuardedCreate(s.cinfo, s.err)) s.Fail();
    s.created = true;
    const TByteArray& sampling = properties_.ChromaSampling;
    s.horzSampling = sampling.size() >= 1 ? sampling[0] : 1;
    s.vertSampling = sampling.size() >= 2 ? sampling[1] : 1;
    const TByteArray& tables = properties_.JPEGTableData;
    if (!tables.empty()) {
        s.tables.data = tables.data();
        s.tables.size = tables.size();
        s.cinfo.src = &s.tables.pub;
        int result = 0;
        if (!GuardedReadHeader(s.cinfo, s.err, false, result)) s.Fail();
        if (result != JPEG_HEADER_TABLES_ONLY) CompressionFailed(SBogusTables);
    }
    s.cinfo.src = &s.strip.pub;
}

void TTIFFJPEGDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target,
                              std::size_t packedSize, std::size_t unpackedSize) {
    TState& s = *state_;
    if (!s.created) return;
    jpeg_decompress_struct& cinfo = s.cinfo;
    const TImageProperties& p = properties_;
    jpeg_abort(reinterpret_cast<j_common_ptr>(&cinfo));
    s.strip.data = source.data();
    s.strip.size = std::min(packedSize, source.size());
    int result = 0;
    if (!GuardedReadHeader(cinfo, s.err, true, result)) s.Fail();

    const std::uint32_t stripRows = p.StripRows.empty() ? 0 : p.StripRows[0];
    const std::int64_t expectedHeight =
        std::min<std::int64_t>(stripRows, std::int64_t{p.ImageHeight} - p.RowIndex);
    if (static_cast<std::int64_t>(cinfo.image_width) != p.ImageWidth ||
        static_cast<std::int64_t>(cinfo.image_height) != expectedHeight)
        CompressionFailed(SImproperSize);
    // One sample a pixel is chunky whatever the layout says.
    const bool chunky = p.PlaneLayout == 1 || p.SampleCount <= 1;
    if (cinfo.num_components != (chunky ? p.SampleCount : 1)) CompressionFailed(SImproperComponents);
    if (cinfo.data_precision != p.SampleBits) CompressionFailed(SImproperPrecision);
    bool samplingOk = true;
    if (chunky) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            const int h = c == 0 ? s.horzSampling : 1, v = c == 0 ? s.vertSampling : 1;
            samplingOk = samplingOk && comp.h_samp_factor == h && comp.v_samp_factor == v;
        }
    } else {
        samplingOk = cinfo.comp_info[0].h_samp_factor == 1 && cinfo.comp_info[0].v_samp_factor == 1;
    }
    if (!samplingOk) CompressionFailed(SImproperSampling);

    if (chunky) {
        // The colour space the TIFF declares: YCbCr and RGB are delivered blue, green, red;
        // grey and CMYK as they are coded.
        SetColourSpaces(cinfo, p.PixelScheme);
    } else {
        // A block of one plane: its samples as they are, one byte each.
        cinfo.jpeg_color_space = JCS_GRAYSCALE;
        cinfo.out_color_space = JCS_GRAYSCALE;
    }
    cinfo.do_fancy_upsampling = fancyUpsampling_ ? TRUE : FALSE;
    if (!GuardedStart(cinfo, s.err)) s.Fail();

    // Whatever happens while reading rows, the decompression is finished; the first failure is
    // the one raised.
    const std::size_t lineBytes = p.LineBytes;
    const std::size_t total = std::min(unpackedSize, target.size());
    bool libraryFailed = false;
    const char* failure = nullptr;
    if (lineBytes == 0 || total % lineBytes != 0) {
        failure = SFractionalScanline;
    } else {
        const std::size_t rowCount = total / lineBytes;
        const std::size_t outputBytes = std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components);
        // Rows go straight into the target when a decoded row fits into LineBytes, else through
        // a scratch row cut to LineBytes.
        const bool direct = outputBytes <= lineBytes;
        const JDIMENSION batch = direct ? std::max<JDIMENSION>(cinfo.rec_outbuf_height, 1) : 1;
        if (!direct) s.scratch.resize(outputBytes);
        s.rows.resize(batch);
        for (std::size_t row = 0; row < rowCount;) {
            const JDIMENSION want = static_cast<JDIMENSION>(std::min<std::size_t>(batch, rowCount - row));
            for (JDIMENSION i = 0; i < want; ++i)
                s.rows[i] = direct ? target.data() + (row + i) * lineBytes : s.scratch.data();
            JDIMENSION got = 0;
            if (!GuardedReadRows(cinfo, s.err, s.rows.data(), want, got)) {
                libraryFailed = true;
                break;
            }
            if (got == 0) break;
            if (!direct) std::memcpy(target.data() + row * lineBytes, s.scratch.data(), lineBytes);
            row += got;
        }
    }
    if (failure) {
        jpeg_abort(reinterpret_cast<j_common_ptr>(&cinfo));
        CompressionFailed(failure);
    }
    if (libraryFailed) {
        const int code = s.err.code;
        jpeg_abort(reinterpret_cast<j_common_ptr>(&cinfo));
        s.err.code = code;
        s.Fail();
    }
    if (cinfo.output_scanline < cinfo.output_height) {
        jpeg_abort(reinterpret_cast<j_common_ptr>(&cinfo));
    } else if (!GuardedFinish(cinfo, s.err)) {
        s.Fail();
    }
}

void TTIFFJPEGDecoder::EndDecode() { state_->Destroy(); }

} // namespace quorvix
