// Base class of the format library's readers: a bitmap surface with a colour manager, the image
// properties of the last file read, and the loading protocol (content test, header reader,
// progress reports).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/ColorManager.h"
#include "formats/ImageProperties.h"
#include "platform/Bitmap.h"

namespace quorvix {

class TRoridedUvGraphic : public TBitmap {
public:
    TRoridedUvGraphic();
    ~TRoridedUvGraphic() override;

    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // Content test: whether the stream, at its position, holds this class's format; the position
    // is left as found. The base knows no format.
    static bool CanLoadStream(TStream& stream);
    // Reads the header at the stream's position into the image properties and tells whether it
    // belongs to this format. The base clears the properties (gamma 1.0) and answers false.
    // imageIndex selects one image of a multi-image file.
    virtual bool ReadProperties(TStream& stream, int imageIndex);

    // Copies the properties of another reader, then the picture.
    void Assign(const TPersistent& source) override;

    const TImageProperties& ImageProperties() const { return Properties; }
    TColorManager& ColorManager() { return *SampleConverter; }

protected:
    // Step 1 of every load: drop the current picture, remember where the load starts.
    void BeginLoad(TStream& stream);
    // Progress events: a new stage with its message, one running event per row (which also moves
    // ProgressArea down by one pixel; the percentage is row x 100 / rowCount unless given), and
    // the end of a stage.
    void StartStage(const char* message);
    void RowDone(int row, int rowCount, std::uint8_t percentOverride = 0xFF);
    void EndStage();

    std::unique_ptr<TColorManager> SampleConverter;
    TImageProperties Properties;
    std::int64_t StartPosition = 0;  // offsets inside the image count from here
    TStream* InputStream = nullptr;  // the stream being loaded; not owned
    TRect ProgressArea;
};

// Opens the file for reading (others may read too) and asks the class's content test.
bool CanLoadFile(const TGraphicClass& graphicClass, const std::string& fileName);

} // namespace quorvix
