// Block items of a GIF file: the item base, the header with the logical screen and the global
// colour table, the trailer, and raw data sub-blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GifColorMap.h"
#include "GifTypes.h"
#include "platform/ByteOrder.h"
#include "platform/Classes.h"

namespace quorvix {

class TGIFImage;

class TGIFItem : public TPersistent {
public:
    explicit TGIFItem(TGIFImage* image) : image_(image) {}
    ~TGIFItem() override = default;
    TGIFItem(const TGIFItem&) = delete;
    TGIFItem& operator=(const TGIFItem&) = delete;
    std::string ClassName() const override { return "TGIFItem"; }

    // 1 when GIF87a suffices, 2 when GIF89a is needed.
    virtual int VersionNeeded() const { return 1; }
    // Passes a warning to the owning image's warning event.
    virtual void Warn(const std::string& message) const;
    virtual void SaveToStream(TStream& stream) = 0;
    virtual void LoadFromStream(TStream& stream) = 0;
    void SaveToFile(const std::string& fileName);
    void LoadFromFile(const std::string& fileName);

    TGIFImage* Image() const { return image_; }

private:
    TGIFImage* image_;
};

struct TLogicalScreenDescriptor {
    std::uint16_t ScreenWidth = 0;
    std::uint16_t ScreenHeight = 0;
    std::uint8_t PackedFields = 0;
    std::uint8_t BackgroundColorIndex = 0;
    std::uint8_t AspectRatio = 0;
};

class TGIFHeader final : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* image) : TGIFItem(image), GlobalColors(image) {}
    std::string ClassName() const override { return "TGIFHeader"; }

    // Writes signature, version (from the image), the logical screen descriptor with its
    // packed byte recomputed, and the global colour table.
    void SaveToStream(TStream& stream) override;
    // Reads signature (also after a 4-byte prefix), screen descriptor and global table.
    void LoadFromStream(TStream& stream) override;
    void Assign(const TPersistent& source) override;
    // Recomputes the packed byte from the colour tables of the image.
    void Prepare();
    void Clear();

    TLogicalScreenDescriptor ScreenDescriptor;
    TGIFGlobalColorMap GlobalColors;
};

class TGIFTrailer final : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    std::string ClassName() const override { return "TGIFTrailer"; }
    void SaveToStream(TStream& stream) override;
    // A byte other than 0x3B warns "Invalid Image trailer"; the end of the stream is accepted.
    void LoadFromStream(TStream& stream) override;
};

// One raw data sub-block (1 to 255 bytes).
class TGIFBlock {
public:
    explicit TGIFBlock(int size) : data_(static_cast<std::size_t>(size), 0) {}
    int Size() const { return static_cast<int>(data_.size()); }
    std::vector<std::uint8_t>& Data() { return data_; }
    const std::vector<std::uint8_t>& Data() const { return data_; }
    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TStream& stream);

private:
    std::vector<std::uint8_t> data_;
};

// The codec's short-read error, for TStream's reads: raises "Premature end of data".
[[noreturn]] void GifPrematureEnd();

} // namespace quorvix
