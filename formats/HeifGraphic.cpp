#include "formats/HeifGraphic.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/HeifLibrary.h"
#include "formats/LibraryReaderSupport.h"
#include "formats/ReaderHelpers.h"
#include "platform/Bitmap.h"
#include "platform/ParallelRows.h"

namespace quorvix {
namespace {

// libheif, opened on first use.
const THeifLibrary& Heif() {
    if (const THeifLibrary* library = HeifLibrary()) return *library;
    LoadFailed("HEIF pictures cannot be read: libheif could not be opened");
}

// The longest side libheif is asked to accept; the size policy decides on the whole picture.
constexpr int kLongestSide = 65535;
// Padding a coded picture may carry past its stated size, in pixels.
constexpr int kCodingPadding = 128;

struct ContextFree {
    void operator()(heif_context* c) const { Heif().heif_context_free(c); }
};
struct HandleFree {
    void operator()(const heif_image_handle* h) const { Heif().heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(const heif_image* i) const { Heif().heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { Heif().heif_decoding_options_free(o); }
};

// One 8-bit plane of a decoded image, at least width x height samples.
const std::uint8_t* PlaneOf(const heif_image* image, heif_channel channel, int width, int height, std::size_t& stride) {
    int bytes = 0;
    const std::uint8_t* data = Heif().heif_image_get_plane_readonly(image, channel, &bytes);
    if (!data || bytes < width || Heif().heif_image_get_width(image, channel) != width ||
        Heif().heif_image_get_height(image, channel) != height ||
        Heif().heif_image_get_bits_per_pixel_range(image, channel) != 8)
        return nullptr;
    stride = static_cast<std::size_t>(bytes);
    return data;
}

// The rows of the surface, so that bands on other threads need not ask for them.
std::vector<std::uint8_t*> RowsOf(TBitmap& surface) {
    std::vector<std::uint8_t*> rows(static_cast<std::size_t>(surface.Height()));
    for (int y = 0; y < surface.Height(); ++y) rows[static_cast<std::size_t>(y)] = surface.ScanLine(y);
    return rows;
}

// Interleaves an image of red, green, blue (and alpha) planes into the surface's blue, green,
// red (alpha) rows, in bands over the cores. False when a plane does not match the picture.
bool CopyPlanes(const heif_image* image, TBitmap& surface, int width, int height, bool alpha) {
    std::array<std::size_t, 4> strides{};
    std::array<const std::uint8_t*, 4> planes{
        PlaneOf(image, heif_channel_B, width, height, strides[0]),
        PlaneOf(image, heif_channel_G, width, height, strides[1]),
        PlaneOf(image, heif_channel_R, width, height, strides[2]),
        alpha ? PlaneOf(image, heif_channel_Alpha, width, height, strides[3]) : nullptr};
    if (!planes[0] || !planes[1] || !planes[2] || (alpha && !planes[3])) return false;
    PrepareSurface(surface, width, height, alpha, TSurfaceFill::Unpainted);
    const std::vector<std::uint8_t*> rows = RowsOf(surface);
    ParallelRows(height, [&](int first, int last) {
        for (auto y = static_cast<std::size_t>(first); y < static_cast<std::size_t>(last); ++y) {
            const std::uint8_t* b = planes[0] + strides[0] * y;
            const std::uint8_t* g = planes[1] + strides[1] * y;
            const std::uint8_t* r = planes[2] + strides[2] * y;
            std::uint8_t* out = rows[y];
            if (alpha) {
                const std::uint8_t* a = planes[3] + strides[3] * y;
                for (int x = 0; x < width; ++x, out += 4) {
                    out[0] = b[x];
                    out[1] = g[x];
                    out[2] = r[x];
                    out[3] = a[x];
                }
            } else {
                for (int x = 0; x < width; ++x, out += 3) {
                    out[0] = b[x];
                    out[1] = g[x];
                    out[2] = r[x];
                }
            }
        }
    });
    return true;
}

// Copies an image that libheif turned to interleaved RGB(A) into the surface's BGR(A) rows, in
// bands over the cores. False when its plane does not match the picture.
bool CopyInterleaved(const heif_image* image, TBitmap& surface, int width, int height, bool alpha) {
    int stride = 0;
    const std::uint8_t* plane = Heif().heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const unsigned channels = alpha ? 4 : 3;
    if (!plane || Heif().heif_image_get_width(image, heif_channel_interleaved) != width ||
        Heif().heif_image_get_height(image, heif_channel_interleaved) != height ||
        Heif().heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved) != 8 ||
        stride < static_cast<int>(channels) * width)
        return false;
    PrepareSurface(surface, width, height, alpha, TSurfaceFill::Unpainted);
    const std::vector<std::uint8_t*> rows = RowsOf(surface);
    const std::size_t rowBytes = std::size_t{channels} * static_cast<std::size_t>(width);
    ParallelRows(height, [&](int first, int last) {
        for (auto y = static_cast<std::size_t>(first); y < static_cast<std::size_t>(last); ++y) {
            std::memcpy(rows[y], plane + static_cast<std::size_t>(stride) * y, rowBytes);
            SwapRedBlue(rows[y], static_cast<std::size_t>(width), channels);
        }
    });
    return true;
}

// "AVIF" for files whose file-type box names an AVIF brand, "HEIF" for the others.
const char* LabelOf(std::span<const std::uint8_t> file) {
    if (file.size() < 16 || std::memcmp(file.data() + 4, "ftyp", 4) != 0) return "HEIF";
    const std::size_t end = std::min<std::size_t>(file.size(), GetU32BE(file, 0));
    for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {  // major brand, version, compatible brands
        const std::string_view brand(reinterpret_cast<const char*>(file.data() + at), 4);
        if (brand == "avif" || brand == "avis") return "AVIF";
    }
    return "HEIF";
}

std::vector<std::uint8_t> MetadataBlock(const heif_image_handle* handle, heif_item_id id) {
    std::vector<std::uint8_t> block(Heif().heif_image_handle_get_metadata_size(handle, id));
    if (Heif().heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) block.clear();
    return block;
}

// The colour profile (an ICC profile; nclx colours are turned to RGB by libheif and need none),
// the EXIF block and the XMP packet.
void ReadMetadata(const heif_image_handle* handle, const char* label, TPictureMetadata& metadata) {
    const auto profileType = Heif().heif_image_handle_get_color_profile_type(handle);
    if (profileType == heif_color_profile_type_prof || profileType == heif_color_profile_type_rICC) {
        metadata.IccProfile.resize(Heif().heif_image_handle_get_raw_color_profile_size(handle));
        if (Heif().heif_image_handle_get_raw_color_profile(handle, metadata.IccProfile.data()).code != heif_error_Ok) {
            metadata.IccProfile.clear();
            WarnDamagedMetadata(label, "colour profile");
        }
    }
    const int count = Heif().heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
    Heif().heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
    for (const heif_item_id id : ids) {
        const std::string_view type = Heif().heif_image_handle_get_metadata_type(handle, id);
        const std::string_view content = Heif().heif_image_handle_get_metadata_content_type(handle, id);
        if (type == "Exif" && metadata.Exif.empty()) {
            TakeExif(metadata, ExifAfterOffset(MetadataBlock(handle, id), label), label, false);
        } else if (type == "mime" && content == "application/rdf+xml" && metadata.Xmp.empty()) {
            const std::vector<std::uint8_t> xmp = MetadataBlock(handle, id);
            metadata.Xmp.assign(xmp.begin(), xmp.end());
        }
    }
}

} // namespace

// Under AddressSanitizer: libdav1d loses one small block for each AV1 stream that fails to decode
// inside an AVIF file, and fontconfig, under cairo's font selection for metafile text, now and
// then loses the patterns it built for a font name; leaks outside this program's reach (it holds
// no fontconfig object of its own) that must not end a checked run. A program has one list of
// default suppressions, so both are kept in this one.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVIX_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVIX_LEAK_CHECKED 1
#endif
#endif
#ifdef QUORVIX_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions() { return "leak:libdav1d.so\nleak:libfontconfig.so\n"; }
#endif

const TGraphicClass& THeifGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"THeifGraphic", &CreateGraphic<THeifGraphic>,
                                            &TRoridedUvGraphic::StaticClass(), &THeifGraphic::CanLoadStream};
    return graphicClass;
}

