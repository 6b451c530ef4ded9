/*
 * Decodes a JPEG XL file into the graphic's own surface through libjxl, reached only through the
 * function table that Jxl() returns. LoadFromStream reads the whole stream into memory, gives it
 * to one decoder as closed input, then runs JxlDecoderProcessInput in a loop. In that loop, basic
 * info sizes the surface, and the colour encoding yields a profile through ProfileOf. The output
 * buffer is the surface rows themselves, and a BoxReader collects the first EXIF and XMP boxes
 * into growing vectors. After the loop, each row has red and blue swapped and the metadata is
 * stored.
 */
#include "formats/JpegXlGraphic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/JxlLibrary.h"
#include "formats/LibraryReaderSupport.h"
#include "formats/ReaderHelpers.h"

namespace quorvix {
namespace {

constexpr const char* kLabel = "JPEG XL";
// The two ways a file starts: a bare codestream, or the signature box of the container.
constexpr std::array<std::uint8_t, 2> kCodestreamSignature{0xFF, 0x0A};
constexpr std::array<std::uint8_t, 12> kContainerSignature{0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// libjxl, opened on first use.
const TJxlLibrary& Jxl() {
    // JxlLibrary keeps its first answer, so each later call here is only a lookup.
    if (const TJxlLibrary* library = JxlLibrary()) return *library;
    // Jxl() has no return after this, so every caller may use its result unchecked.
    LoadFailed("JPEG XL pictures cannot be read: libjxl could not be opened");
}

// Metadata boxes may be Brotli-packed; their unpacked size is capped.
constexpr std::size_t kFirstBoxBuffer = 1 << 16;
// Grow doubles from 64 KiB, so a box gets ten doublings (65536 up to 67108864 bytes) and is
// dropped when more room is asked at that size.
constexpr std::size_t kLargestBox = std::size_t{64} << 20;

// Both deleters call through the same table, so the decoder and runner are freed by the library
// that made them.
struct DecoderFree {
    void operator()(JxlDecoder* d) const { Jxl().JxlDecoderDestroy(d); }
};
struct RunnerFree {
    void operator()(void* r) const { Jxl().JxlThreadParallelRunnerDestroy(r); }
};

// Every decoding failure ends in this one invalid-picture error, named with kLabel.
[[noreturn]] void Invalid() { LoadFailedFmt(SInvalidImage, {kLabel}); }

// The EXIF or XMP box being read: libjxl fills the buffer, which grows while it asks for more.
class BoxReader {
public:
    // The decoder is borrowed; LoadFromStream's unique_ptr owns it and outlives this reader.
    explicit BoxReader(JxlDecoder* decoder) : decoder_(decoder) {}

    // Only the vector's address is kept, so the vector must outlive the box being read.
    void Start(std::vector<std::uint8_t>& target) {
        target_ = &target;
        target.resize(kFirstBoxBuffer);
        used_ = 0;
        Jxl().JxlDecoderSetBoxBuffer(decoder_, target.data(), target.size());
    }
    // More room; false (the box dropped) beyond the cap.
    bool Grow() {
        if (!target_) return false;
        // ReleaseBoxBuffer returns the bytes libjxl did not write. For a full 65536-byte buffer,
        // that is 0, so used_ is 65536. The new 131072-byte buffer is then handed on from byte
        // 65536, which keeps the bytes already written.
        used_ = target_->size() - Jxl().JxlDecoderReleaseBoxBuffer(decoder_);
        if (target_->size() >= kLargestBox) return Drop(), false;
        target_->resize(target_->size() * 2);
        // The pointer is taken after resize because resize may move the data.
        Jxl().JxlDecoderSetBoxBuffer(decoder_, target_->data() + used_, target_->size() - used_);
        return true;
    }
    void Finish() {
        if (!target_) return;
        // This trims the vector to the bytes written. It runs at each new box event and after the
        // loop, so a finished box keeps no unused tail.
        target_->resize(target_->size() - Jxl().JxlDecoderReleaseBoxBuffer(decoder_));
        target_ = nullptr;
    }
    // The box in progress is lost (file cut short, or too large).
    void Drop() {
        if (!target_) return;
        Jxl().JxlDecoderReleaseBoxBuffer(decoder_);
        // Clearing leaves the vector empty, so a later box of the same type may still be read into
        // it.
        target_->clear();
        target_ = nullptr;
        dropped_ = true;
    }
    bool Dropped() const { return dropped_; }

private:
    JxlDecoder* decoder_;
    // Null while no wanted box is being read, which makes Grow, Finish and Drop do nothing.
    std::vector<std::uint8_t>* target_ = nullptr;
    std::size_t used_ = 0;
    bool dropped_ = false;
};

// The profile of the decoded samples: none when they are sRGB (or grey on the sRGB curve).
std::vector<std::uint8_t> ProfileOf(const JxlDecoder* decoder) {
    // The structured encoding counts as sRGB only with a D65 white point, the sRGB curve, and
    // either grey or sRGB primaries. Any other answer, or a failure to get one, falls through to
    // the ICC bytes.
    JxlColorEncoding encoding;
    if (Jxl().JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
            JXL_DEC_SUCCESS &&
        encoding.white_point == JXL_WHITE_POINT_D65 && encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
        (encoding.color_space == JXL_COLOR_SPACE_GRAY ||
         (encoding.color_space == JXL_COLOR_SPACE_RGB && encoding.primaries == JXL_PRIMARIES_SRGB)))
        return {};
    // A failure at either ICC step returns an empty profile, the same result as sRGB.
    std::size_t size = 0;
    if (Jxl().JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS)
        return {};
    std::vector<std::uint8_t> icc(size);
    if (Jxl().JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), icc.size()) !=
        JXL_DEC_SUCCESS)
        return {};
    return icc;
}

} // namespace

