/*
 * Keeps class entries and extension records in two owning lists. Each record points at the class
 * entry whose ExtensionCount tallies the records that refer to it. AddFormat and RemoveFormat keep
 * that tally in step and mirror every change in the picture container. The container forgets a
 * class when its extensions here are withdrawn or the list is cleared. GraphicFilter reads the
 * container's registrations, not these lists.
 */
#include "formats/FileFormatList.h"

#include <algorithm>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "platform/Picture.h"

namespace quorvix {

// Destroying the list makes the picture container forget every class still listed.
TFileFormatList::~TFileFormatList() { ClearFormats(); }

int TFileFormatList::IndexOfExtension(std::string_view extension) const {
    if (extension.empty()) return -1;
    for (std::size_t i = 0; i < extensions_.size(); ++i)
        if (SameText(extensions_[i]->ExtensionText, extension)) return static_cast<int>(i);
    return -1;
}

int TFileFormatList::IndexOfClass(const TGraphicClass& graphicClass) const {
    for (std::size_t i = 0; i < classes_.size(); ++i)
        if (classes_[i]->ClassRef == &graphicClass) return static_cast<int>(i);
    return -1;
}

void TFileFormatList::AddFormat(std::string_view extension, std::string_view commonDescription,
                                std::string_view ownDescription, TFormatKinds kinds,
                                const TGraphicClass& graphicClass) {
    if (extension.empty()) return;
    // The duplicate check comes before anything is built, so the raise leaves both lists and the
    // container as they were.
    if (IndexOfExtension(extension) >= 0) LoadFailedFmt(SDuplicateFormat, {extension});

    auto record = std::make_unique<TExtensionEntry>();
    record->ExtensionText = extension;
    record->OwnDescription = ownDescription;
    record->FormatKinds = kinds;

    // Extensions of one class share one entry. Registering jpg and then jpeg for the same class
    // leaves a single entry with ExtensionCount 2.
    const int classIndex = IndexOfClass(graphicClass);
    TClassEntry* entry;
    if (classIndex >= 0) {
        entry = classes_[classIndex].get();
    } else {
        auto created = std::make_unique<TClassEntry>();
        created->ClassRef = &graphicClass;
        entry = created.get();
        classes_.push_back(std::move(created));
    }
    // An empty common description keeps the class's earlier text; a non-empty one replaces it for
    // all of the class's extensions.
    if (!commonDescription.empty()) entry->ClassDescription = commonDescription;
    ++entry->ExtensionCount;
    record->ClassEntry = entry;
    extensions_.push_back(std::move(record));

    TPicture::RegisterFileFormat(std::string(extension), ContainerDescription(static_cast<int>(extensions_.size()) - 1),
                                 graphicClass);
}

void TFileFormatList::RemoveClassEntry(TClassEntry* entry) {
    // ClassRef is read before the erase frees the entry it belongs to.
    const TGraphicClass* graphicClass = entry->ClassRef;
    std::erase_if(classes_, [entry](const auto& e) { return e.get() == entry; });
    TPicture::UnregisterGraphicClass(*graphicClass);
}

void TFileFormatList::RemoveFormat(std::string_view extension, const TGraphicClass& graphicClass) {
    if (!extension.empty()) {
        const int index = IndexOfExtension(extension);
        if (index < 0) return;
        TClassEntry* entry = extensions_[index]->ClassEntry;
        extensions_.erase(extensions_.begin() + index);
        // The class goes from the container only when this was its last extension record.
        if (--entry->ExtensionCount == 0) RemoveClassEntry(entry);
        return;
    }
    const int classIndex = IndexOfClass(graphicClass);
    if (classIndex < 0) return;
    TClassEntry* entry = classes_[classIndex].get();
    // Walks backwards so each erase shifts only records already visited, and stops once the count
    // shows no record of the class remains.
    for (std::size_t i = extensions_.size(); i-- > 0 && entry->ExtensionCount > 0;) {
        if (extensions_[i]->ClassEntry != entry) continue;
        extensions_.erase(extensions_.begin() + static_cast<std::ptrdiff_t>(i));
        --entry->ExtensionCount;
    }
    RemoveClassEntry(entry);
}

void TFileFormatList::ClearFormats() {
    // Unregistering must precede the clear, since ClassRef is read from the entries being freed.
    for (const auto& entry : classes_) TPicture::UnregisterGraphicClass(*entry->ClassRef);
    classes_.clear();
    extensions_.clear();
}

std::string TFileFormatList::ContainerDescription(int index) const {
    const TExtensionEntry& record = *extensions_.at(static_cast<std::size_t>(index));
    return record.OwnDescription.empty() ? record.ClassEntry->ClassDescription : record.OwnDescription;
}

std::string GraphicFilter() {
    const std::vector<TFileFormat> formats = TPicture::FileFormats();
    std::string all, entries;
    std::vector<std::string> listed;
    // Most recent first. listed keeps each extension once in the combined part, while every
    // registration still gets its own entry. With bmp registered and then png: All
    // (*.png;*.bmp)|*.png;*.bmp|<png text> (*.png)|*.png|<bmp text> (*.bmp)|*.bmp.
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        const std::string pattern = "*." + it->Extension;
        if (std::find(listed.begin(), listed.end(), it->Extension) == listed.end()) {
            listed.push_back(it->Extension);
            if (!all.empty()) all += ';';
            all += pattern;
        }
        entries += '|' + it->Description + " (" + pattern + ")|" + pattern;
    }
    // No registrations give an empty string rather than an All entry with an empty pattern list.
    if (formats.empty()) return {};
    return "All (" + all + ")|" + all + entries;
}

} // namespace quorvix
