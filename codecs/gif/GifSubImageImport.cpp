// Making a frame from another frame, a bitmap surface or any graphic: colour reduction,
// the frame's colour table and the transparency taken from the source.
#include "GifSubImage.h"

#include <array>
#include <unordered_map>

#include "ColorReduction.h"
#include "DibAccess.h"
#include "GifExtensions.h"
#include "GifGraphic.h"
#include "platform/ByteOrder.h"
#include "platform/Canvas.h"
#include "platform/Icon.h"
#include "platform/Metafile.h"
#include "platform/Picture.h"

namespace quorvix {

namespace {

// One byte a pixel of the top-left width x height pixels of source, rows top first: 1 where
// marks(blue, green, red) holds for the pixel, else 0.
template <typename Marks>
std::vector<std::uint8_t> MaskOf(const TBitmap& source, int width, int height, Marks marks) {
    // Each row is read as blue, green, red triples, which is the order marks receives them in.
    const auto w = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> mask(w * static_cast<std::size_t>(height), 0);
    std::vector<std::uint8_t> bgr(w * 3);
    for (int y = 0; y < height; ++y) {
        source.ReadRowBGR(y, 0, width, bgr.data());
        std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) row[x] = marks(bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2]);
    }
    return mask;
}

} // namespace

void TGIFSubImage::Assign(const TPersistent& source) {
    // A frame assigned to itself is left alone, because AssignFrame clears this frame first, which
    // would wipe the source.
    if (const auto* frame = dynamic_cast<const TGIFSubImage*>(&source)) {
        if (frame != this) AssignFrame(*frame);
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
        AssignBitmap(*bitmap);
        return;
    }
    if (const auto* picture = dynamic_cast<const TPicture*>(&source)) {
        // A picture without a graphic clears the frame.
        if (picture->Graphic())
            Assign(*picture->Graphic());
        else
            Clear();
        return;
    }
    if (const auto* graphic = dynamic_cast<const TGraphic*>(&source)) {
        AssignGraphic(*graphic);
        return;
    }
    TGIFItem::Assign(source);
}

void TGIFSubImage::AssignTo(TPersistent& dest) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        // RenderFrame builds and caches the rendered bitmap, hence the const_cast.
        bitmap->Assign(const_cast<TGIFSubImage*>(this)->RenderFrame());
        return;
    }
    TGIFItem::AssignTo(dest);
}

void TGIFSubImage::AssignFrame(const TGIFSubImage& source) {
    // An empty source leaves this frame cleared. The rendered bitmap is copied but the
    // transparency mask is not, so it stays pending as Clear left it.
    Clear();
    if (source.Empty()) return;
    Descriptor = source.Descriptor;
    IsTransparent = source.IsTransparent;
    PixelData = source.PixelData;
    LocalColors.Assign(source.LocalColors);
    // Extensions are copied through their file form, so every kind copies the same way.
    TMemoryStream buffer;
    for (const auto& extension : source.FrameExtensions) extension->SaveToStream(buffer);
    buffer.SetPosition(0);
    FrameExtensions.LoadFromStream(buffer, *this);
    if (source.RenderedBitmap) {
        RenderedBitmap = std::make_unique<TBitmap>();
        RenderedBitmap->Assign(*source.RenderedBitmap);
    }
}

void TGIFSubImage::AssignBitmap(const TBitmap& source) {
    Clear();
    if (source.Empty()) return;
    CheckDimensions(source);
    // The key mask is read from the source's own colours, before any reduction changes them.
    std::vector<std::uint8_t> keyMask = KeyColorMask(source);
    auto rendered = std::make_unique<TBitmap>();
    const TGIFDefaults& defaults = GIFDefaults();
    // Indexed bitmaps are kept as they are; others are reduced with the image's settings, or with
    // the defaults for a frame that has no image.
    if (IsIndexed(source.PixelFormat()))
        rendered->Assign(source);
    else
        rendered = ReduceToPalette(source, Image() ? Image()->ReductionMethod : defaults.ReductionMethod,
                                   Image() ? Image()->DitherMethod : defaults.DitherMethod, nullptr,
                                   Image() ? Image()->PaletteBits : defaults.PaletteBits);
    ImportRendered(std::move(rendered), source.Width(), source.Height(), keyMask);
}

