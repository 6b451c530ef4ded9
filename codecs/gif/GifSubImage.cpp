#include "GifSubImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "ColorReduction.h"
#include "DibAccess.h"
#include "Ditherers.h"
#include "GifEncoders.h"
#include "GifExtensions.h"
#include "GifGraphic.h"
#include "GifLzwDecoder.h"
#include "platform/Canvas.h"
#include "platform/Icon.h"
#include "platform/Palettes.h"
#include "platform/Picture.h"

namespace quorvix {

namespace {

// A frame cannot describe more pixels than its data could reach: LZW yields at most 4096
// pixels per byte. Small files keep a floor, since pixels the data does not reach keep their
// fill; no frame goes beyond 2^30 pixels.
bool FramePixelsPlausible(std::uint64_t pixels, std::int64_t bytesLeft) {
    const std::uint64_t reach = static_cast<std::uint64_t>(std::max<std::int64_t>(0, bytesLeft)) * 4096;
    return pixels <= std::min<std::uint64_t>(std::uint64_t{1} << 30, std::max<std::uint64_t>(std::uint64_t{1} << 24, reach));
}

// a * b / c rounded to the nearest integer, halves away from zero; -1 when c is 0.
int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    return static_cast<int>(std::llround(static_cast<long double>(a) * b / c));
}

} // namespace

TGIFSubImage::TGIFSubImage(TGIFImage* image)
    : TGIFItem(image), LocalColors(image, this), FrameExtensions(image) {}

TGIFSubImage::~TGIFSubImage() {
    // Extensions refer back to this frame: free them while its fields still exist.
    FrameExtensions.Clear();
}

int TGIFSubImage::VersionNeeded() const {
    return (LocalColors.Sorted() || FrameExtensions.Count() > 0) ? 2 : 1;
}

bool TGIFSubImage::Empty() const { return PixelData.empty() || Width() == 0 || Height() == 0; }

TGIFColorMap& TGIFSubImage::ActiveColorMap() const {
    auto& local = const_cast<TGIFLocalColorMap&>(LocalColors);
    if (local.Count() > 0) return local;
    if (Image() && Image()->FileHeader.GlobalColors.Count() > 0) return Image()->FileHeader.GlobalColors;
    return local;
}

void TGIFSubImage::AllocatePixels() {
    PixelData.assign(static_cast<std::size_t>(Width()) * static_cast<std::size_t>(Height()), 0);
}

void TGIFSubImage::FitScreen() {
    if (!Image()) return;
    TLogicalScreenDescriptor& screen = Image()->FileHeader.ScreenDescriptor;
    const int right = Left() + Width();
    const int bottom = Top() + Height();
    if (right > screen.ScreenWidth) {
        const bool warn = screen.ScreenWidth != 0;
        screen.ScreenWidth = static_cast<std::uint16_t>(std::min(right, 0xFFFF));
        if (warn) {
            Warn(gifmsg::WidthTooSmall);
            Warn(gifmsg::ExceedsScreen);
        }
    }
    if (bottom > screen.ScreenHeight) {
        const bool warn = screen.ScreenHeight != 0;
        screen.ScreenHeight = static_cast<std::uint16_t>(std::min(bottom, 0xFFFF));
        if (warn) {
            Warn(gifmsg::HeightTooSmall);
            Warn(gifmsg::ExceedsScreen);
        }
    }
}

void TGIFSubImage::SetWidth(int value) {
    if (value < 0 || value > 0xFFFF) throw GIFException(gifmsg::BadDimensions);
    if (value == Width()) return;
    DropRenderedBitmap();
    Descriptor.Width = static_cast<std::uint16_t>(value);
    AllocatePixels();
    FitScreen();
}

void TGIFSubImage::SetHeight(int value) {
    if (value < 0 || value > 0xFFFF) throw GIFException(gifmsg::BadDimensions);
    if (value == Height()) return;
    DropRenderedBitmap();
    Descriptor.Height = static_cast<std::uint16_t>(value);
    AllocatePixels();
    FitScreen();
}

void TGIFSubImage::SetInterlaced(bool value) {
    Descriptor.PackedFields = static_cast<std::uint8_t>(value ? Descriptor.PackedFields | 0x40 : Descriptor.PackedFields & ~0x40);
}

