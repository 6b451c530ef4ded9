// Kodak Photo-CD image packs: the base resolution (768 x 512), stored as a luma plane and two
// chroma planes of half resolution, interpolated to full size, converted from PhotoYCC and turned
// by the quarter turns the file records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TPCDGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // More than 6144 bytes, and "PCD_OPA" at the start (an overview file) or "PCD" at 2048.
    static bool CanLoadStream(TStream& stream);
    // imageIndex selects the resolution (0 to 5: 192 x 128 times 2^index); overview files always
    // report the smallest. Answers false for a file without either signature.
    bool ReadProperties(TStream& stream, int imageIndex) override;
    // A file without the signatures loads nothing and raises no error.
    void LoadFromStream(TStream& stream) override;
};

// Doubles a plane of a x b samples in place into 2a x 2b samples, all rows stride bytes apart:
// horizontal interpolation of each row (from the last row up), vertical interpolation of the
// rows between, the last row repeated.
void UpsampleChroma(std::size_t a, std::size_t b, std::size_t stride, std::span<std::uint8_t> plane);

} // namespace quorvix
