// The file-type filter of the picture dialog, built from the picture container's registrations.
#pragma once

#include <string>
#include <vector>

#include "platform/Picture.h"

namespace quorvix {

struct TFilterEntry {
    std::string Description;
    std::vector<std::string> Extensions;  // without the dot
    friend bool operator==(const TFilterEntry&, const TFilterEntry&) = default;
};

// "All" with every registered extension, then one entry per registration, newest first.
std::vector<TFilterEntry> PictureFilterEntries(const std::vector<TFileFormat>& formats);

// One entry in the dialog's form: "Description (*.a *.b)".
std::string FilterEntryText(const TFilterEntry& entry);

} // namespace quorvix
