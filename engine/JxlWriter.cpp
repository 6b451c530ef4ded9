/*
 * Writes JPEG XL files through libjxl, opened on first use. WriteJxlFile copies the whole picture
 * into one interleaved RGB or RGBA buffer and describes it in the basic info, with either a colour
 * profile or sRGB. It sets the frame to lossless or to a distance, adds the single frame and
 * closes the input. It then drains the encoded file into the stream in 1 MiB chunks. The encoder
 * and its thread runner are owned through deleters that call back into libjxl, so a Fail at any
 * step frees them.
 */
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EncoderPixels.h"
#include "formats/JxlLibrary.h"
#include "OutputWriters.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// JPEG XL allows sides up to 2^30; the encoder's usual level 5 allows 2^18.
constexpr int kJxlMaxSide = 1 << 18;

[[noreturn]] void Fail(const std::string& reason) { throw EWriteError("JPEG XL encoding failed: " + reason); }

// libjxl, opened on first use.
const TJxlLibrary& Jxl() {
    if (const TJxlLibrary* library = JxlLibrary()) return *library;
    throw EWriteError("JPEG XL pictures cannot be written: libjxl could not be opened");
}

void Check(JxlEncoderStatus status, const char* step) {
    if (status != JXL_ENC_SUCCESS) Fail(step);
}

struct RunnerDeleter {
    void operator()(void* runner) const { Jxl().JxlThreadParallelRunnerDestroy(runner); }
};
struct EncoderDeleter {
    void operator()(JxlEncoder* encoder) const { Jxl().JxlEncoderDestroy(encoder); }
};

} // namespace

// The Butteraugli distance of a quality, as the format's own encoder maps its quality setting:
// 100 is lossless, 90 is distance 1 (visually lossless), and the distance grows faster below 30.
double JxlDistanceForQuality(int quality) {
    // Quality 90 gives 0.1 + 10 * 0.09 = 1.0 and quality 30 gives 6.4; below that, quality 20
    // gives 6.4 + 2.5^2 / 6.25 = 7.4.
    if (quality >= 30) return 0.1 + (100 - quality) * 0.09;
    return 6.4 + std::pow(2.5, (30 - quality) / 5.0) / 6.25;
}

void WriteJxlFile(TBitmap& bitmap, const TPictureMetadata& metadata, const EncoderSettings& settings,
                  TStream& stream) {
    CheckEncodableSize(bitmap, "JPEG XL", kJxlMaxSide, kJxlMaxSide);
    Jxl();  // a missing libjxl fails the job before any work
    const TInterleavedPixels pixels = InterleavedRgb(bitmap, metadata);
    // A quality of 100 or more also means lossless; with no quality set, value_or(0) keeps the
    // lossy path.
    const bool lossless = settings.Lossless || settings.Quality.value_or(0) >= 100;

    std::unique_ptr<JxlEncoder, EncoderDeleter> encoder(Jxl().JxlEncoderCreate(nullptr));
    std::unique_ptr<void, RunnerDeleter> runner(
        Jxl().JxlThreadParallelRunnerCreate(nullptr, Jxl().JxlThreadParallelRunnerDefaultNumWorkerThreads()));
    if (!encoder || !runner) Fail("out of memory");
    Check(Jxl().JxlEncoderSetParallelRunner(encoder.get(), Jxl().JxlThreadParallelRunner, runner.get()), "threads");

    // Defaults are filled first, so fields not set below hold the encoder's own values.
    JxlBasicInfo info;
    Jxl().JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(pixels.Width);
    info.ysize = static_cast<std::uint32_t>(pixels.Height);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // Alpha travels as one 8-bit extra channel beside the three colour channels.
    if (pixels.Channels == 4) {
        info.alpha_bits = 8;
        info.num_extra_channels = 1;
    }
    // Rows are stored as they stand; when the converter did not turn them, the header says how.
    if (metadata.Orientation >= 1 && metadata.Orientation <= 8)
        info.orientation = static_cast<JxlOrientation>(metadata.Orientation);
    // Lossless and profile-carrying pictures keep their own colour space.
    info.uses_original_profile = lossless || !metadata.IccProfile.empty() ? JXL_TRUE : JXL_FALSE;
    Check(Jxl().JxlEncoderSetBasicInfo(encoder.get(), &info), "picture header");

    if (!metadata.IccProfile.empty()) {
        Check(Jxl().JxlEncoderSetICCProfile(encoder.get(), metadata.IccProfile.data(), metadata.IccProfile.size()),
              "the colour profile was refused");
    } else {
        JxlColorEncoding srgb;
        Jxl().JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        Check(Jxl().JxlEncoderSetColorEncoding(encoder.get(), &srgb), "colour encoding");
    }

    // Frame settings belong to the encoder and are freed with it, so they need no deleter.
    JxlEncoderFrameSettings* frame = Jxl().JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    if (!frame) Fail("out of memory");
    // With neither lossless nor a quality, the frame keeps libjxl's default distance.
    if (lossless)
        Check(Jxl().JxlEncoderSetFrameLossless(frame, JXL_TRUE), "lossless setting");
    else if (settings.Quality)
        Check(Jxl().JxlEncoderSetFrameDistance(frame, static_cast<float>(JxlDistanceForQuality(*settings.Quality))),
              "quality setting");

    // Alignment 0 means rows packed back to back, which matches TInterleavedPixels::Stride of
    // width times channels.
    const JxlPixelFormat format{static_cast<std::uint32_t>(pixels.Channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    Check(Jxl().JxlEncoderAddImageFrame(frame, &format, pixels.Samples.data(), pixels.Samples.size()), "picture data");
    // Closing the input before draining tells the encoder that no further frame follows.
    Jxl().JxlEncoderCloseInput(encoder.get());

    std::vector<std::uint8_t> chunk(1 << 20);
    for (;;) {
        std::uint8_t* next = chunk.data();
        std::size_t available = chunk.size();
        const JxlEncoderStatus status = Jxl().JxlEncoderProcessOutput(encoder.get(), &next, &available);
        // The bytes filled on this pass are written before the status is read, so the final chunk
        // reaches the stream before the loop ends; on NEED_MORE_OUTPUT the buffer is reused from
        // its start.
        stream.WriteBuffer(chunk.data(), chunk.size() - available);
        if (status == JXL_ENC_SUCCESS) break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) Fail("error " + IntToStr(Jxl().JxlEncoderGetError(encoder.get())));
    }
}

} // namespace quorvix
