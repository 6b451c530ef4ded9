// The registry of the format library: which extension belongs to which graphic class under which
// description. Every registration is passed on to the picture container.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Graphic.h"

namespace quorvix {

// Kinds of format (FormatKinds bits), stored with each extension; nothing reads them yet.
using TFormatKinds = std::uint8_t;
inline constexpr TFormatKinds fkLayered = 1 << 1;    // layers (Photoshop)
inline constexpr TFormatKinds fkMultiPage = 1 << 2;  // several pictures in one file (TIFF)
inline constexpr TFormatKinds fkRaster = 1 << 3;     // pixels
inline constexpr TFormatKinds fkVector = 1 << 4;     // drawing commands (metafiles)

struct TClassEntry {
    const TGraphicClass* ClassRef = nullptr;
    std::string ClassDescription;      // shared by the class's extensions
    std::uint32_t ExtensionCount = 0;  // extension records pointing here
};

struct TExtensionEntry {
    std::string ExtensionText;   // without the dot
    std::string OwnDescription;  // may be empty
    TFormatKinds FormatKinds = 0;
    TClassEntry* ClassEntry = nullptr;
};

class TFileFormatList {
public:
    TFileFormatList() = default;
    ~TFileFormatList();
    TFileFormatList(const TFileFormatList&) = delete;
    TFileFormatList& operator=(const TFileFormatList&) = delete;

    // Position of the extension (ASCII case ignored), -1 when absent or empty.
    int IndexOfExtension(std::string_view extension) const;
    // Position of the class's entry, -1 when absent.
    int IndexOfClass(const TGraphicClass& graphicClass) const;

    // Registers one extension here and with the picture container, which receives the own
    // description or else the class's. An empty extension does nothing; a registered one raises
    // EInvalidGraphic "Attempt to register <ext> twice." and changes nothing.
    void AddFormat(std::string_view extension, std::string_view commonDescription,
                   std::string_view ownDescription, TFormatKinds kinds, const TGraphicClass& graphicClass);
    // Withdraws one extension, or with an empty extension every extension of the class. The
    // picture container forgets a class once none of its extensions remains.
    void RemoveFormat(std::string_view extension, const TGraphicClass& graphicClass);
    // Withdraws everything and makes the container forget every class listed.
    void ClearFormats();

    const std::vector<std::unique_ptr<TClassEntry>>& ClassEntries() const { return classes_; }
    const std::vector<std::unique_ptr<TExtensionEntry>>& ExtensionEntries() const { return extensions_; }
    // The description the picture container received for the extension record at index.
    std::string ContainerDescription(int index) const;

private:
    void RemoveClassEntry(TClassEntry* entry);

    std::vector<std::unique_ptr<TClassEntry>> classes_;
    std::vector<std::unique_ptr<TExtensionEntry>> extensions_;
};

// The registry of the process while the format library is registered, else nullptr.
TFileFormatList* FileFormatList();

// Filter text of a picture-opening dialog from the picture container's registrations: an entry
// for all extensions together, then "<description> (*.<ext>)|*.<ext>" for every registration,
// the most recent first, all joined by "|".
std::string GraphicFilter();

} // namespace quorvix
