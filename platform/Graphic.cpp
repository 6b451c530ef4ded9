#include "Graphic.h"

#include <utility>

namespace quorvix {

int ChooseReduction(const TLoadSizeHint& hint, TPixelSize full, int orientation, int maxShift,
                    const std::function<TPixelSize(int shift)>& reducedSize) {
    if (!hint.TargetSize || full.Width <= 0 || full.Height <= 0) return 0;
    const bool swapped = hint.Upright && orientation >= 5 && orientation <= 8;
    const TPixelSize upright = swapped ? TPixelSize{full.Height, full.Width} : full;
    TPixelSize target = hint.TargetSize(upright);
    if (swapped) std::swap(target.Width, target.Height);
    if (target.Width <= 0 || target.Height <= 0 || target.Width * std::int64_t{2} > full.Width ||
        target.Height * std::int64_t{2} > full.Height)
        return 0;
    // A reduced decode averages blocks, which is sharper than the filters: as libvips does, at
    // least a factor of two is left to the filter, so that the result stays close to the filter
    // on the full decode.
    for (int shift = maxShift; shift > 0; --shift) {
        const TPixelSize reduced = reducedSize(shift);
        if (reduced.Width >= target.Width * std::int64_t{2} && reduced.Height >= target.Height * std::int64_t{2})
            return shift;
    }
    return 0;
}

void TGraphic::SetWidth(int) {}
void TGraphic::SetHeight(int) {}

void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
    TFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
    stream.Flush();
}

void TGraphic::Progress(TProgressStage stage, std::uint8_t percentDone, bool redrawNow, const TRect& area,
                        const std::string& message) {
    if (OnProgress) OnProgress(*this, stage, percentDone, redrawNow, area, message);
}

void TGraphic::Changed() {
    modified_ = true;
    if (OnChange) OnChange(*this);
}

} // namespace quorvix
