#include "formats/Jpeg2000Graphic.h"

#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/ColorManager.h"
#include "formats/GraphicStrings.h"
#include "formats/LibraryReaderSupport.h"
#include "formats/ReaderHelpers.h"
#include "platform/ByteOrder.h"

namespace quorvix {
namespace {

constexpr const char* kLabel = "JPEG 2000";
constexpr std::array<std::uint8_t, 12> kJp2Signature{0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::array<std::uint8_t, 4> kCodestreamStart{0xFF, 0x4F, 0xFF, 0x51};
constexpr std::size_t kStreamChunk = 1 << 16;
// The least a tile takes in a codestream: one tile-part header (SOT marker segment and SOD).
constexpr std::size_t kLeastTilePart = 14;
// The most resolution levels a reduced decode drops (1/32 of the size).
constexpr int kMaxReduction = 5;

struct CodecFree {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamFree {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageFree {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using ImagePtr = std::unique_ptr<opj_image_t, ImageFree>;

// The file in memory as an OpenJPEG input stream.
struct MemoryInput {
    std::span<const std::uint8_t> File;
    std::size_t At = 0;

    static OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T count, void* user) {
        auto& in = *static_cast<MemoryInput*>(user);
        const std::size_t n = std::min<std::size_t>(count, in.File.size() - in.At);
        if (n == 0) return static_cast<OPJ_SIZE_T>(-1);
        std::memcpy(buffer, in.File.data() + in.At, n);
        in.At += n;
        return n;
    }
    static OPJ_OFF_T Skip(OPJ_OFF_T count, void* user) {
        auto& in = *static_cast<MemoryInput*>(user);
        const auto left = static_cast<OPJ_OFF_T>(in.File.size() - in.At);
        const OPJ_OFF_T n = std::clamp<OPJ_OFF_T>(count, -static_cast<OPJ_OFF_T>(in.At), left);
        in.At = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(in.At) + n);
        return n;
    }
    static OPJ_BOOL Seek(OPJ_OFF_T position, void* user) {
        auto& in = *static_cast<MemoryInput*>(user);
        if (position < 0 || static_cast<std::uint64_t>(position) > in.File.size()) return OPJ_FALSE;
        in.At = static_cast<std::size_t>(position);
        return OPJ_TRUE;
    }
};

[[noreturn]] void Invalid() { LoadFailedFmt(SInvalidImage, {kLabel}); }

// The codestream of a file: all of a bare codestream; in a JP2/JPX file, from the payload of
// the first contiguous codestream box to the end of the file, since OpenJPEG reads on past the
// box's end when the box says it is shorter than the codestream.
std::span<std::uint8_t> CodestreamOf(std::span<std::uint8_t> file, bool bare) {
    if (bare) return file;
    for (std::size_t at = 0; at + 8 <= file.size();) {
        std::uint64_t length = GetU32BE(file, at);
        std::size_t header = 8;
        if (length == 1) {
            if (at + 16 > file.size()) break;
            length = GetU64BE(file, at + 8);
            header = 16;
        } else if (length == 0) {
            length = file.size() - at;
        }
        if (length < header) break;
        const std::uint64_t end = std::min<std::uint64_t>(at + length, file.size());
        if (std::memcmp(file.data() + at + 4, "jp2c", 4) == 0) return file.subspan(at + header);
        at = static_cast<std::size_t>(end);
    }
    return {};
}

// What OpenJPEG would size by the codestream's word alone, checked first: the picture's size
// (the size policy), its component count (1 to 4), and a tile count the codestream can hold.
// Tile-part lengths that reach past the end of the codestream are shortened to its end, so
// that the file reads as cut short instead of OpenJPEG taking memory for data that is not there.
void CheckCodestream(std::span<std::uint8_t> codestream, std::uint64_t fileBytes) {
    constexpr std::size_t kSizStart = 4, kSizLength = 38;  // after SOC and the SIZ marker
    if (codestream.size() < kSizStart + kSizLength ||
        !std::equal(kCodestreamStart.begin(), kCodestreamStart.end(), codestream.begin()))
        Invalid();
    const auto siz = codestream.subspan(kSizStart);
    const std::uint64_t width = GetU32BE(siz, 4), height = GetU32BE(siz, 8);
    const std::uint64_t left = GetU32BE(siz, 12), top = GetU32BE(siz, 16);
    const std::uint64_t tileWidth = GetU32BE(siz, 20), tileHeight = GetU32BE(siz, 24);
    const std::uint64_t tileLeft = GetU32BE(siz, 28), tileTop = GetU32BE(siz, 32);
    if (width <= left || height <= top || tileWidth == 0 || tileHeight == 0 || tileLeft > left || tileTop > top)
        Invalid();
    RequireAllowedSize(width - left, height - top, fileBytes, kLabel);
    const unsigned components = GetU16BE(siz, 36);
    if (components < 1 || components > 4) LoadFailedFmt(SInvalidColorFormat, {kLabel});
    const std::uint64_t tiles = ((width - tileLeft + tileWidth - 1) / tileWidth) *
                                ((height - tileTop + tileHeight - 1) / tileHeight);
    if (tiles > std::max<std::uint64_t>(1, codestream.size() / kLeastTilePart)) Invalid();

    // Every start-of-tile-part marker segment, wherever it stands: OpenJPEG steps over a marker
    // it does not know by searching for the next one it knows, so a walk by segment lengths could
    // miss a tile-part that OpenJPEG then reads. Coded data never holds 0xFF90 (bit stuffing
    // keeps the byte after 0xFF below 0x90), so a match is a marker or lies in a segment's text.
    constexpr std::size_t kSotBytes = 12;  // SOT, Lsot, Isot, Psot, TPsot, TNsot
    for (std::size_t at = 2; at + kSotBytes <= codestream.size(); ++at) {
        if (codestream[at] != 0xFF || codestream[at + 1] != 0x90 || GetU16BE(codestream, at + 2) != kSotBytes - 2)
            continue;
        const std::uint64_t partLength = GetU32BE(codestream, at + 6);  // 0: to the end
        const std::size_t rest = codestream.size() - at;
        if (partLength > rest)
            SetU32BE(codestream, at + 6, static_cast<std::uint32_t>(std::min<std::size_t>(rest, UINT32_MAX)));  // Psot
    }
}

// OpenJPEG's messages are not for the console; failures are reported by the reader.
void Silent(const char*, void*) {}

// Side of the first component at full resolution and at resolution reduced by shift levels, as
// OpenJPEG sizes it: the picture area's ends on the component's grid, divided by 2^shift rounding up.
int ComponentSide(OPJ_UINT32 start, OPJ_UINT32 end, OPJ_UINT32 step, int shift) {
    auto ceilDiv = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
    const std::uint64_t scale = std::uint64_t{1} << shift;
    return static_cast<int>(ceilDiv(ceilDiv(end, step), scale) - ceilDiv(ceilDiv(start, step), scale));
}

// Reads the header (the picture's size is put to the size policy before any pixel memory is
// taken) and decodes the whole picture, at a reduced resolution when the hint allows it (full
// is then the picture's stored size). Null when OpenJPEG fails; strict refuses data cut short.
ImagePtr Decode(std::span<const std::uint8_t> file, OPJ_CODEC_FORMAT format, bool strict, const TLoadSizeHint& hint,
                TPixelSize& full) {
    MemoryInput input{file};
    const std::unique_ptr<opj_stream_t, StreamFree> stream(opj_stream_create(kStreamChunk, OPJ_TRUE));
    const std::unique_ptr<opj_codec_t, CodecFree> codec(opj_create_decompress(format));
    if (!stream || !codec) return nullptr;
    opj_stream_set_read_function(stream.get(), &MemoryInput::Read);
    opj_stream_set_skip_function(stream.get(), &MemoryInput::Skip);
    opj_stream_set_seek_function(stream.get(), &MemoryInput::Seek);
    opj_stream_set_user_data(stream.get(), &input, nullptr);
    opj_stream_set_user_data_length(stream.get(), file.size());
    opj_set_info_handler(codec.get(), Silent, nullptr);
    opj_set_warning_handler(codec.get(), Silent, nullptr);
    opj_set_error_handler(codec.get(), Silent, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters) || !opj_decoder_set_strict_mode(codec.get(), strict))
        return nullptr;
    if (opj_has_thread_support()) opj_codec_set_threads(codec.get(), 2);

    opj_image_t* raw = nullptr;
    const bool header = opj_read_header(stream.get(), codec.get(), &raw);
    ImagePtr image(raw);
    if (!header || !image || image->x1 <= image->x0 || image->y1 <= image->y0) return nullptr;
    RequireAllowedSize(image->x1 - image->x0, image->y1 - image->y0, file.size(), kLabel);
    if (image->numcomps < 1 || image->numcomps > 4) LoadFailedFmt(SInvalidColorFormat, {kLabel});
    const opj_image_comp_t& first = image->comps[0];
    if (first.dx == 0 || first.dy == 0) return nullptr;
    auto sizeAt = [&](int shift) {
        return TPixelSize{ComponentSide(image->x0, image->x1, first.dx, shift),
                          ComponentSide(image->y0, image->y1, first.dy, shift)};
    };
    full = sizeAt(0);
    // OpenJPEG refuses more levels than the codestream has; fewer still cover the target.
    for (int shift = ChooseReduction(hint, full, 1, kMaxReduction, sizeAt); shift > 0; --shift)
        if (opj_set_decoded_resolution_factor(codec.get(), static_cast<OPJ_UINT32>(shift))) break;
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return nullptr;
    return image;
}

// One component brought to the picture's grid: for each output column and row, the index of
// the component's sample that covers it (subsampled components repeat their samples), and its
// samples scaled to 8 bits.
class ComponentReader {
public:
    ComponentReader(const opj_image_comp_t& c, const opj_image_comp_t& first, std::size_t width, std::size_t height)
        : data_(c.data), width_(c.w) {
        columns_.resize(width);
        rows_.resize(height);
        auto place = [](std::uint64_t at, std::uint64_t firstStep, std::uint64_t firstOrigin, std::uint64_t step,
                        std::uint64_t origin, std::uint64_t count) {
            const std::uint64_t grid = (firstOrigin + at) * firstStep;
            const std::uint64_t sample = grid / step;
            return static_cast<std::uint32_t>(std::min(sample > origin ? sample - origin : 0, count - 1));
        };
        for (std::size_t x = 0; x < width; ++x) columns_[x] = place(x, first.dx, first.x0, c.dx, c.x0, c.w);
        for (std::size_t y = 0; y < height; ++y) rows_[y] = place(y, first.dy, first.y0, c.dy, c.y0, c.h);
        offset_ = c.sgnd ? std::int64_t{1} << (c.prec - 1) : 0;
        max_ = (std::int64_t{1} << c.prec) - 1;
    }

    // Sample of column x in the row set by Row(y), 0 to 255.
    void Row(std::size_t y) { row_ = data_ + std::size_t{rows_[y]} * width_; }
    std::uint8_t operator[](std::size_t x) const {
        const std::int64_t v = std::clamp<std::int64_t>(row_[columns_[x]] + offset_, 0, max_);
        return static_cast<std::uint8_t>(max_ == 255 ? v : (v * 255 + max_ / 2) / max_);
    }

private:
    const OPJ_INT32* data_;
    const OPJ_INT32* row_ = nullptr;
    std::size_t width_;
    std::vector<std::uint32_t> columns_, rows_;
    std::int64_t offset_ = 0, max_ = 255;
};

std::uint8_t Clamp255(double v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

} // namespace

const TGraphicClass& TJpeg2000Graphic::StaticClass() {
    static const TGraphicClass graphicClass{"TJpeg2000Graphic", &CreateGraphic<TJpeg2000Graphic>,
                                            &TRoridedUvGraphic::StaticClass(), &TJpeg2000Graphic::CanLoadStream};
    return graphicClass;
}

bool TJpeg2000Graphic::CanLoadStream(TStream& stream) {
    std::array<std::uint8_t, kJp2Signature.size()> header;
    if (!PeekHeader(stream, header, header.size())) return false;
    return std::equal(kJp2Signature.begin(), kJp2Signature.end(), header.begin()) ||
           std::equal(kCodestreamStart.begin(), kCodestreamStart.end(), header.begin());
}

void TJpeg2000Graphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    Metadata() = {};
    stored_ = {};
    std::vector<std::uint8_t> file = ReadToEnd(stream, kLabel);
    const bool codestream = file.size() >= 4 && std::equal(kCodestreamStart.begin(), kCodestreamStart.end(), file.begin());
    const OPJ_CODEC_FORMAT format = codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2;
    CheckCodestream(CodestreamOf(file, codestream), file.size());
    const TLoadSizeHint& hint = LoadSizeHint();
    ImagePtr image = Decode(file, format, true, hint, stored_);
    // A tile coded with fewer levels than the reduction drops fails the reduced decode.
    if (!image && hint.TargetSize) image = Decode(file, format, true, {}, stored_);
    if (!image) {
        // Decoded as far as the data goes, the picture is whole but coarser than it was written.
        image = Decode(file, format, false, {}, stored_);
        if (!image) Invalid();
        WarnDamagedData(kLabel);
    }

    const unsigned count = image->numcomps;
    const opj_image_comp_t& first = image->comps[0];
    for (unsigned i = 0; i < count; ++i) {
        const opj_image_comp_t& c = image->comps[i];
        if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec < 1 || c.prec > 31)
            LoadFailedFmt(SInvalidImage, {kLabel});
    }
    if (image->color_space == OPJ_CLRSPC_CMYK) LoadFailedFmt(SInvalidColorFormat, {kLabel});
    const bool grey = count <= 2 || image->color_space == OPJ_CLRSPC_GRAY;
    const bool alpha = grey ? count == 2 : count == 4;
    // A bare codestream says nothing of its colours: subsampled chroma means YCC.
    const bool ycc = !grey && (image->color_space == OPJ_CLRSPC_SYCC || image->color_space == OPJ_CLRSPC_EYCC ||
                               (image->color_space == OPJ_CLRSPC_UNSPECIFIED && count >= 3 &&
                                (image->comps[1].dx > first.dx || image->comps[1].dy > first.dy)));
    const std::size_t width = first.w, height = first.h;
    RequireAllowedSize(width, height, file.size(), kLabel);

