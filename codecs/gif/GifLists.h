// Owning lists of the object model: the frames of an image and the extensions of a frame.
#pragma once

#include <memory>
#include <vector>

#include "GifExtensions.h"
#include "GifTypes.h"

namespace quorvix {

class TGIFImage;
class TGIFSubImage;

// A list that owns its items: deleting an item or clearing the list frees the items.
template <class T>
class TGIFList {
public:
    explicit TGIFList(TGIFImage* image) : image_(image) {}
    TGIFList(const TGIFList&) = delete;
    TGIFList& operator=(const TGIFList&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    T& operator[](int index) const { return *items_.at(static_cast<std::size_t>(index)); }
    T* Item(int index) const { return items_.at(static_cast<std::size_t>(index)).get(); }
    // Appends and answers the index.
    int Add(std::unique_ptr<T> item) {
        items_.push_back(std::move(item));
        return Count() - 1;
    }
    // Unlinks an item without freeing it.
    std::unique_ptr<T> Remove(const T* item) {
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->get() == item) {
                std::unique_ptr<T> owned = std::move(*it);
                items_.erase(it);
                return owned;
            }
        return nullptr;
    }
    void Delete(int index) {
        // Unlink first so the item's destructor never sees itself in the list.
        std::unique_ptr<T> owned = std::move(items_.at(static_cast<std::size_t>(index)));
        items_.erase(items_.begin() + index);
    }
    void Clear() {
        while (!items_.empty()) Delete(Count() - 1);
    }
    int IndexOf(const T* item) const {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i].get() == item) return static_cast<int>(i);
        return -1;
    }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    // Each item's SaveToStream, in list order.
    void SaveToStream(TStream& stream) const {
        for (const auto& item : items_) item->SaveToStream(stream);
    }
    TGIFImage* Image() const { return image_; }

private:
    TGIFImage* image_;
    std::vector<std::unique_ptr<T>> items_;
};

class TGIFImageList final : public TGIFList<TGIFSubImage> {
public:
    using TGIFList::TGIFList;
    ~TGIFImageList() { Clear(); }
    // The block loop: frames until the trailer, the end of the stream or an unknown block.
    void LoadFromStream(TStream& stream, TGIFImage& image);
    // Saves every frame, reporting progress after each.
    void SaveToStream(TStream& stream) const;
};

class TGIFExtensionList final : public TGIFList<TGIFExtension> {
public:
    using TGIFList::TGIFList;
    ~TGIFExtensionList() { Clear(); }
    // Extensions until an image separator, the trailer or the end of the stream.
    void LoadFromStream(TStream& stream, TGIFSubImage& frame);
};

} // namespace quorvix
