// GIF colour tables: at most 256 red-green-blue entries, owned by the header (global) or by
// a frame (local).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Types.h"

namespace quorvix {

class TGIFImage;
class TGIFSubImage;

struct TGIFColor {
    std::uint8_t Red = 0, Green = 0, Blue = 0;
    friend bool operator==(const TGIFColor&, const TGIFColor&) = default;
};

class TGIFColorMap : public TPersistent {
public:
    ~TGIFColorMap() override = default;
    std::string ClassName() const override { return "TGIFColorMap"; }

    int Count() const { return static_cast<int>(entries_.size()); }
    int Capacity() const { return capacity_; }
    bool Sorted() const { return sorted_; }
    void SetSorted(bool value) { sorted_ = value; }
    std::span<const TGIFColor> Entries() const { return entries_; }
    const TGIFColor& operator[](int index) const { return entries_[static_cast<std::size_t>(index)]; }

    // Colour values use only their low 24 bits (red in the low byte).
    int AddColor(TColor color);
    int AddColorOnce(TColor color);
    int FindColor(TColor color) const;
    void RemoveColor(int index);
    TColor ColorAt(int index) const;
    void Clear();

    void FromPaletteHandle(const TPalette& palette);
    // Colour table of a device-independent surface (entries given red, green, blue).
    void FromDIBColorTable(const TPalette& colorTable) { FromPaletteHandle(colorTable); }
    // A palette with one entry per table entry (flag 4); empty for an empty table.
    TPalette ToPaletteHandle() const;
    // Smallest b >= 1 with 2^b >= Count (0 for an empty table).
    int IndexBits() const;

    void Assign(const TPersistent& source) override;

    // Writes the entries followed by black entries up to 2^IndexBits.
    void SaveToStream(TStream& stream) const;
    // Reads count entries; a short read raises "Premature end of data".
    void LoadFromStream(TStream& stream, int count);

    // Swaps the first and third byte of every entry (used by importers that gathered blue
    // first).
    void SwapRedBlue();

    virtual void Warn(const std::string& message) const;
    // Pixel use count of every entry over the frames that use this table.
    std::vector<std::uint32_t> BuildHistogram() const;
    // Rewrites the pixels (and transparent indices) of those frames through oldToNew.
    void MapImages(std::span<const int> oldToNew);
    // Reorders the table by use, most used first, dropping unused entries when reordered.
    virtual bool Optimize();
    virtual void Changed() = 0;

protected:
    explicit TGIFColorMap(TGIFImage* image) : image_(image) {}
    // The frames whose active colour table this is.
    virtual std::vector<TGIFSubImage*> Users() const = 0;
    TGIFImage* Image() const { return image_; }

private:
    void Reserve(int needed);

    TGIFImage* image_;
    std::vector<TGIFColor> entries_;
    int capacity_ = 0;
    bool sorted_ = false;
};

class TGIFGlobalColorMap final : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFImage* image) : TGIFColorMap(image) {}
    std::string ClassName() const override { return "TGIFGlobalColorMap"; }
    bool Optimize() override;
    void Changed() override;

protected:
    std::vector<TGIFSubImage*> Users() const override;
};

class TGIFLocalColorMap final : public TGIFColorMap {
public:
    TGIFLocalColorMap(TGIFImage* image, TGIFSubImage* frame) : TGIFColorMap(image), frame_(frame) {}
    std::string ClassName() const override { return "TGIFLocalColorMap"; }
    void Changed() override;

protected:
    std::vector<TGIFSubImage*> Users() const override;

private:
    TGIFSubImage* frame_;
};

// Bits needed for count colour table entries (0 for none).
int ColorTableBits(int count);

} // namespace quorvix
