/*
 * Loads WebP files through libwebp into the bitmap surface. LoadFromStream reads the whole stream
 * into memory, takes the picture's size, alpha and animation flags from libwebp's features, checks
 * the size and prepares a 32-bit surface when there is alpha and a 24-bit one otherwise. A still
 * picture is decoded straight into the surface rows. An animation gives its first frame, copied
 * row by row. Metadata chunks are then read from the same bytes with a partial demuxer.
 */
#include "formats/WebPGraphic.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/LibraryReaderSupport.h"
#include "formats/ReaderHelpers.h"

namespace quorvix {
namespace {

constexpr const char* kLabel = "WebP";

// Deleters that let unique_ptr hand each libwebp object to its own delete function when it leaves
// scope.
struct IDecoderFree {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};
struct DemuxFree {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimFree {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Reports the file as an invalid WebP image; it does not return, so callers write no path after
// it.
[[noreturn]] void Invalid() { LoadFailedFmt(SInvalidImage, {kLabel}); }

// A still picture straight into the surface's rows, through the incremental decoder so that a
// file cut short still gives the rows before its end.
void DecodeStill(const std::vector<std::uint8_t>& file, bool alpha, TBitmap& surface) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) Invalid();
    config.options.use_threads = 1;
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    // The decoder writes into the surface's own pixels. The stride comes from BytesPerScanline so
    // that padded rows line up, and libwebp may fill stride times height bytes. The colour mode
    // matches the 32- or 24-bit surface that LoadFromStream prepared from the same alpha flag.
    config.output.is_external_memory = 1;
    config.output.width = surface.Width();
    config.output.height = surface.Height();
    config.output.u.RGBA.rgba = surface.ScanLine(0);
    const std::size_t stride = BytesPerScanline(surface.Width(), surface.PixelFormat());
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = stride * static_cast<std::size_t>(surface.Height());
    const std::unique_ptr<WebPIDecoder, IDecoderFree> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder) Invalid();
    // The whole file goes in one update; a file that ends early gives SUSPENDED rather than an
    // error.
    const VP8StatusCode status = WebPIUpdate(decoder.get(), file.data(), file.size());
    if (status == VP8_STATUS_OK) {
        // libwebp may finish the rows from a picture cut in its last bytes; the file's size says it was cut.
        if (file.size() < 8 + std::uint64_t{GetU32LE(file, 4)}) WarnDamagedData(kLabel);
        return;
    }
    // SUSPENDED with at least one decoded row, as WebPIDecGetRGB reports in rows, counts as
    // damaged data and keeps those rows; any other status, or no row at all, is invalid.
    int rows = 0;
    if (status != VP8_STATUS_SUSPENDED || !WebPIDecGetRGB(decoder.get(), &rows, nullptr, nullptr, nullptr) || rows <= 0)
        Invalid();
    WarnDamagedData(kLabel);
}

// The first frame of an animation, composed on its transparent canvas. True when some pixel of
// it is not opaque.
bool DecodeFirstFrame(const std::vector<std::uint8_t>& file, TBitmap& surface) {
    const WebPData data{file.data(), file.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) Invalid();
    options.color_mode = MODE_BGRA;
    options.use_threads = 1;
    const std::unique_ptr<WebPAnimDecoder, AnimFree> decoder(WebPAnimDecoderNew(&data, &options));
    WebPAnimInfo info;
    // The canvas must have the surface's size, because its rows are copied with the canvas width.
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) ||
        info.canvas_width != static_cast<std::uint32_t>(surface.Width()) ||
        info.canvas_height != static_cast<std::uint32_t>(surface.Height()))
        Invalid();
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    // The first call gives the first frame composed on the canvas. The canvas belongs to the
    // decoder, so its rows are copied out before the decoder is freed at return.
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) Invalid();
    // Four bytes per BGRA pixel; the copy relies on the 32-bit surface that LoadFromStream
    // prepares for animations.
    const std::size_t rowBytes = std::size_t{info.canvas_width} * 4;
    bool translucent = false;
    for (int y = 0; y < surface.Height(); ++y) {
        const std::uint8_t* row = canvas + rowBytes * static_cast<std::size_t>(y);
        std::memcpy(surface.ScanLine(y), row, rowBytes);
        // Alpha is every fourth byte from offset 3; the search stops at the first value below 255
        // while the copying goes on.
        for (std::size_t i = 3; i < rowBytes && !translucent; i += 4) translucent = row[i] != 255;
    }
    return translucent;
}

// The ICC profile, EXIF and XMP chunks of an extended file, as far as the file holds them.
void ReadMetadata(const std::vector<std::uint8_t>& file, TPictureMetadata& metadata) {
    const WebPData data{file.data(), file.size()};
    WebPDemuxState state;
    // A partial demuxer also parses a truncated file; when none can be made there is no metadata,
    // and that is not an error.
    const std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemuxPartial(&data, &state));
    if (!demux) return;
    // Gives the first chunk with this four-character tag, or an empty span when there is none.
    auto chunk = [&](const char* fourcc) -> std::span<const std::uint8_t> {
        WebPChunkIterator it;
        if (!WebPDemuxGetChunk(demux.get(), fourcc, 1, &it)) return {};
        const std::span<const std::uint8_t> bytes(it.chunk.bytes, it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
        return bytes;  // points into file
    };
    const auto icc = chunk("ICCP");
    metadata.IccProfile.assign(icc.begin(), icc.end());
    if (const auto exif = chunk("EXIF"); !exif.empty())
        TakeExif(metadata, ExifTiffStructure(exif, kLabel), kLabel, true);
    const auto xmp = chunk("XMP ");
    metadata.Xmp.assign(xmp.begin(), xmp.end());
}

} // namespace

const TGraphicClass& TWebPGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TWebPGraphic", &CreateGraphic<TWebPGraphic>,
                                            &TRoridedUvGraphic::StaticClass(), &TWebPGraphic::CanLoadStream};
    return graphicClass;
}

bool TWebPGraphic::CanLoadStream(TStream& stream) {
    std::array<std::uint8_t, 12> header;
    // Bytes 4 to 7 hold the RIFF size and are not checked here.
    return PeekHeader(stream, header, header.size()) && std::memcmp(header.data(), "RIFF", 4) == 0 &&
           std::memcmp(header.data() + 8, "WEBP", 4) == 0;
}

void TWebPGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    // Cleared first so that no metadata of a previously loaded picture is kept.
    Metadata() = {};
    const std::vector<std::uint8_t> file = ReadToEnd(stream, kLabel);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) Invalid();
    // The size is checked before any surface is allocated for it.
    RequireAllowedSize(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height),
                       file.size(), kLabel);
    Properties = TImageProperties{};
    Properties.ImageWidth = static_cast<std::uint32_t>(features.width);
    Properties.ImageHeight = static_cast<std::uint32_t>(features.height);
    ProgressArea = Rect(0, 0, features.width, 1);
    StartStage(SLoadingData);
    if (features.has_animation) {
        PrepareSurface(*this, features.width, features.height, true);
        // When the first frame is fully opaque, the surface becomes 24-bit and is marked as having
        // no alpha.
        if (!DecodeFirstFrame(file, *this)) SetPixelFormat(pf24bit), Metadata().Alpha = TAlphaKind::None;
    } else {
        PrepareSurface(*this, features.width, features.height, features.has_alpha != 0);
        DecodeStill(file, features.has_alpha != 0, *this);
    }
    ReadMetadata(file, Metadata());
    EndStage();
}

} // namespace quorvix