bool THeifGraphic::CanLoadStream(TStream& stream) {
    std::array<std::uint8_t, 64> header{};
    const std::int64_t start = stream.Position();
    const std::size_t got = stream.Read(header.data(), header.size());
    stream.SetPosition(start);
    // Only a file that starts with a file-type box opens libheif to look at its brands.
    if (got < 12 || std::memcmp(header.data() + 4, "ftyp", 4) != 0) return false;
    const THeifLibrary* heif = HeifLibrary();
    return heif && heif->heif_check_filetype(header.data(), static_cast<int>(got)) != heif_filetype_no;
}

void THeifGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    Metadata() = {};
    const std::vector<std::uint8_t> file = ReadToEnd(stream, "HEIF");
    const char* label = LabelOf(file);
    auto check = [label](heif_error error) {
        if (error.code != heif_error_Ok) LoadFailedFmt(SInvalidImage, {label});
    };

    const std::unique_ptr<heif_context, ContextFree> context(Heif().heif_context_alloc());
    if (!context) LoadFailedFmt(SInvalidImage, {label});
    Heif().heif_context_set_maximum_image_size_limit(context.get(), kLongestSide);
    check(Heif().heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr));
    heif_image_handle* rawHandle = nullptr;
    check(Heif().heif_context_get_primary_image_handle(context.get(), &rawHandle));
    const std::unique_ptr<const heif_image_handle, HandleFree> handle(rawHandle);

    // The size after libheif's turns, asked before it decodes.
    const int width = Heif().heif_image_handle_get_width(handle.get());
    const int height = Heif().heif_image_handle_get_height(handle.get());
    RequireAllowedSize(static_cast<std::uint64_t>(std::max(width, 0)), static_cast<std::uint64_t>(std::max(height, 0)),
                       file.size(), label);
    // An overlay or grid item draws onto a canvas of its own stated size, which need not match
    // the size checked above: decoding is refused any side longer than the checked picture's
    // plus the coding blocks' padding (HEVC blocks of up to 64, AV1 superblocks of up to 128).
    const int ispeWidth = Heif().heif_image_handle_get_ispe_width(handle.get());
    const int ispeHeight = Heif().heif_image_handle_get_ispe_height(handle.get());
    if (ispeWidth > 0 && ispeHeight > 0)
        RequireAllowedSize(static_cast<std::uint64_t>(ispeWidth), static_cast<std::uint64_t>(ispeHeight), file.size(), label);
    const int checkedSide = std::max({width, height, ispeWidth, ispeHeight});
    Heif().heif_context_set_maximum_image_size_limit(context.get(),
                                                     std::min(checkedSide + kCodingPadding, kLongestSide));
    const bool alpha = Heif().heif_image_handle_has_alpha_channel(handle.get()) != 0;
    Properties = TImageProperties{};
    Properties.ImageWidth = width;
    Properties.ImageHeight = height;
    ProgressArea = Rect(0, 0, width, 1);
    StartStage(SLoadingData);

    const std::unique_ptr<heif_decoding_options, OptionsFree> options(Heif().heif_decoding_options_alloc());
    if (!options) LoadFailedFmt(SInvalidImage, {label});
    options->convert_hdr_to_8bit = 1;
    auto decode = [&](heif_chroma chroma) {
        heif_image* rawImage = nullptr;
        heif_error decoded;
        {
            // The AV1 and HEVC decoders print their failures on the standard error stream.
            const TSilencedStderr silence;
            decoded = Heif().heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get());
        }
        std::unique_ptr<const heif_image, ImageFree> image(rawImage);
        check(decoded);
        return image;
    };
    // 8-bit pictures come as separate red, green and blue planes, libheif's cheapest way to RGB,
    // interleaved here on all cores. Deeper ones (and any whose planes differ from the picture)
    // come interleaved, brought to 8 bits by libheif.
    const bool eightBit = Heif().heif_image_handle_get_luma_bits_per_pixel(handle.get()) == 8 &&
                          Heif().heif_image_handle_get_chroma_bits_per_pixel(handle.get()) == 8;
    if (!(eightBit && CopyPlanes(decode(heif_chroma_444).get(), *this, width, height, alpha)) &&
        !CopyInterleaved(decode(alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB).get(), *this,
                         width, height, alpha))
        LoadFailedFmt(SInvalidImage, {label});
    Metadata().AssociatedAlpha = alpha && Heif().heif_image_handle_is_premultiplied_alpha(handle.get());
    ReadMetadata(handle.get(), label, Metadata());
    EndStage();
}

} // namespace quorvix
