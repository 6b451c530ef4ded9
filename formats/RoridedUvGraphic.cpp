/*
 * Implements the base reader's shared load machinery. BeginLoad clears the bitmap and metadata and
 * records the stream and its start. StartStage, one RowDone per row and EndStage then report
 * progress over ProgressArea. ReadProperties resets Properties for derived readers to fill.
 */
#include "formats/RoridedUvGraphic.h"

#include "formats/ReaderHelpers.h"
#include "platform/MulDiv.h"

namespace quorvix {

// The colour manager exists from construction, so readers use SampleConverter without creating it.
TRoridedUvGraphic::TRoridedUvGraphic() : SampleConverter(std::make_unique<TColorManager>()) {}

TRoridedUvGraphic::~TRoridedUvGraphic() = default;

const TGraphicClass& TRoridedUvGraphic::StaticClass() {
    static const TGraphicClass graphicClass{"TRoridedUvGraphic", &CreateGraphic<TRoridedUvGraphic>,
                                            &TBitmap::StaticClass(), &TRoridedUvGraphic::CanLoadStream};
    return graphicClass;
}

// The base class recognizes no content, so CanLoadFile with its class opens the file and answers
// false.
bool TRoridedUvGraphic::CanLoadStream(TStream&) { return false; }

bool TRoridedUvGraphic::ReadProperties(TStream&, int) {
    Properties = TImageProperties{};
    return false;
}

void TRoridedUvGraphic::Assign(const TPersistent& source) {
    // Properties come only from another reader; any other source leaves them unchanged.
    if (auto* reader = dynamic_cast<const TRoridedUvGraphic*>(&source)) Properties = reader->Properties;
    TBitmap::Assign(source);
}

void TRoridedUvGraphic::BeginLoad(TStream& stream) {
    SetSize(0, 0);
    Metadata() = {};
    StartPosition = stream.Position();
    InputStream = &stream;
}

void TRoridedUvGraphic::StartStage(const char* message) { Progress(psStarting, 0, false, ProgressArea, message); }

void TRoridedUvGraphic::RowDone(int row, int rowCount, std::uint8_t percentOverride) {
    if (OnProgress) {
        const auto percent =
            percentOverride != 0xFF ? percentOverride : static_cast<std::uint8_t>(MulDivHalfUp(row, 100, rowCount));
        Progress(psRunning, percent, true, ProgressArea, "");
    }
    // Moves down a row even without a handler, so later reports name the right row.
    ++ProgressArea.Top;
    ++ProgressArea.Bottom;
}

void TRoridedUvGraphic::EndStage() { Progress(psEnding, 100, false, ProgressArea, ""); }

bool CanLoadFile(const TGraphicClass& graphicClass, const std::string& fileName) {
    if (!graphicClass.CanLoadStream) return false;
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    return graphicClass.CanLoadStream(stream);
}

} // namespace quorvix