void TGIFSubImage::TakeOverBitmap(TBitmap& source) {
    Clear();
    if (source.Empty()) return;
    CheckDimensions(source);
    std::vector<std::uint8_t> keyMask = KeyColorMask(source);
    // The size is read before TakeOver, which leaves the source empty.
    const int width = source.Width(), height = source.Height();
    auto rendered = std::make_unique<TBitmap>();
    rendered->TakeOver(source);
    const TGIFDefaults& defaults = GIFDefaults();
    if (!IsIndexed(rendered->PixelFormat()))
        ReduceToPaletteInPlace(*rendered, Image() ? Image()->ReductionMethod : defaults.ReductionMethod,
                               Image() ? Image()->DitherMethod : defaults.DitherMethod, nullptr,
                               Image() ? Image()->PaletteBits : defaults.PaletteBits);
    ImportRendered(std::move(rendered), width, height, keyMask);
}

void TGIFSubImage::CheckDimensions(const TBitmap& source) {
    // Only the upper limit is checked; the descriptor fields hold 0 to 65535.
    if (source.Width() > 0xFFFF || source.Height() > 0xFFFF) throw GIFException(gifmsg::BadDimensions);
}

std::vector<std::uint8_t> TGIFSubImage::KeyColorMask(const TBitmap& source) {
    // Without transparency the mask is empty, so ImportRendered applies none.
    if (!source.Transparent()) return {};
    // The transparent colour is the colour of the bottom-left pixel.
    const TColor key = source.Pixel(0, source.Height() - 1);
    const std::uint8_t kr = GetRValue(key), kg = GetGValue(key), kb = GetBValue(key);
    return MaskOf(source, source.Width(), source.Height(),
                  [&](std::uint8_t b, std::uint8_t g, std::uint8_t r) { return b == kb && g == kg && r == kr; });
}

// The frame's pixel data is made only now, once the source picture is gone where it was
// consumed, so that the two never take memory together.
void TGIFSubImage::ImportRendered(std::unique_ptr<TBitmap> rendered, int width, int height,
                                  std::span<const std::uint8_t> keyMask) {
    // After Clear the size is 0 x 0, so SetWidth and then SetHeight reallocate; both drop
    // RenderedBitmap, so the new one is stored only afterwards.
    SetWidth(width);
    SetHeight(height);
    RenderedBitmap = std::move(rendered);
    AllocatePixels();
    if (Image()) Image()->ReportProgress(psStarting, 0, "Converting...");
    ImportRows(*RenderedBitmap);
    if (!keyMask.empty()) ApplyMask(keyMask);
    if (Image()) Image()->ReportProgress(psEnding, 100, "Converting...");
}

void TGIFSubImage::ImportRows(const TBitmap& rendered) {
    TPixelFormat format = rendered.PixelFormat();
    // Formats other than 1, 4 and 8 bits are read as 24-bit and take the colour-gathering path.
    if (format != pf1bit && format != pf4bit && format != pf8bit) format = pf24bit;
    const TDIBReader reader(rendered, format);
    if (format == pf24bit) {
        Import24(reader.Bitmap());
        return;
    }
    // Indexed rows share the bitmap's colour table, so indices are unpacked unchanged.
    LocalColors.FromDIBColorTable(reader.Bitmap().Palette());
    const unsigned bits = format == pf8bit ? 8 : format == pf4bit ? 4 : 1;
    const auto width = static_cast<std::size_t>(Width());
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* src = reader.ScanLine(y);
        std::uint8_t* dst = PixelData.data() + static_cast<std::size_t>(y) * width;
        UnpackIndices(src, bits, 0, width, dst);
        // Progress is reported every 32 rows (y = 31, 63, ...), with the product computed in long
        // long.
        if (Image() && (y & 31) == 31) Image()->ReportProgress(psRunning, static_cast<int>(y * 100LL / Height()), "Converting...");
    }
}

