/*
 * Encodes a bitmap as a WebP file with libwebp. WriteWebPFile checks the size, builds the encoder
 * config from the settings, hands the pixels over through ImportPixels and encodes into an
 * in-memory writer. It then writes those bytes straight to the stream, or passes them through
 * WriteWithChunks when ICC, EXIF or XMP metadata is present. Every failure is thrown as
 * EWriteError through Fail, and the library's owners release the picture, the writer and the
 * assembled data on each exit, thrown ones included.
 */
#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <optional>
#include <string>

#include "EncoderPixels.h"
#include "OutputWriters.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// The encoder's largest side, used as the limit for both width and height in the size check.
constexpr int kWebPMaxSide = WEBP_MAX_DIMENSION;

[[noreturn]] void Fail(const std::string& reason) { throw EWriteError("WebP encoding failed: " + reason); }

std::string EncodingErrorText(WebPEncodingError error) {
    switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad picture size";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "the picture does not fit a WebP partition";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the file would be larger than 4 GB";
    // Codes not named above are reported by their number.
    default: return "error " + IntToStr(error);
    }
}

// The encoded bitstream with the metadata chunks wrapped around it by the mux library.
void WriteWithChunks(const WebPMemoryWriter& encoded, const TPictureMetadata& metadata, TStream& stream) {
    std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxNew(), &WebPMuxDelete);
    if (!mux) Fail("out of memory");
    const WebPData image{encoded.mem, encoded.size};
    // The last argument 0 lets the mux refer to the encoder's buffer without copying it, so that
    // buffer must stay alive until WebPMuxAssemble has run.
    if (WebPMuxSetImage(mux.get(), &image, 0) != WEBP_MUX_OK) Fail("cannot assemble the file");
    auto chunk = [&](const char* fourcc, const std::uint8_t* data, std::size_t size) {
        // Empty metadata adds no chunk, so a picture with only XMP gets only an XMP chunk.
        if (size == 0) return;
        const WebPData bytes{data, size};
        if (WebPMuxSetChunk(mux.get(), fourcc, &bytes, 1) != WEBP_MUX_OK) Fail(std::string("cannot add the ") + fourcc + " chunk");
    };
    chunk("ICCP", metadata.IccProfile.data(), metadata.IccProfile.size());
    chunk("EXIF", metadata.Exif.data(), metadata.Exif.size());
    // Chunk tags are four bytes long, hence the trailing space.
    chunk("XMP ", reinterpret_cast<const std::uint8_t*>(metadata.Xmp.data()), metadata.Xmp.size());
    WebPData assembled{};
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) Fail("cannot assemble the file");
    // Frees the assembled bytes once written, and also when WriteBuffer throws.
    std::unique_ptr<WebPData, decltype(&WebPDataClear)> owned(&assembled, &WebPDataClear);
    stream.WriteBuffer(assembled.bytes, assembled.size);
}

// Hands the picture to the encoder, which turns it into its own layout (YUV or ARGB) at once:
// 24- and 32-bit rows straight from the bitmap, other layouts through one interleaved copy.
bool ImportPixels(const TBitmap& bitmap, const TPictureMetadata& metadata, WebPPicture& picture) {
    // The bitmap's own rows are handed over in place when their layout allows it, with no extra
    // copy.
    if (const std::optional<TBgrRows> rows = DirectBgrRows(bitmap, metadata)) {
        const auto stride = static_cast<int>(rows->Stride);
        switch (rows->Layout) {
        case TBgrRows::TLayout::Bgr: return WebPPictureImportBGR(&picture, rows->First, stride);
        case TBgrRows::TLayout::Bgra: return WebPPictureImportBGRA(&picture, rows->First, stride);
        case TBgrRows::TLayout::Bgrx: return WebPPictureImportBGRX(&picture, rows->First, stride);
        }
    }
    // Any other layout is first turned into packed RGB or RGBA samples, which must outlive the
    // import call.
    const TInterleavedPixels pixels = InterleavedRgb(bitmap, metadata);
    const auto stride = static_cast<int>(pixels.Stride());
    return pixels.Channels == 4 ? WebPPictureImportRGBA(&picture, pixels.Samples.data(), stride)
                                : WebPPictureImportRGB(&picture, pixels.Samples.data(), stride);
}

} // namespace

void WriteWebPFile(TBitmap& bitmap, const TPictureMetadata& metadata, const EncoderSettings& settings,
                   TStream& stream) {
    CheckEncodableSize(bitmap, "WebP", kWebPMaxSide, kWebPMaxSide);
    WebPConfig config;
    if (!WebPConfigInit(&config)) Fail("library version mismatch");
    // The library's default quality stays unless the settings give one.
    if (settings.Quality) config.quality = static_cast<float>(*settings.Quality);
    config.lossless = settings.Lossless ? 1 : 0;
    // Lossless keeps the colours under fully transparent pixels too, so that it is pixel-exact.
    config.exact = settings.Lossless ? 1 : 0;
    // A nonzero thread level lets libwebp use extra threads where it can.
    config.thread_level = 1;
    if (!WebPValidateConfig(&config)) Fail("invalid settings");

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) Fail("library version mismatch");
    // Frees the buffers the import allocated inside picture on every exit.
    std::unique_ptr<WebPPicture, decltype(&WebPPictureFree)> ownedPicture(&picture, &WebPPictureFree);
    picture.width = bitmap.Width();
    picture.height = bitmap.Height();
    // Lossless encoding works on ARGB and lossy on YUV, so importing in the matching form spares a
    // conversion inside WebPEncode.
    picture.use_argb = config.lossless;
    if (!ImportPixels(bitmap, metadata, picture)) Fail("out of memory");

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    std::unique_ptr<WebPMemoryWriter, decltype(&WebPMemoryWriterClear)> ownedWriter(&writer, &WebPMemoryWriterClear);
    // WebPMemoryWrite appends each piece the encoder produces to writer, which it reaches through
    // custom_ptr.
    picture.writer = &WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture)) Fail(EncodingErrorText(picture.error_code));

    // Without metadata, the encoder's output is already a complete WebP file.
    if (metadata.IccProfile.empty() && metadata.Exif.empty() && metadata.Xmp.empty())
        stream.WriteBuffer(writer.mem, writer.size);
    else
        WriteWithChunks(writer, metadata, stream);
}

} // namespace quorvix