const TGraphicClass& TJpegXlGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TJpegXlGraphic", &CreateGraphic<TJpegXlGraphic>,
                                            &TRoridedUvGraphic::StaticClass(), &TJpegXlGraphic::CanLoadStream};
    return graphicClass;
}

bool TJpegXlGraphic::CanLoadStream(TStream& stream) {
    // Told by the signatures alone, so looking at a file does not open libjxl.
    std::array<std::uint8_t, kContainerSignature.size()> header;
    // A bare codestream is known by its first two bytes; the container needs all twelve to match.
    if (!PeekHeader(stream, header, 2)) return false;
    return std::equal(kCodestreamSignature.begin(), kCodestreamSignature.end(), header.begin()) ||
           header == kContainerSignature;
}

void TJpegXlGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    // Cleared so a reload keeps nothing of the previous picture's profile, EXIF or XMP.
    Metadata() = {};
    Jxl();  // a missing libjxl fails the job before any work
    // Because the input is closed below, a file cut short reports JXL_DEC_NEED_MORE_INPUT instead
    // of waiting for more data.
    const std::vector<std::uint8_t> file = ReadToEnd(stream, kLabel);
    // libjxl prints a line on the standard error stream for every failure it meets; the reader
    // reports them itself, after the decoding.
    std::optional<TSilencedStderr> silence(std::in_place);
    const std::unique_ptr<JxlDecoder, DecoderFree> owner(Jxl().JxlDecoderCreate(nullptr));
    // The runner gets two worker threads.
    const std::unique_ptr<void, RunnerFree> runner(Jxl().JxlThreadParallelRunnerCreate(nullptr, 2));
    JxlDecoder* const decoder = owner.get();
    // Any failed setup step is an invalid picture. Unpremultiplying makes the alpha written to the
    // surface straight.
    if (!decoder || !runner ||
        Jxl().JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE |
                                               JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetParallelRunner(decoder, Jxl().JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetDecompressBoxes(decoder, JXL_TRUE) != JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetUnpremultiplyAlpha(decoder, JXL_TRUE) != JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetInput(decoder, file.data(), file.size()) != JXL_DEC_SUCCESS)
        Invalid();
    Jxl().JxlDecoderCloseInput(decoder);

    JxlBasicInfo info{};
    // Three 8-bit channels until basic info is seen, with each row padded to a multiple of 4
    // bytes.
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 4};
    bool haveInfo = false, haveBuffer = false, haveImage = false, cut = false;
    std::vector<std::uint8_t> exif, xmp;
    BoxReader box(decoder);
    for (;;) {
        const JxlDecoderStatus status = Jxl().JxlDecoderProcessInput(decoder);
        if (status == JXL_DEC_SUCCESS) break;
        if (status == JXL_DEC_BASIC_INFO) {
            if (Jxl().JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS) Invalid();
            // The size is checked before any surface is made for it.
            RequireAllowedSize(info.xsize, info.ysize, file.size(), kLabel);
            format.num_channels = info.alpha_bits > 0 ? 4 : 3;
            Properties = TImageProperties{};
            Properties.ImageWidth = static_cast<std::int32_t>(info.xsize);
            Properties.ImageHeight = static_cast<std::int32_t>(info.ysize);
            ProgressArea = Rect(0, 0, Properties.ImageWidth, 1);
            StartStage(SLoadingData);
            PrepareSurface(*this, Properties.ImageWidth, Properties.ImageHeight, info.alpha_bits > 0);
            haveInfo = true;
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            Metadata().IccProfile = ProfileOf(decoder);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t size = 0;
            // The buffer is the surface from ScanLine(0) over all rows. It is refused before basic
            // info, on a second request, or when libjxl needs more bytes than the surface holds.
            const std::size_t surfaceBytes = BytesPerScanline(Width(), PixelFormat()) * static_cast<std::size_t>(Height());
            if (!haveInfo || haveBuffer || Jxl().JxlDecoderImageOutBufferSize(decoder, &format, &size) != JXL_DEC_SUCCESS ||
                size > surfaceBytes ||
                Jxl().JxlDecoderSetImageOutBuffer(decoder, &format, ScanLine(0), surfaceBytes) != JXL_DEC_SUCCESS)
                Invalid();
            haveBuffer = true;
        } else if (status == JXL_DEC_FULL_IMAGE) {
            haveImage = true;
            // Later frames of an animation are not wanted, nor the boxes behind them.
            if (info.have_animation) break;
        } else if (status == JXL_DEC_BOX) {
            box.Finish();
            JxlBoxType type;
            // JXL_TRUE asks for the unpacked type, so a Brotli-packed box shows as Exif or xml.
            if (Jxl().JxlDecoderGetBoxType(decoder, type, JXL_TRUE) != JXL_DEC_SUCCESS) continue;
            const std::string_view name(type, 4);
            // Only the first box of each kind is read; later ones are skipped while the vector
            // holds data.
            if (name == "Exif" && exif.empty()) {
                box.Start(exif);
            } else if (name == "xml " && xmp.empty()) {
                box.Start(xmp);
            }
        } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            if (box.Grow()) continue;
            // A box past the cap ends the load as invalid before the picture is done. Afterwards
            // it only stops reading, and the picture is kept.
            if (!haveImage) Invalid();
            break;
        } else if (status == JXL_DEC_NEED_MORE_INPUT && haveImage) {
            // The input ended inside a box after the picture, so that box is lost and flagged.
            box.Drop();
            break;
        } else if (status == JXL_DEC_NEED_MORE_INPUT && haveBuffer && Jxl().JxlDecoderFlushImage(decoder) == JXL_DEC_SUCCESS) {
            cut = haveImage = true;
            break;
        } else {
            Invalid();
        }
    }
    box.Finish();
    silence.reset();
    if (!haveImage) Invalid();
    if (cut) WarnDamagedData(kLabel);
    if (box.Dropped()) WarnDamagedMetadata(kLabel, "metadata box");
    // libjxl writes red first; the swap covers 3 or 4 channels per pixel, as chosen from alpha.
    for (int y = 0; y < Height(); ++y) SwapRedBlue(ScanLine(y), static_cast<std::size_t>(Width()), format.num_channels);
    Metadata().Xmp.assign(xmp.begin(), xmp.end());
    // ExifAfterOffset skips the offset field that the JPEG XL Exif box puts before the TIFF
    // header.
    if (!exif.empty()) TakeExif(Metadata(), ExifAfterOffset(exif, kLabel), kLabel, false);
    EndStage();
}

} // namespace quorvix
