// Extension blocks of a frame (graphic control, plain text, comment, application) and the
// registries that choose the class of an extension when it is read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GifItems.h"

namespace quorvix {

class TGIFSubImage;
class TGIFExtension;

// A class of extension as a value: its label, a factory and the step that may name a more
// specific class from the stream (positioned after the label).
struct TGIFExtensionClass {
    const char* Name;
    std::uint8_t Label;
    std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage& frame);
    const TGIFExtensionClass* (*Refine)(const TGIFExtensionClass& self, TStream& stream);
};

inline constexpr std::uint8_t ExtensionIntroducer = 0x21;
inline constexpr std::uint8_t ImageSeparator = 0x2C;
inline constexpr std::uint8_t TrailerByte = 0x3B;
inline constexpr std::uint8_t PlainTextLabel = 0x01;
inline constexpr std::uint8_t GraphicControlLabel = 0xF9;
inline constexpr std::uint8_t CommentLabel = 0xFE;
inline constexpr std::uint8_t ApplicationLabel = 0xFF;

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage& frame);
    std::string ClassName() const override { return "TGIFExtension"; }
    // Every extension needs GIF89a.
    int VersionNeeded() const override { return 2; }
    virtual const TGIFExtensionClass& ExtensionClass() const = 0;
    std::uint8_t ExtensionType() const { return ExtensionClass().Label; }
    TGIFSubImage& Frame() const { return *frame_; }

    // Writes introducer and label, then the body.
    void SaveToStream(TStream& stream) override;
    // Checks introducer and label, then reads the body.
    void LoadFromStream(TStream& stream) override;

protected:
    virtual void SaveBody(TStream& stream) = 0;
    virtual void LoadBody(TStream& stream) = 0;

private:
    TGIFSubImage* frame_;
};

struct TGraphicControlBlock {
    std::uint8_t BlockSize = 4;
    std::uint8_t PackedFields = 0;
    std::uint16_t DelayTime = 0;
    std::uint8_t TransparentColorIndex = 0;
    std::uint8_t Terminator = 0;
};

class TGIFGraphicControlExtension final : public TGIFExtension {
public:
    // Becomes the frame's ControlExtension when the frame has none yet.
    explicit TGIFGraphicControlExtension(TGIFSubImage& frame);
    ~TGIFGraphicControlExtension() override;
    std::string ClassName() const override { return "TGIFGraphicControlExtension"; }
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ExtensionClass() const override { return StaticClass(); }
    void Assign(const TPersistent& source) override;

    int Disposal() const { return (block_.PackedFields >> 2) & 7; }
    void SetDisposal(int method);
    bool UserInput() const { return block_.PackedFields & 0x02; }
    void SetUserInput(bool value);
    bool Transparent() const { return block_.PackedFields & 0x01; }
    // Also sets the frame's IsTransparent.
    void SetTransparent(bool value);
    int Delay() const { return block_.DelayTime; }
    void SetDelay(int hundredths) { block_.DelayTime = static_cast<std::uint16_t>(hundredths); }
    int TransparentColorIndex() const { return block_.TransparentColorIndex; }
    // An index outside the frame's active colour table warns "Invalid color index" and stores 0.
    void SetTransparentColorIndex(int index);
    const TGraphicControlBlock& Block() const { return block_; }

protected:
    void SaveBody(TStream& stream) override;
    void LoadBody(TStream& stream) override;

private:
    TGraphicControlBlock block_;
};

struct TTextBlock {
    std::uint8_t BlockSize = 12;
    std::uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
    std::uint8_t CellWidth = 0, CellHeight = 0;
    std::uint8_t TextFGColorIndex = 0, TextBGColorIndex = 0;
};

class TGIFTextExtension final : public TGIFExtension {
public:
    explicit TGIFTextExtension(TGIFSubImage& frame) : TGIFExtension(frame) {}
    std::string ClassName() const override { return "TGIFTextExtension"; }
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ExtensionClass() const override { return StaticClass(); }

    TTextBlock Block;
    std::vector<std::string> Text;

protected:
    void SaveBody(TStream& stream) override;
    void LoadBody(TStream& stream) override;
};

class TGIFCommentExtension final : public TGIFExtension {
public:
    explicit TGIFCommentExtension(TGIFSubImage& frame) : TGIFExtension(frame) {}
    std::string ClassName() const override { return "TGIFCommentExtension"; }
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ExtensionClass() const override { return StaticClass(); }

    std::vector<std::string> Comment;

protected:
    void SaveBody(TStream& stream) override;
    void LoadBody(TStream& stream) override;
};

using TGIFApplicationIdentifier = std::array<std::uint8_t, 11>;
TGIFApplicationIdentifier MakeApplicationIdentifier(const char* identifier8, const char* authentication3);

class TGIFApplicationExtension : public TGIFExtension {
public:
    explicit TGIFApplicationExtension(TGIFSubImage& frame) : TGIFExtension(frame) {}
    std::string ClassName() const override { return "TGIFApplicationExtension"; }
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ExtensionClass() const override { return StaticClass(); }

    TGIFApplicationIdentifier Identifier{};
    // The data sub-blocks as read, written back unchanged.
    std::vector<std::unique_ptr<TGIFBlock>> Blocks;

protected:
    void SaveBody(TStream& stream) override;
    void LoadBody(TStream& stream) override;
    // The data sub-blocks after the identifier, up to and including the zero block.
    virtual void SaveData(TStream& stream);
    virtual void LoadData(TStream& stream);
};

class TGIFUnknownAppExtension final : public TGIFApplicationExtension {
public:
    explicit TGIFUnknownAppExtension(TGIFSubImage& frame) : TGIFApplicationExtension(frame) {}
    std::string ClassName() const override { return "TGIFUnknownAppExtension"; }
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ExtensionClass() const override { return StaticClass(); }
};

// The looping extension ("NETSCAPE2.0", also read from "ANIMEXTS1.0").
class TGIFAppExtNSLoop final : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage& frame);
    std::string ClassName() const override { return "TGIFAppExtNSLoop"; }
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ExtensionClass() const override { return StaticClass(); }

    std::uint16_t Loops = 0;  // 0 = for ever
    std::uint32_t BufferSize = 0;

protected:
    void SaveData(TStream& stream) override;
    void LoadData(TStream& stream) override;
};

// Registries, searched from the last entry to the first.
void RegisterExtension(std::uint8_t label, const TGIFExtensionClass& extensionClass);
const TGIFExtensionClass* FindExtension(std::uint8_t label);
void RegisterAppExtension(const TGIFApplicationIdentifier& identifier, const TGIFExtensionClass& extensionClass);
const TGIFExtensionClass* FindAppExtension(const TGIFApplicationIdentifier& identifier);

// Chooses the class of the extension whose introducer was just read (the stream stands at the
// label); puts the stream back where it was. nullptr when no class handles it.
const TGIFExtensionClass* ChooseExtensionClass(TStream& stream);

// Writes lines as data sub-blocks of at most 255 bytes each, then the zero block.
void WriteTextSubBlocks(TStream& stream, const std::vector<std::string>& lines);
// Reads sub-blocks until a zero block or the end of the stream; each becomes one line that
// ends at its first zero byte.
std::vector<std::string> ReadTextSubBlocks(TStream& stream);

} // namespace quorvix