void TGIFSubImage::Import24(const TBitmap& bitmap24) {
    LocalColors.Clear();
    // The 8 most recently placed colours, searched backwards from the last one used.
    struct Slot {
        std::uint32_t Color = 0;
        int Index = 0;
        bool Used = false;
    };
    // cache is a ring written forward from position, and the search walks backwards, (slot + 7) &
    // 7 being slot - 1 modulo 8. From position 2 it tries 2, 1, 0, 7 and so on, and stops at the
    // first unused slot, past which nothing has been stored yet.
    std::array<Slot, 8> cache{};
    int position = 0;
    // Index of every colour placed so far (the table holds no duplicates).
    std::unordered_map<std::uint32_t, int> placed;
    const auto width = static_cast<std::size_t>(Width());
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* src = bitmap24.ScanLine(y);
        std::uint8_t* dst = PixelData.data() + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < width; ++x, src += 3) {
            // Bytes blue 10, green 20, red 30 are read as 0x1E140A.
            const std::uint32_t color = GetU24LE({src, 3}, 0);
            int slot = position;
            bool hit = false;
            do {
                if (!cache[slot].Used) break;
                if (cache[slot].Color == color) {
                    hit = true;
                    break;
                }
                slot = (slot + 7) & 7;
            } while (slot != position);
            if (hit) {
                dst[x] = static_cast<std::uint8_t>(cache[slot].Index);
                // A hit moves position to that slot, so the next search starts from the colour
                // just used.
                position = slot;
                continue;
            }
            // A miss looks the colour up among all colours seen so far and appends only new ones
            // to the table; the colour then goes into the next ring slot.
            auto found = placed.find(color);
            int index;
            if (found != placed.end()) {
                index = found->second;
            } else {
                index = LocalColors.AddColor(static_cast<TColor>(color));
                placed.emplace(color, index);
            }
            position = (position + 1) & 7;
            cache[position] = {color, index, true};
            dst[x] = static_cast<std::uint8_t>(index);
        }
        if (Image() && (y & 31) == 31) Image()->ReportProgress(psRunning, static_cast<int>(y * 100LL / Height()), "Converting...");
    }
    // Colours were gathered blue first.
    LocalColors.SwapRedBlue();
}

void TGIFSubImage::ApplyMask(std::span<const std::uint8_t> mask) {
    // The table is reordered first. It must then have 1 to 255 entries so that one more fits in
    // 8-bit indices; otherwise no transparency is added.
    LocalColors.Optimize();
    const int count = LocalColors.Count();
    if (count < 1 || count > 255) return;
    // Black is added as the transparent entry and taken out again if no mask byte was set.
    const int t = LocalColors.AddColor(clBlack);
    bool any = false;
    // A mask shorter than the pixel data affects only the leading pixels.
    const std::size_t n = std::min(mask.size(), PixelData.size());
    for (std::size_t i = 0; i < n; ++i)
        if (mask[i]) {
            PixelData[i] = static_cast<std::uint8_t>(t);
            any = true;
        }
    if (!any) {
        LocalColors.RemoveColor(t);
        return;
    }
    MarkTransparentIndex(t);
}

void TGIFSubImage::MarkTransparentIndex(int index) {
    // An index outside the active table does nothing; a frame without a control extension gets one
    // first.
    if (index < 0 || index >= ActiveColorMap().Count()) return;
    if (!ControlExtension) FrameExtensions.Add(std::make_unique<TGIFGraphicControlExtension>(*this));
    ControlExtension->SetTransparent(true);
    ControlExtension->SetTransparentColorIndex(index);
}