    std::vector<ComponentReader> components;
    for (unsigned i = 0; i < count; ++i) components.emplace_back(image->comps[i], first, width, height);
    Properties = TImageProperties{};
    Properties.ImageWidth = static_cast<std::int32_t>(width);
    Properties.ImageHeight = static_cast<std::int32_t>(height);
    ProgressArea = Rect(0, 0, static_cast<int>(width), 1);
    StartStage(STransfering);
    if (grey && !alpha) {
        Reshape(static_cast<int>(width), static_cast<int>(height), pf8bit, SampleConverter->CreateGrayPalette(false));
    } else {
        PrepareSurface(*this, static_cast<int>(width), static_cast<int>(height), alpha);
    }
    const unsigned step = alpha ? 4 : 3;
    for (std::size_t y = 0; y < height; ++y) {
        for (ComponentReader& c : components) c.Row(y);
        std::uint8_t* line = ScanLine(static_cast<int>(y));
        const ComponentReader& c0 = components[0];
        if (grey && !alpha) {
            for (std::size_t x = 0; x < width; ++x) line[x] = c0[x];
        } else if (grey) {
            const ComponentReader& a = components[1];
            for (std::size_t x = 0; x < width; ++x, line += 4) line[0] = line[1] = line[2] = c0[x], line[3] = a[x];
        } else {
            const ComponentReader &c1 = components[1], &c2 = components[2];
            for (std::size_t x = 0; x < width; ++x, line += step) {
                if (ycc) {
                    // sYCC (IEC 61966-2-1): full-range BT.601 luma and chroma.
                    const double luma = c0[x], cb = c1[x] - 128.0, cr = c2[x] - 128.0;
                    line[2] = Clamp255(luma + 1.402 * cr);
                    line[1] = Clamp255(luma - 0.344136 * cb - 0.714136 * cr);
                    line[0] = Clamp255(luma + 1.772 * cb);
                } else {
                    line[2] = c0[x], line[1] = c1[x], line[0] = c2[x];
                }
                if (alpha) line[3] = components[3][x];
            }
        }
        RowDone(static_cast<int>(y), static_cast<int>(height));
    }
    if (image->icc_profile_buf && image->icc_profile_len > 0 && image->color_space != OPJ_CLRSPC_UNKNOWN)
        Metadata().IccProfile.assign(image->icc_profile_buf, image->icc_profile_buf + image->icc_profile_len);
    EndStage();
}

} // namespace quorvix
