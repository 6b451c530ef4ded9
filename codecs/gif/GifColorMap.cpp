/*
 * Keeps a GIF colour table of at most 256 entries and ties it to the frames that use it. Edits
 * call Changed, which the global subclass answers by dropping the image's cached palette and the
 * local one by dropping its frame's. Optimize counts pixel use over the Users frames, sorts
 * entries by use, rewrites those frames' pixels and transparent index through MapImages, and cuts
 * unused entries off the end.
 */
#include "GifColorMap.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "GifExtensions.h"
#include "GifGraphic.h"
#include "GifItems.h"
#include "GifSubImage.h"
#include "GifTypes.h"

namespace quorvix {

// Example: count 5 gives 3 bits (8 slots), count 1 gives 1, count 256 gives 8.
int ColorTableBits(int count) {
    if (count <= 0) return 0;
    int bits = 1;
    while ((1 << bits) < count) ++bits;
    return bits;
}

namespace {
TGIFColor ToGifColor(TColor color) {
    return {GetRValue(color), GetGValue(color), GetBValue(color)};
}
} // namespace

void TGIFColorMap::Reserve(int needed) {
    if (needed <= capacity_) return;
    // The tracked capacity jumps to 16, then to the next multiple of 32 capped at 256: needed 17
    // gives 32, needed 40 gives 64.
    capacity_ = needed <= 16 ? 16 : std::min(256, (needed + 31) / 32 * 32);
    entries_.reserve(static_cast<std::size_t>(capacity_));
}

int TGIFColorMap::AddColor(TColor color) {
    if (Count() >= 256) throw GIFException(gifmsg::TableOverflow);
    Reserve(Count() + 1);
    entries_.push_back(ToGifColor(color));
    sorted_ = false;
    Changed();
    return Count() - 1;
}

int TGIFColorMap::AddColorOnce(TColor color) {
    const int index = FindColor(color);
    return index >= 0 ? index : AddColor(color);
}

int TGIFColorMap::FindColor(TColor color) const {
    const TGIFColor c = ToGifColor(color);
    // After Optimize the most used entries come first, so a sorted table is searched from the
    // front and an unsorted one from the back. With duplicate colours this returns the lowest or
    // the highest matching index.
    if (sorted_) {
        for (int i = 0; i < Count(); ++i)
            if (entries_[static_cast<std::size_t>(i)] == c) return i;
    } else {
        for (int i = Count() - 1; i >= 0; --i)
            if (entries_[static_cast<std::size_t>(i)] == c) return i;
    }
    return -1;
}

void TGIFColorMap::RemoveColor(int index) {
    if (index < 0 || index >= Count()) throw GIFException(gifmsg::BadColorIndex);
    // Later entries move down one index; frame pixels are not rewritten here.
    entries_.erase(entries_.begin() + index);
    sorted_ = false;
    Changed();
}

TColor TGIFColorMap::ColorAt(int index) const {
    // An out-of-range index is reported as a warning and falls back to entry 0; only an empty
    // table throws.
    if (index < 0 || index >= Count()) {
        Warn(gifmsg::BadColorIndex);
        if (Count() == 0) throw GIFException(gifmsg::EmptyColorTable);
        index = 0;
    }
    const TGIFColor& c = entries_[static_cast<std::size_t>(index)];
    return RGB(c.Red, c.Green, c.Blue);
}

void TGIFColorMap::Clear() {
    entries_.clear();
    capacity_ = 0;
    sorted_ = false;
    Changed();
}

void TGIFColorMap::FromPaletteHandle(const TPalette& palette) {
    entries_.clear();
    // Palette entries past 256 are ignored.
    const std::size_t n = std::min<std::size_t>(palette.size(), 256);
    Reserve(static_cast<int>(n));
    for (std::size_t i = 0; i < n; ++i) entries_.push_back({palette[i].peRed, palette[i].peGreen, palette[i].peBlue});
    sorted_ = false;
    Changed();
}

TPalette TGIFColorMap::ToPaletteHandle() const {
    TPalette palette;
    palette.reserve(entries_.size());
    for (const TGIFColor& c : entries_) palette.push_back({c.Red, c.Green, c.Blue, 4});
    return palette;
}

int TGIFColorMap::IndexBits() const { return ColorTableBits(Count()); }

void TGIFColorMap::Assign(const TPersistent& source) {
    if (const auto* map = dynamic_cast<const TGIFColorMap*>(&source)) {
        if (map == this) return;
        entries_ = map->entries_;
        capacity_ = map->capacity_;
        sorted_ = map->sorted_;
        Changed();
        return;
    }
    TPersistent::Assign(source);
}

void TGIFColorMap::SaveToStream(TStream& stream) const {
    if (entries_.empty()) return;
    // The table is padded with black to a power of two: 5 entries are written as 8, 24 bytes with
    // the last 9 zero. An empty table writes nothing.
    const std::size_t total = std::size_t{1} << IndexBits();
    std::vector<std::uint8_t> bytes(total * 3, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        bytes[3 * i] = entries_[i].Red;
        bytes[3 * i + 1] = entries_[i].Green;
        bytes[3 * i + 2] = entries_[i].Blue;
    }
    stream.WriteBuffer(bytes.data(), bytes.size());
}

void TGIFColorMap::LoadFromStream(TStream& stream, int count) {
    count = std::clamp(count, 0, 256);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 3);
    stream.ReadBuffer(bytes.data(), bytes.size(), GifPrematureEnd);
    // Clearing comes after the read, so when ReadBuffer raises, the old entries stay.
    entries_.clear();
    Reserve(count);
    for (int i = 0; i < count; ++i) entries_.push_back({bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]});
    sorted_ = false;
    Changed();
}