void TGIFSubImage::ApplyUnpaintedMask(const TBitmap& overWhite, const TBitmap& overBlack) {
    // Only overWhite is compared with the frame's size here; UnpaintedMask checks that the two
    // surfaces match.
    if (overWhite.Width() != Width() || overWhite.Height() != Height()) return;
    const std::vector<std::uint8_t> mask = UnpaintedMask(overWhite, overBlack);
    if (!mask.empty()) ApplyMask(mask);
}

std::vector<std::uint8_t> TGIFSubImage::UnpaintedMask(const TBitmap& overWhite, const TBitmap& overBlack) {
    // An empty surface or a pair of different sizes gives an empty mask.
    if (overWhite.Empty() || overBlack.Width() != overWhite.Width() || overBlack.Height() != overWhite.Height()) return {};
    const int width = overWhite.Width();
    const auto w = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> mask(w * static_cast<std::size_t>(overWhite.Height()));
    std::vector<std::uint8_t> white(w * 3);
    std::vector<std::uint8_t> black(w * 3);
    for (int y = 0; y < overWhite.Height(); ++y) {
        overWhite.ReadRowBGR(y, 0, width, white.data());
        overBlack.ReadRowBGR(y, 0, width, black.data());
        std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * w;
        // The OR of the three channel XORs is nonzero when any channel differs. White 255,255,255
        // against black 0,0,0 gives 255, while a pixel painted the same on both gives 0.
        for (std::size_t x = 0; x < w; ++x)
            row[x] = (white[3 * x] ^ black[3 * x]) | (white[3 * x + 1] ^ black[3 * x + 1]) |
                     (white[3 * x + 2] ^ black[3 * x + 2]);
    }
    return mask;
}

void TGIFSubImage::AssignGraphic(const TGraphic& source) {
    Clear();
    if (source.Empty()) return;
    TBitmap bitmap;
    // An icon is drawn on a 24-bit bitmap and imported. Then pixels whose mask has a nonzero blue
    // byte become transparent, provided the mask matches the frame's size.
    if (const auto* icon = dynamic_cast<const TIcon*>(&source)) {
        bitmap.SetPixelFormat(pf24bit);
        bitmap.SetSize(icon->Width(), icon->Height());
        bitmap.Canvas().Draw(0, 0, const_cast<TGraphic&>(source));
        AssignBitmap(bitmap);
        // Icon pixels whose mask is white are transparent.
        const TBitmap& iconMask = icon->Mask();
        if (iconMask.Width() == Width() && iconMask.Height() == Height())
            ApplyMask(MaskOf(iconMask, Width(), Height(), [](std::uint8_t b, std::uint8_t, std::uint8_t) { return b != 0; }));
        return;
    }
    if (const auto* metafile = dynamic_cast<const TMetafile*>(&source)) {
        // The metafile is drawn twice, once on a new bitmap and once on one filled black; the
        // first drawing is passed as the white surface, so pixels that differ between the two
        // become transparent.
        auto& graphic = const_cast<TMetafile&>(*metafile);
        bitmap.SetPixelFormat(pf24bit);
        bitmap.SetSize(metafile->Width(), metafile->Height());
        bitmap.Canvas().Draw(0, 0, graphic);
        AssignBitmap(bitmap);
        TBitmap black;
        black.SetPixelFormat(pf24bit);
        black.SetSize(metafile->Width(), metafile->Height());
        black.Canvas().Brush.Color = clBlack;
        black.Canvas().FillRect(Rect(0, 0, black.Width(), black.Height()));
        black.Canvas().Draw(0, 0, graphic);
        ApplyUnpaintedMask(bitmap, black);
        return;
    }
    // Any other graphic is copied into a bitmap by Assign and imported from there.
    bitmap.Assign(source);
    AssignBitmap(bitmap);
}

} // namespace quorvix
