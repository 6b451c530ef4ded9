// Registration of the TIFF and EPS readers and the loading of a picture: properties, sample
// mapping, then the blocks.
#include "formats/tiff/TIFFGraphic.h"

#include <array>

#include "formats/tiff/TIFFTags.h"
#include "platform/ByteOrder.h"

namespace quorvix {
namespace {

using namespace tiff;

// The first four bytes, read little-endian, must equal this value for the file to count as EPS.
constexpr std::uint32_t kEPSSignature = 0xC6D3D0C5;
// The TIFF section's offset sits at byte 20 of this header, and the value tested above 0 sits at
// byte 24.
constexpr std::size_t kEPSHeaderSize = 30;

} // namespace

// ---- class registration and loading -----------------------------------------------------------

const TGraphicClass& TTIFFGraphic::StaticClass() {
    // The class is registered under TRoridedUvGraphic, with CanLoadStream as its content test.
    static const TGraphicClass graphicClass{"TTIFFGraphic", &CreateGraphic<TTIFFGraphic>,
                                            &TRoridedUvGraphic::StaticClass(), &TTIFFGraphic::CanLoadStream};
    return graphicClass;
}

void TTIFFGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    std::unique_ptr<TDecoder> decoder;
    // finish ends the stage and then the decoder. It runs once on success, before the damage
    // warning, and once on failure.
    auto finish = [&] {
        EndStage();
        if (decoder) decoder->EndDecode();
    };
    try {
        if (!ReadProperties(stream, 0)) InvalidImage();
        ProgressArea = Rect(0, 0, 0, 1);
        StartStage(SPreparing);

        // Reading the chosen directory again makes it the one read last, which ReadMetadata and
        // the sample and block steps work on.
        ReadDirectory(stream, DirectoryOffset_);
        ReadMetadata(stream);
        const TPixelScheme source = PrepareSamples(stream);
        const bool damaged = LoadBlocks(stream, source, decoder);
        finish();
        if (damaged) WarnDamagedData(kDamagedLabel);
    } catch (...) {
        // An error inside finish is swallowed, so the error rethrown is the one that stopped the
        // load.
        try {
            finish();
        } catch (...) {
        }
        throw;
    }
}

void TTIFFGraphic::SaveToStream(TStream&) {}

// ---- EPS --------------------------------------------------------------------------------------

const TGraphicClass& TEPSGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TEPSGraphic", &CreateGraphic<TEPSGraphic>, &TTIFFGraphic::StaticClass(),
                                            &TEPSGraphic::CanLoadStream};
    return graphicClass;
}

bool TEPSGraphic::CanLoadStream(TStream& stream) {
    const std::int64_t start = stream.Position();
    // More than 30 bytes must remain after the position.
    if (stream.Size() - start <= static_cast<std::int64_t>(kEPSHeaderSize)) return false;
    std::array<std::uint8_t, kEPSHeaderSize> h{};
    const std::size_t got = stream.Read(h.data(), h.size());
    stream.SetPosition(start);
    if (got != h.size()) return false;
    const std::int64_t tiffOffset = GetU32LE(h, 20);
    // The TIFF offset must point past the end of the binary header, and the value at byte 24 must
    // be nonzero.
    return GetU32LE(h, 0) == kEPSSignature && start + static_cast<std::int64_t>(kEPSHeaderSize) < tiffOffset &&
           GetU32LE(h, 24) > 0;
}

void TEPSGraphic::LoadFromStream(TStream& stream) {
    std::array<std::uint8_t, kEPSHeaderSize> h{};
    stream.ReadBuffer(h.data(), h.size());
    if (GetU32LE(h, 0) != kEPSSignature) InvalidImage(kEPSLabel);
    // After the 30 header bytes, seeking by the offset minus 30 lands at that offset from where
    // the header began. For example, offset 100 skips 70 more bytes, and TTIFFGraphic then takes
    // that position as its start.
    stream.Seek(static_cast<std::int64_t>(GetU32LE(h, 20)) - static_cast<std::int64_t>(kEPSHeaderSize), soCurrent);
    TTIFFGraphic::LoadFromStream(stream);
}

} // namespace quorvix
