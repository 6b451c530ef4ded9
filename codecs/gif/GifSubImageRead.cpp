// Reading a frame: extensions, image descriptor, local colour table and the LZW pixel data.
#include "GifSubImage.h"

#include <algorithm>
#include <cstring>

#include "GifExtensions.h"
#include "GifGraphic.h"
#include "GifLzwDecoder.h"
#include "platform/PictureSize.h"
#include "platform/Warnings.h"

namespace quorvix {

// The frame's extensions are read first. One byte is then peeked and put back by the seek, so the
// descriptor read below starts at the separator. A trailer or a zero byte at that point means no
// image follows, and the frame is left as Clear made it.
void TGIFSubImage::LoadFromStream(TStream& stream) {
    Clear();
    FrameExtensions.LoadFromStream(stream, *this);
    std::uint8_t next;
    if (!stream.TryReadByte(next)) return;
    stream.Seek(-1, soCurrent);
    if (next == TrailerByte || next == 0x00) return;

    std::uint8_t d[10];
    // d[0] holds the separator byte. Left, top, width and height are little-endian pairs at
    // offsets 1, 3, 5 and 7, and the packed fields are at offset 9.
    stream.ReadBuffer(d, sizeof d, GifPrematureEnd);
    Descriptor.Separator = ImageSeparator;
    Descriptor.Left = GetU16LE(d, 1);
    Descriptor.Top = GetU16LE(d, 3);
    Descriptor.Width = GetU16LE(d, 5);
    Descriptor.Height = GetU16LE(d, 7);
    Descriptor.PackedFields = d[9];
    // A zero width or height is replaced by the owning image's screen size, or by a default screen
    // descriptor when there is no owning image, and a warning is given.
    if (Descriptor.Width == 0 || Descriptor.Height == 0) {
        const TLogicalScreenDescriptor screen = Image() ? Image()->FileHeader.ScreenDescriptor : TLogicalScreenDescriptor{};
        Descriptor.Width = screen.ScreenWidth;
        Descriptor.Height = screen.ScreenHeight;
        Warn(gifmsg::ExceedsScreen);
    }
    // Bit 7 flags a local table, whose entry count is 2 << (low three bits): 0 gives 2, 3 gives 16
    // and 7 gives 256.
    if (Descriptor.PackedFields & 0x80) LocalColors.LoadFromStream(stream, 2 << (Descriptor.PackedFields & 7));
    DecodeData(stream);
    if (GIFRenderOnLoad()) RenderFrame();
}

void TGIFSubImage::DecodeData(TStream& stream) {
    // The product is taken in 64 bits, so even 65535 × 65535 cannot overflow.
    const std::uint64_t pixels = static_cast<std::uint64_t>(Width()) * static_cast<std::uint64_t>(Height());
    const auto left = static_cast<std::uint64_t>(std::max<std::int64_t>(0, stream.Size() - stream.Position()));
    // The count is checked against the bytes left in the stream and against the image's claim,
    // before any memory is allocated.
    if (!PicturePixelsAllowed(pixels, left) || (Image() && !Image()->ClaimLoadPixels(pixels)))
        throw GIFException(gifmsg::BadDimensions);
    const int transparent = TransparentIndex();
    // Every pixel starts as the transparent index, or 0 when there is none.
    PixelData.assign(static_cast<std::size_t>(pixels), static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0));

    std::uint8_t codeSize;
    // Without a code-size byte the frame keeps the fill, and an incomplete-data note is given only
    // when pixels were expected.
    if (!stream.TryReadByte(codeSize)) {
        if (pixels > 0) NoteIncompleteData();
        return;
    }
    if (codeSize > 8 && codeSize <= TGIFLzwDecoder::kMaxMinCodeSize)
        Warn(TGIFLzwDecoder::kNonstandardCodeSize + std::to_string(codeSize));
    TGIFLzwDecoder decoder(stream, codeSize, [this](const std::string& m) { Warn(m); });
    // The fill is read before decoding, which overwrites PixelData[0].
    const std::uint8_t fill = PixelData.empty() ? 0 : PixelData[0];
    if (!Interlaced()) {
        // Pixels the data does not reach keep the fill.
        const std::size_t got = decoder.Decode(PixelData);
        if (got < PixelData.size()) NoteIncompleteData();
        std::fill(PixelData.begin() + static_cast<std::ptrdiff_t>(got), PixelData.end(), fill);
    } else {
        // Decoded in stored order, then the rows of the four passes of the GIF standard go to
        // their places; passes without rows are skipped.
        std::vector<std::uint8_t> stored(PixelData.size());
        std::size_t got = decoder.Decode(stored);
        if (got < stored.size()) NoteIncompleteData();
        // Pass starts and steps: for height 10, pass 0 places rows 0 and 8, pass 1 row 4, pass 2
        // rows 2 and 6, and pass 3 rows 1, 3, 5, 7 and 9.
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        const auto width = static_cast<std::size_t>(Width());
        const std::uint8_t* src = stored.data();
        for (int pass = 0; pass < 4 && got > 0; ++pass)
            for (int y = kStart[pass]; y < Height() && got > 0; y += kStep[pass]) {
                // When decoding stopped short, the last row placed is copied only in part, and its
                // remaining pixels and all later rows keep the fill.
                const std::size_t count = std::min(width, got);
                std::memcpy(PixelData.data() + static_cast<std::size_t>(y) * width, src, count);
                src += count;
                got -= count;
            }
    }
    decoder.Finish();
}

void TGIFSubImage::NoteIncompleteData() {
    // Without an owning image, the damaged-data warning is given under the GIF label.
    if (Image()) Image()->NoteIncompleteData();
    else WarnDamagedData(kGifLabel);
}

} // namespace quorvix
