/*
 * Turns the picture container's format registrations into the entries of the picture dialog's
 * file-type filter, and each entry into its dialog text. Formats without an extension are skipped,
 * and the result is empty when no format has one.
 */
#include "PictureFilter.h"

namespace quorvix {

std::vector<TFilterEntry> PictureFilterEntries(const std::vector<TFileFormat>& formats) {
    std::vector<TFilterEntry> entries{{"All", {}}};
    // Walking from the end lists the last registration first, both in "All" and among the single
    // entries.
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        if (it->Extension.empty()) continue;
        entries.front().Extensions.push_back(it->Extension);
        entries.push_back({it->Description, {it->Extension}});
    }
    if (entries.front().Extensions.empty()) entries.clear();
    return entries;
}

std::string FilterEntryText(const TFilterEntry& entry) {
    std::string text = entry.Description + " (";
    for (std::size_t i = 0; i < entry.Extensions.size(); ++i) {
        if (i > 0) text += ' ';
        text += "*." + entry.Extensions[i];
    }
    return text + ")";
}

} // namespace quorvix
