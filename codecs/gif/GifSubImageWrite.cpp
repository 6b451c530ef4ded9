// Writing a frame: its extensions, image descriptor, local colour table and encoded pixels.
#include "GifSubImage.h"

#include <algorithm>

#include "GifEncoders.h"
#include "GifExtensions.h"
#include "GifGraphic.h"

namespace quorvix {

// Extensions are always written, but an empty frame writes no descriptor or data.
void TGIFSubImage::SaveToStream(TStream& stream) {
    FrameExtensions.SaveToStream(stream);
    if (Empty()) return;
    if (LocalColors.Count() > 0) {
        // Bit 7 marks the local table, bit 5 its sorted order, and the low bits hold IndexBits −
        // 1, so an unsorted table with IndexBits 4 gives 0x83.
        Descriptor.PackedFields = static_cast<std::uint8_t>(0x80 | (LocalColors.Sorted() ? 0x20 : 0) |
                                                            ((LocalColors.IndexBits() - 1) & 7));
    } else {
        // Without a local table, bits 6, 4 and 3 are kept, and the flag, sorted and size bits are
        // cleared.
        Descriptor.PackedFields &= 0x58;
    }
    const TImageDescriptor& d = Descriptor;
    std::uint8_t bytes[10] = {ImageSeparator, 0, 0, 0, 0, 0, 0, 0, 0, d.PackedFields};
    SetU16LE(bytes, 1, d.Left);
    SetU16LE(bytes, 3, d.Top);
    SetU16LE(bytes, 5, d.Width);
    SetU16LE(bytes, 7, d.Height);
    stream.WriteBuffer(bytes, sizeof bytes);
    LocalColors.SaveToStream(stream);
    CompressData(stream);
}

void TGIFSubImage::CompressData(TStream& stream) {
    int codeSize;
    int colorCount;
    if (LocalColors.Count() > 0) {
        codeSize = LocalColors.IndexBits();
        colorCount = LocalColors.Count();
    } else {
        // The code size comes from the global bits per pixel, or 8 without an owning image, and
        // colorCount is 1 << that size clamped to 0..8, so 8 gives 256.
        codeSize = Image() ? Image()->BitsPerPixel() : 8;
        colorCount = 1 << std::clamp(codeSize, 0, 8);
    }
    // The encoder follows the image's setting, or the process-wide default when there is no owning
    // image.
    const bool rle = Image() ? Image()->EncoderKind == EncodeRLE : GIFDefaults().EncoderKind == EncodeRLE;
    std::unique_ptr<TGIFEncoder> encoder;
    if (rle)
        encoder = std::make_unique<TRLEEncoder>();
    else
        encoder = std::make_unique<TLZWEncoder>();
    encoder->Encode(stream, codeSize, colorCount, PixelData, Interlaced(), Height(), Width());
}

} // namespace quorvix