std::uint8_t TGIFSubImage::Pixel(int x, int y) const {
    if (Empty()) throw GIFException(gifmsg::EmptyImage);
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) throw GIFException(gifmsg::BadPixelCoordinates);
    return PixelData[static_cast<std::size_t>(y) * Width() + static_cast<std::size_t>(x)];
}

std::uint8_t* TGIFSubImage::ScanLine(int y) {
    if (Empty()) throw GIFException(gifmsg::EmptyImage);
    if (y < 0 || y >= Height()) throw GIFException(gifmsg::BadPixelCoordinates);
    return PixelData.data() + static_cast<std::size_t>(y) * Width();
}

void TGIFSubImage::DropFramePalette() {
    if (!FramePalette) return;
    FramePalette.reset();
    if (RenderedBitmap && IsIndexed(RenderedBitmap->PixelFormat())) {
        DropRenderedBitmap();
        if (Image()) {
            Image()->PaletteWasChanged = true;
            Image()->NotifyChanged();
        }
    }
}

void TGIFSubImage::DropRenderedBitmap() {
    RenderedBitmap.reset();
    TransparencyMask.reset();
    MaskPending = true;
}

void TGIFSubImage::Clear() {
    FrameExtensions.Clear();
    LocalColors.Clear();
    PixelData.clear();
    PixelData.shrink_to_fit();
    DropRenderedBitmap();
    FramePalette.reset();
    Descriptor.Width = 0;
    Descriptor.Height = 0;
    IsTransparent = false;
    ControlExtension = nullptr;
}

int TGIFSubImage::TransparentIndex() const {
    return (IsTransparent && ControlExtension) ? ControlExtension->TransparentColorIndex() : -1;
}

// ---- writing -------------------------------------------------------------------------------

void TGIFSubImage::SaveToStream(TStream& stream) {
    FrameExtensions.SaveToStream(stream);
    if (Empty()) return;
    if (LocalColors.Count() > 0) {
        Descriptor.PackedFields = static_cast<std::uint8_t>(0x80 | (LocalColors.Sorted() ? 0x20 : 0) |
                                                            ((LocalColors.IndexBits() - 1) & 7));
    } else {
        Descriptor.PackedFields &= 0x58;
    }
    const TImageDescriptor& d = Descriptor;
    const std::uint8_t bytes[10] = {ImageSeparator,
                                    static_cast<std::uint8_t>(d.Left & 0xFF), static_cast<std::uint8_t>(d.Left >> 8),
                                    static_cast<std::uint8_t>(d.Top & 0xFF), static_cast<std::uint8_t>(d.Top >> 8),
                                    static_cast<std::uint8_t>(d.Width & 0xFF), static_cast<std::uint8_t>(d.Width >> 8),
                                    static_cast<std::uint8_t>(d.Height & 0xFF), static_cast<std::uint8_t>(d.Height >> 8),
                                    d.PackedFields};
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
        codeSize = Image() ? Image()->BitsPerPixel() : 8;
        colorCount = 1 << std::clamp(codeSize, 0, 8);
    }
    const bool rle = Image() ? Image()->EncoderKind == EncodeRLE : GIFDefaults().EncoderKind == EncodeRLE;
    std::unique_ptr<TGIFEncoder> encoder;
    if (rle)
        encoder = std::make_unique<TRLEEncoder>();
    else
        encoder = std::make_unique<TLZWEncoder>();
    encoder->Encode(stream, codeSize, colorCount, PixelData, Interlaced(), Height(), Width());
}

// ---- import --------------------------------------------------------------------------------

void TGIFSubImage::Assign(const TPersistent& source) {
    if (const auto* frame = dynamic_cast<const TGIFSubImage*>(&source)) {
        if (frame != this) AssignFrame(*frame);
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
        AssignBitmap(*bitmap);
        return;
    }
    if (const auto* picture = dynamic_cast<const TPicture*>(&source)) {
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
        bitmap->Assign(const_cast<TGIFSubImage*>(this)->RenderFrame());
        return;
    }
    TGIFItem::AssignTo(dest);
}

