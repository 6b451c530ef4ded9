/*
 * Writes AVIF and HEIC files through libheif, which Heif() opens on first use. Each public writer
 * makes a HeifEncoder for its compression and calls Write. Write checks the size, copies the
 * pixels straight into a libheif interleaved plane and encodes them with any colour profile. It
 * then attaches EXIF and XMP to the encoded handle and hands the file to the stream through
 * WriteToStream. Every libheif object sits in a HeifPtr, so an EWriteError from Check or Fail
 * releases whatever was made so far.
 */
#include <algorithm>
#include <memory>
#include <string>

#include "EncoderPixels.h"
#include "formats/HeifLibrary.h"
#include "OutputWriters.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// libheif, opened on first use.
const THeifLibrary& Heif() {
    if (const THeifLibrary* library = HeifLibrary()) return *library;
    throw EWriteError("libheif could not be opened");
}

// Side limit of the encoders behind libheif (HEVC and AV1 levels allow larger, the grid-less
// single image of libheif does not).
constexpr int kHeifMaxSide = 16384;

// One overload per libheif type, so HeifPtr<T> picks the matching release call from T alone.
struct HeifDeleter {
    void operator()(heif_context* p) const { Heif().heif_context_free(p); }
    void operator()(heif_encoder* p) const { Heif().heif_encoder_release(p); }
    void operator()(heif_image* p) const { Heif().heif_image_release(p); }
    void operator()(heif_image_handle* p) const { Heif().heif_image_handle_release(p); }
    void operator()(heif_encoding_options* p) const { Heif().heif_encoding_options_free(p); }
};
template <typename T>
using HeifPtr = std::unique_ptr<T, HeifDeleter>;

class HeifEncoder {
public:
    HeifEncoder(heif_compression_format compression, std::string formatName)
        : compression_(compression), name_(std::move(formatName)) {}

    void Write(TBitmap& bitmap, const TPictureMetadata& metadata, const EncoderSettings& settings, TStream& stream) {
        CheckEncodableSize(bitmap, name_, kHeifMaxSide, kHeifMaxSide);
        // libheif registers its encoders once per process.
        static const bool initialised = Heif().heif_init(nullptr).code == heif_error_Ok;
        // The static is set on the first call only, so a failed heif_init is remembered and every
        // later picture fails here without retrying.
        if (!initialised) Fail("libheif could not start");
        HeifPtr<heif_context> context(Heif().heif_context_alloc());
        if (!context) Fail("out of memory");
        // This is asked before the encoder is fetched, so the error names the missing format
        // instead of passing on libheif's own message.
        if (!Heif().heif_have_encoder_for_format(compression_))
            throw EWriteError("No " + name_ + " encoder is available in this system's libheif");
        heif_encoder* rawEncoder = nullptr;
        Check(Heif().heif_context_get_encoder_for_format(context.get(), compression_, &rawEncoder));
        HeifPtr<heif_encoder> encoder(rawEncoder);
        Heif().heif_encoder_set_logging_level(encoder.get(), 0);
        // Without a quality the encoder keeps its own default.
        if (settings.Quality) Check(Heif().heif_encoder_set_lossy_quality(encoder.get(), *settings.Quality));

        const bool alpha = CarriesAlpha(bitmap, metadata);
        heif_image* rawImage = nullptr;
        // The chroma and the alpha passed to FillInterleavedRgb must agree, since both decide
        // whether a pixel takes 3 or 4 bytes.
        const heif_chroma chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
        Check(Heif().heif_image_create(bitmap.Width(), bitmap.Height(), heif_colorspace_RGB, chroma, &rawImage));
        HeifPtr<heif_image> image(rawImage);
        Check(Heif().heif_image_add_plane(image.get(), heif_channel_interleaved, bitmap.Width(), bitmap.Height(), 8));
        int stride = 0;
        std::uint8_t* plane = Heif().heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
        // The plane's stride may exceed a packed row but must not fall short of it: at width 1000
        // with alpha it must be at least 4000 bytes, or the fill would run past each row.
        if (!plane || stride < bitmap.Width() * (alpha ? 4 : 3)) Fail("out of memory");
        FillInterleavedRgb(bitmap, metadata, alpha, plane, static_cast<std::size_t>(stride));
        if (!metadata.IccProfile.empty())
            Check(Heif().heif_image_set_raw_color_profile(image.get(), "prof", metadata.IccProfile.data(),
                                                   metadata.IccProfile.size()));

        HeifPtr<heif_encoding_options> options(Heif().heif_encoding_options_alloc());
        heif_image_handle* rawHandle = nullptr;
        Check(Heif().heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle));
        HeifPtr<heif_image_handle> handle(rawHandle);
        // EXIF and XMP hang off the handle that encoding returns, so they can only be added after
        // heif_context_encode_image.
        if (!metadata.Exif.empty())
            Check(Heif().heif_context_add_exif_metadata(context.get(), handle.get(), metadata.Exif.data(),
                                                 static_cast<int>(metadata.Exif.size())));
        if (!metadata.Xmp.empty())
            Check(Heif().heif_context_add_XMP_metadata(context.get(), handle.get(), metadata.Xmp.data(),
                                                static_cast<int>(metadata.Xmp.size())));

        heif_writer writer{};
        writer.writer_api_version = 1;
        writer.write = &WriteToStream;
        // The stream reaches WriteToStream as its user data.
        Check(Heif().heif_context_write(context.get(), &writer, &stream));
    }

private:
    // Exceptions must not cross libheif's C calls, so a failing WriteBuffer becomes a heif_error,
    // which Check then turns back into an EWriteError; the messages are string literals and
    // outlive the call.
    static heif_error WriteToStream(heif_context*, const void* data, size_t size, void* userData) {
        try {
            static_cast<TStream*>(userData)->WriteBuffer(data, size);
            return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
        } catch (const std::exception&) {
            return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "Cannot write the output"};
        }
    }

    [[noreturn]] void Fail(const std::string& reason) const {
        throw EWriteError(name_ + " encoding failed: " + reason);
    }
    void Check(const heif_error& error) const {
        // A null message is reported as an unknown error.
        if (error.code != heif_error_Ok) Fail(error.message ? error.message : "unknown error");
    }

    heif_compression_format compression_;
    std::string name_;
};

} // namespace

void WriteAvifFile(TBitmap& bitmap, const TPictureMetadata& metadata, const EncoderSettings& settings,
                   TStream& stream) {
    HeifEncoder(heif_compression_AV1, "AVIF").Write(bitmap, metadata, settings, stream);
}

void WriteHeicFile(TBitmap& bitmap, const TPictureMetadata& metadata, const EncoderSettings& settings,
                   TStream& stream) {
    HeifEncoder(heif_compression_HEVC, "HEIC").Write(bitmap, metadata, settings, stream);
}

} // namespace quorvix
