// The picture container: holds one graphic, loads files through the class registered for their
// extension, and saves the graphic in its own format.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Graphic.h"

namespace quorvix {

struct TFileFormat {
    std::string Extension;     // lower case, without "."
    std::string Description;
    const TGraphicClass* GraphicClass = nullptr;
};

class TPicture : public TPersistent {
public:
    TPicture();
    ~TPicture() override;
    std::string ClassName() const override { return "TPicture"; }

    // Registration of graphic classes for file extensions (given with or without the leading ".").
    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   const TGraphicClass& graphicClass);
    static void UnregisterGraphicClass(const TGraphicClass& graphicClass);
    // Class most recently registered for the extension (case-insensitive), or nullptr.
    static const TGraphicClass* FindGraphicClass(const std::string& extension);
    // All registrations in registration order.
    static std::vector<TFileFormat> FileFormats();

    // Class of the most recent registration, other than except, whose signature test accepts
    // the stream at its position (left as found); nullptr when none does.
    static const TGraphicClass* FindClassBySignature(TStream& stream, const TGraphicClass* except = nullptr);
    // Description of the most recent registration of a class (empty when it has none).
    static std::string DescriptionOf(const TGraphicClass& graphicClass);

    // Creates the graphic registered for the file's extension and loads the file. An unknown
    // extension raises EInvalidGraphic "Unknown picture file extension (.<ext>)". When that
    // reader refuses the file (raises, or reads no picture) and the file's signature is not its
    // format's but another registered class's, that class reads the file instead
    // (ReadByContents); otherwise the reader's own outcome stands.
    void LoadFromFile(const std::string& fileName);
    // Passed to every graphic LoadFromFile creates (see TLoadSizeHint); none by default.
    void SetLoadSizeHint(TLoadSizeHint hint) { loadSizeHint_ = std::move(hint); }
    // Whether the last LoadFromFile chose the class by the file's contents, not its extension.
    bool ReadByContents() const { return readByContents_; }
    void SaveToFile(const std::string& fileName);

    TGraphic* Graphic() { return graphic_.get(); }
    const TGraphic* Graphic() const { return graphic_.get(); }
    // Takes its own copy of graphic (nullptr empties the container).
    void SetGraphic(const TGraphic* graphic);
    // The graphic as a bitmap; a container that does not hold a bitmap first gets a new empty one.
    TBitmap& Bitmap();
    void SetBitmap(const TBitmap& bitmap) { SetGraphic(&bitmap); }

    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }

    void Assign(const TPersistent& source) override;

private:
    std::unique_ptr<TGraphic> graphic_;
    bool readByContents_ = false;
    TLoadSizeHint loadSizeHint_;
};

} // namespace quorvix