void TGIFSubImage::AssignFrame(const TGIFSubImage& source) {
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
    SetWidth(source.Width());
    SetHeight(source.Height());

    const TGIFDefaults& defaults = GIFDefaults();
    if (IsIndexed(source.PixelFormat())) {
        RenderedBitmap = std::make_unique<TBitmap>();
        RenderedBitmap->Assign(source);
    } else {
        RenderedBitmap = ReduceToPalette(source, Image() ? Image()->ReductionMethod : defaults.ReductionMethod,
                                         Image() ? Image()->DitherMethod : defaults.DitherMethod, nullptr,
                                         Image() ? Image()->PaletteBits : defaults.PaletteBits);
    }
    AllocatePixels();
    if (Image()) Image()->ReportProgress(psStarting, 0, "Converting...");
    ImportRows(*RenderedBitmap);

    if (source.Transparent() && !source.Empty()) {
        // The transparent colour is the colour of the bottom-left pixel.
        const TColor key = source.Pixel(0, source.Height() - 1);
        std::vector<std::uint8_t> mask(PixelData.size(), 0);
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(Width()) * 3);
        const std::uint8_t kr = GetRValue(key), kg = GetGValue(key), kb = GetBValue(key);
        for (int y = 0; y < Height(); ++y) {
            source.ReadRowBGR(y, 0, Width(), bgr.data());
            for (int x = 0; x < Width(); ++x) {
                const std::uint8_t* p = &bgr[static_cast<std::size_t>(x) * 3];
                mask[static_cast<std::size_t>(y) * Width() + x] = p[0] == kb && p[1] == kg && p[2] == kr;
            }
        }
        ApplyMask(mask);
    }
    if (Image()) Image()->ReportProgress(psEnding, 100, "Converting...");
}