void TGIFColorMap::SwapRedBlue() {
    for (TGIFColor& c : entries_) std::swap(c.Red, c.Blue);
    Changed();
}

void TGIFColorMap::Warn(const std::string& message) const {
    if (image_) image_->ReportWarning(TGIFSeverity::gsWarning, message);
}

std::vector<std::uint32_t> TGIFColorMap::BuildHistogram() const {
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(Count()), 0);
    // Counting into all 256 possible pixel values keeps pixels beyond the table's end from
    // indexing out of range; their counts are then dropped.
    std::array<std::uint32_t, 256> all{};
    for (const TGIFSubImage* frame : Users())
        for (std::uint8_t p : frame->PixelData) ++all[p];
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = all[i];
    return counts;
}

void TGIFColorMap::MapImages(std::span<const int> oldToNew) {
    std::array<std::uint8_t, 256> map{};
    // Indices not covered by oldToNew, or mapped to a negative value, keep their value.
    for (int i = 0; i < 256; ++i)
        map[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(i < static_cast<int>(oldToNew.size()) && oldToNew[static_cast<std::size_t>(i)] >= 0
                                          ? oldToNew[static_cast<std::size_t>(i)]
                                          : i);
    for (TGIFSubImage* frame : Users()) {
        for (std::uint8_t& p : frame->PixelData) p = map[p];
        if (frame->IsTransparent && frame->ControlExtension) {
            auto& gce = *frame->ControlExtension;
            const int t = gce.TransparentColorIndex();
            // The transparent index is remapped as well, so it still names the same colour.
            gce.SetTransparentColorIndex(map[static_cast<std::size_t>(t)]);
        }
    }
}

bool TGIFColorMap::Optimize() {
    if (Count() <= 1) return false;
    // The table is marked sorted even when no reordering follows, so FindColor then searches from
    // the front.
    sorted_ = true;
    const std::vector<std::uint32_t> counts = BuildHistogram();
    struct Pair {
        std::uint32_t Count;
        int Index;
    };
    std::vector<Pair> pairs(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) pairs[i] = {counts[i], static_cast<int>(i)};

    // Quicksort by count, highest first, in the exact partition order that fixes the order
    // of equal counts.
    auto sort = [&](auto& self, int l, int r) -> void {
        int i;
        do {
            i = l;
            int j = r;
            const std::int64_t pivot = pairs[static_cast<std::size_t>((l + r) / 2)].Count;
            do {
                while (static_cast<std::int64_t>(pairs[static_cast<std::size_t>(i)].Count) - pivot > 0) ++i;
                while (static_cast<std::int64_t>(pairs[static_cast<std::size_t>(j)].Count) - pivot < 0) --j;
                if (i <= j) {
                    std::swap(pairs[static_cast<std::size_t>(i)], pairs[static_cast<std::size_t>(j)]);
                    ++i;
                    --j;
                }
            } while (i <= j);
            if (l < j) self(self, l, j);
            l = i;
        } while (i < r);
    };
    sort(sort, 0, static_cast<int>(pairs.size()) - 1);

    // The table is already in use order, so the entries and pixels are left as they are.
    bool inOrder = true;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].Index != static_cast<int>(i)) inOrder = false;
    if (inOrder) return true;

    std::vector<int> oldToNew(pairs.size());
    // oldToNew inverts the sorted order. Example: counts 0, 5, 2 sort to old entries 1, 2, 0,
    // giving oldToNew 2, 0, 1, and the new table keeps only old entries 1 and 2.
    for (std::size_t i = 0; i < pairs.size(); ++i) oldToNew[static_cast<std::size_t>(pairs[i].Index)] = static_cast<int>(i);
    MapImages(oldToNew);

    std::vector<TGIFColor> reordered(pairs.size());
    std::size_t used = pairs.size();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        reordered[i] = entries_[static_cast<std::size_t>(pairs[i].Index)];
        // Counts are in descending order, so every entry from the first zero count on is unused
        // and is cut off.
        if (pairs[i].Count == 0 && used == pairs.size()) used = i;
    }
    reordered.resize(used);
    entries_ = std::move(reordered);
    Changed();
    return true;
}

// ---- global and local tables --------------------------------------------------------------

std::vector<TGIFSubImage*> TGIFGlobalColorMap::Users() const {
    std::vector<TGIFSubImage*> frames;
    if (!Image()) return frames;
    for (const auto& frame : Image()->Frames)
        if (&frame->ActiveColorMap() == this) frames.push_back(frame.get());
    return frames;
}

bool TGIFGlobalColorMap::Optimize() {
    // Without an image or any frames there are no pixel counts to sort by, so Optimize reports
    // false.
    if (!Image() || Image()->Frames.Count() == 0) return false;
    return TGIFColorMap::Optimize();
}

void TGIFGlobalColorMap::Changed() {
    if (Image()) Image()->DropImagePalette();
}

std::vector<TGIFSubImage*> TGIFLocalColorMap::Users() const {
    if (frame_) return {frame_};
    return {};
}

void TGIFLocalColorMap::Changed() {
    if (frame_) frame_->DropFramePalette();
}

} // namespace quorvix
