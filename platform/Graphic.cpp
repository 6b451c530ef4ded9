#include "Graphic.h"

namespace quorvix {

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