void TGIFSubImage::ImportRows(const TBitmap& rendered) {
    TPixelFormat format = rendered.PixelFormat();
    if (format != pf1bit && format != pf4bit && format != pf8bit) format = pf24bit;
    const TDIBReader reader(rendered, format);
    if (format == pf24bit) {
        Import24(reader.Bitmap());
        return;
    }
    LocalColors.FromDIBColorTable(reader.Bitmap().Palette());
    const auto width = static_cast<std::size_t>(Width());
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* src = reader.ScanLine(y);
        std::uint8_t* dst = PixelData.data() + static_cast<std::size_t>(y) * width;
        switch (format) {
        case pf8bit: std::memcpy(dst, src, width); break;
        case pf4bit:
            for (std::size_t x = 0; x < width; ++x)
                dst[x] = static_cast<std::uint8_t>((x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4);
            break;
        default:
            for (std::size_t x = 0; x < width; ++x) dst[x] = static_cast<std::uint8_t>((src[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        }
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
    std::array<Slot, 8> cache{};
    int position = 0;
    // Index of every colour placed so far (the table holds no duplicates).
    std::unordered_map<std::uint32_t, int> placed;
    const auto width = static_cast<std::size_t>(Width());
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* src = bitmap24.ScanLine(y);
        std::uint8_t* dst = PixelData.data() + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < width; ++x, src += 3) {
            const std::uint32_t color = src[0] | (src[1] << 8) | (src[2] << 16);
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
                position = slot;
                continue;
            }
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
    LocalColors.Optimize();
    const int count = LocalColors.Count();
    if (count < 1 || count > 255) return;
    const int t = LocalColors.AddColor(clBlack);
    bool any = false;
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
    auto control = std::make_unique<TGIFGraphicControlExtension>(*this);
    control->SetTransparent(true);
    control->SetTransparentColorIndex(t);
    FrameExtensions.Add(std::move(control));
}

void TGIFSubImage::AssignGraphic(const TGraphic& source) {
    Clear();
    if (source.Empty()) return;
    TBitmap bitmap;
    if (const auto* icon = dynamic_cast<const TIcon*>(&source)) {
        bitmap.SetPixelFormat(pf24bit);
        bitmap.SetSize(icon->Width(), icon->Height());
        bitmap.Canvas().Draw(0, 0, const_cast<TGraphic&>(source));
        AssignBitmap(bitmap);
        // Icon pixels whose mask is white are transparent.
        const TBitmap& iconMask = icon->Mask();
        if (iconMask.Width() == Width() && iconMask.Height() == Height()) {
            std::vector<std::uint8_t> mask(PixelData.size(), 0);
            std::vector<std::uint8_t> bgr(static_cast<std::size_t>(Width()) * 3);
            for (int y = 0; y < Height(); ++y) {
                iconMask.ReadRowBGR(y, 0, Width(), bgr.data());
                for (int x = 0; x < Width(); ++x) mask[static_cast<std::size_t>(y) * Width() + x] = bgr[3 * x] != 0;
            }
            ApplyMask(mask);
        }
        return;
    }
    bitmap.Assign(source);
    AssignBitmap(bitmap);
}

// ---- rendering -----------------------------------------------------------------------------

const TPalette& TGIFSubImage::FramePaletteOf() {
    if (!FramePalette) {
        if (Image() && Image()->DoDither())
            FramePalette = WebSafePalette();
        else
            FramePalette = ActiveColorMap().ToPaletteHandle();
    }
    return *FramePalette;
}

TBitmap& TGIFSubImage::RenderFrame() {
    if (RenderedBitmap) return *RenderedBitmap;
    if (Empty()) {
        RenderedBitmap = std::make_unique<TBitmap>();
        RenderedBitmap->SetPixelFormat(pf8bit);
        RenderedBitmap->SetSize(Width(), Height());
        RenderedBitmap->SetPalette(FramePaletteOf());
        return *RenderedBitmap;
    }
    if (Image()) Image()->ReportProgress(psStarting, 0, "Rendering...");
    try {
        RenderedBitmap = (Image() && Image()->DoDither()) ? RenderDithered() : RenderPlain();
    } catch (...) {
        if (Image()) Image()->ReportProgress(psEnding, 0, "Rendering...");
        throw;
    }
    if (Image()) {
        Image()->ReportProgress(psEnding, 100, "Rendering...");
        if (Image()->PaletteWasChanged) Image()->NotifyChanged();
    }
    return *RenderedBitmap;
}

namespace {
// A 1-bit mask surface of the given size, all pixels opaque (index 0).
std::unique_ptr<TBitmap> NewMask(int width, int height) {
    auto mask = std::make_unique<TBitmap>();
    mask->SetPixelFormat(pf1bit);
    mask->SetSize(width, height);
    mask->SetPalette(BlackWhitePalette());
    for (int y = 0; y < height; ++y) std::memset(mask->ScanLine(y), 0, mask->RowBytes());
    return mask;
}
} // namespace

std::unique_ptr<TBitmap> TGIFSubImage::RenderPlain() {
    auto bitmap = std::make_unique<TBitmap>();
    TDIBWriter writer(*bitmap, &FramePaletteOf(), Height(), Width(), pf8bit);
    const bool buildMask = MaskPending && IsTransparent;
    const int transparent = TransparentIndex();
    std::unique_ptr<TBitmap> mask;
    bool anyTransparent = false;
    if (buildMask && transparent >= 0) mask = NewMask(Width(), Height());
    const auto width = static_cast<std::size_t>(Width());
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* src = PixelData.data() + static_cast<std::size_t>(y) * width;
        std::memcpy(writer.ScanLine(y), src, width);
        if (mask) {
            std::uint8_t* m = mask->ScanLine(y);
            for (std::size_t x = 0; x < width; ++x)
                if (src[x] == transparent) {
                    m[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                    anyTransparent = true;
                }
        }
        if (Image() && (y & 31) == 31) Image()->ReportProgress(psRunning, static_cast<int>(y * 100LL / Height()), "Rendering...");
    }
    if (MaskPending) {
        TransparencyMask = anyTransparent ? std::move(mask) : nullptr;
        MaskPending = false;
    }
    return bitmap;
}

std::unique_ptr<TBitmap> TGIFSubImage::RenderDithered() {
    auto bitmap = std::make_unique<TBitmap>();
    TDIBWriter writer(*bitmap, &FramePaletteOf(), Height(), Width(), pf8bit);
    TNetscapeColorLookup lookup;
    TFloydSteinbergDitherer ditherer(Width(), lookup);

    // Colours of the active table; indices beyond it show entry 0.
    const TGIFColorMap& map = ActiveColorMap();
    std::array<TRGB, 256> colors{};
    for (int i = 0; i < 256; ++i) {
        const int at = i < map.Count() ? i : 0;
        if (map.Count() > 0) colors[static_cast<std::size_t>(i)] = {map[at].Red, map[at].Green, map[at].Blue};
    }

    const bool buildMask = MaskPending && IsTransparent;
    const int transparent = TransparentIndex();
    std::unique_ptr<TBitmap> mask;
    bool anyTransparent = false;
    if (buildMask && transparent >= 0) mask = NewMask(Width(), Height());
    // Transparent pixels show the web-safe colour nearest to the transparent colour.
    std::uint8_t fill = 0;
    if (transparent >= 0) {
        TRGB out;
        const TRGB& c = colors[static_cast<std::size_t>(transparent)];
        fill = static_cast<std::uint8_t>(lookup.Pick(c.R, c.G, c.B, out));
    }
    const auto width = static_cast<std::size_t>(Width());
    std::vector<std::uint8_t> skip(width, 0);
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* src = PixelData.data() + static_cast<std::size_t>(y) * width;
        std::uint8_t* dst = writer.ScanLine(y);
        std::memset(dst, fill, width);
        if (mask) {
            std::uint8_t* m = mask->ScanLine(y);
            for (std::size_t x = 0; x < width; ++x) {
                skip[x] = src[x] == transparent;
                if (skip[x]) {
                    m[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                    anyTransparent = true;
                }
            }
        }
        ditherer.DitherIndexedRow(src, colors.data(), mask ? skip.data() : nullptr, dst);
        ditherer.EndRow();
    }
    if (MaskPending) {
        TransparencyMask = anyTransparent ? std::move(mask) : nullptr;
        MaskPending = false;
    }
    return bitmap;
}

void TGIFSubImage::DrawFrame(TBitmap& target, const TRect& rect, bool transparent, bool tile) {
    if (tile || !Image()) {
        StretchFrame(target, rect, transparent, tile);
        return;
    }
    const int sw = Image()->Width(), sh = Image()->Height();
    const TRect place = Rect(rect.Left + MulDiv(Left(), rect.Width(), sw), rect.Top + MulDiv(Top(), rect.Height(), sh),
                             rect.Left + MulDiv(Left() + Width(), rect.Width(), sw),
                             rect.Top + MulDiv(Top() + Height(), rect.Height(), sh));
    StretchFrame(target, place, transparent, false);
}

void TGIFSubImage::StretchFrame(TBitmap& target, const TRect& rect, bool transparent, bool tile) {
    if (Empty()) return;
    // Unscaled onto a true-colour surface: straight from the indices through the palette,
    // which gives the same pixels as the rendered bitmap and its mask.
    if (!tile && rect.Width() == Width() && rect.Height() == Height() && target.PixelFormat() == pf24bit &&
        !(Image() && Image()->DoDither())) {
        BlitFrame(target, rect.Left, rect.Top, (transparent && IsTransparent) ? TransparentIndex() : -1);
        return;
    }
    // The mask is built together with the bitmap.
    if (transparent && IsTransparent && MaskPending) DropRenderedBitmap();
    TBitmap& bitmap = RenderFrame();
    const TBitmap* mask = (transparent && IsTransparent) ? TransparencyMask.get() : nullptr;
    if (!tile) {
        StretchCopy(target, rect, bitmap, mask);
        return;
    }
    const int sw = Image() ? std::max(1, Image()->Width()) : std::max(1, Width());
    const int sh = Image() ? std::max(1, Image()->Height()) : std::max(1, Height());
    for (int y = rect.Top + Top(); y < rect.Bottom; y += sh)
        for (int x = rect.Left + Left(); x < rect.Right; x += sw)
            StretchCopy(target, Rect(x, y, x + Width(), y + Height()), bitmap, mask);
}

void TGIFSubImage::BlitFrame(TBitmap& target, int left, int top, int transparent) {
    const int x0 = std::max(left, 0), x1 = std::min(left + Width(), target.Width());
    const int y0 = std::max(top, 0), y1 = std::min(top + Height(), target.Height());
    if (x1 <= x0 || y1 <= y0) return;
    // Blue, green, red of every index; indices beyond the palette are black.
    std::array<std::array<std::uint8_t, 3>, 256> colors{};
    const TPalette& palette = FramePaletteOf();
    for (std::size_t i = 0; i < std::min<std::size_t>(palette.size(), 256); ++i)
        colors[i] = {palette[i].peBlue, palette[i].peGreen, palette[i].peRed};
    const auto width = static_cast<std::size_t>(Width());
    const auto count = static_cast<std::size_t>(x1 - x0);
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* src = PixelData.data() + static_cast<std::size_t>(y - top) * width + (x0 - left);
        std::uint8_t* dst = target.ScanLine(y) + 3 * static_cast<std::size_t>(x0);
        if (transparent < 0) {
            for (std::size_t x = 0; x < count; ++x, dst += 3) {
                const auto& c = colors[src[x]];
                dst[0] = c[0];
                dst[1] = c[1];
                dst[2] = c[2];
            }
        } else {
            for (std::size_t x = 0; x < count; ++x, dst += 3) {
                if (src[x] == transparent) continue;  // transparent: the target shows through
                const auto& c = colors[src[x]];
                dst[0] = c[0];
                dst[1] = c[1];
                dst[2] = c[2];
            }
        }
    }
}

// ---- reading -------------------------------------------------------------------------------

void TGIFSubImage::LoadFromStream(TStream& stream) {
    Clear();
    FrameExtensions.LoadFromStream(stream, *this);
    std::uint8_t next;
    if (!GifTryReadByte(stream, next)) return;
    stream.Seek(-1, soCurrent);
    if (next == TrailerByte || next == 0x00) return;

    std::uint8_t d[10];
    GifReadBuffer(stream, d, sizeof d);
    Descriptor.Separator = ImageSeparator;
    Descriptor.Left = static_cast<std::uint16_t>(d[1] | (d[2] << 8));
    Descriptor.Top = static_cast<std::uint16_t>(d[3] | (d[4] << 8));
    Descriptor.Width = static_cast<std::uint16_t>(d[5] | (d[6] << 8));
    Descriptor.Height = static_cast<std::uint16_t>(d[7] | (d[8] << 8));
    Descriptor.PackedFields = d[9];
    if (Descriptor.Width == 0 || Descriptor.Height == 0) {
        const TLogicalScreenDescriptor screen = Image() ? Image()->FileHeader.ScreenDescriptor : TLogicalScreenDescriptor{};
        Descriptor.Width = screen.ScreenWidth;
        Descriptor.Height = screen.ScreenHeight;
        Warn(gifmsg::ExceedsScreen);
    }
    if (Descriptor.PackedFields & 0x80) LocalColors.LoadFromStream(stream, 2 << (Descriptor.PackedFields & 7));
    DecodeData(stream);
    if (GIFRenderOnLoad()) RenderFrame();
}

void TGIFSubImage::DecodeData(TStream& stream) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(Width()) * static_cast<std::uint64_t>(Height());
    const std::int64_t left = std::max<std::int64_t>(0, stream.Size() - stream.Position());
    if (!FramePixelsPlausible(pixels, left) || (Image() && !Image()->ClaimLoadPixels(pixels)))
        throw GIFException(gifmsg::BadDimensions);
    const int transparent = TransparentIndex();
    PixelData.assign(static_cast<std::size_t>(pixels), static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0));

    std::uint8_t codeSize;
    if (!GifTryReadByte(stream, codeSize)) return;
    TGIFLzwDecoder decoder(stream, codeSize, [this](const std::string& m) { Warn(m); });
    const std::uint8_t fill = PixelData.empty() ? 0 : PixelData[0];
    if (!Interlaced()) {
        // Pixels the data does not reach keep the fill.
        const std::size_t got = decoder.Decode(PixelData);
        std::fill(PixelData.begin() + static_cast<std::ptrdiff_t>(got), PixelData.end(), fill);
    } else {
        // Decoded in stored order, then the rows of the four passes of the GIF standard go to
        // their places; passes without rows are skipped.
        std::vector<std::uint8_t> stored(PixelData.size());
        std::size_t got = decoder.Decode(stored);
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        const auto width = static_cast<std::size_t>(Width());
        const std::uint8_t* src = stored.data();
        for (int pass = 0; pass < 4 && got > 0; ++pass)
            for (int y = kStart[pass]; y < Height() && got > 0; y += kStep[pass]) {
                const std::size_t count = std::min(width, got);
                std::memcpy(PixelData.data() + static_cast<std::size_t>(y) * width, src, count);
                src += count;
                got -= count;
            }
    }
    decoder.Finish();
}

} // namespace quorvix
