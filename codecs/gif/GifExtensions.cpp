/*
 * Reads and writes the extension blocks of a frame, and picks the class that loads an extension
 * block. Each class is a function-local static TGIFExtensionClass value that holds its label, a
 * factory made from CreateExtension, and a refine step. ChooseExtensionClass looks up the label in
 * one registry, then calls Refine until a class returns itself; application extensions are refined
 * by their identifier through a second registry. The base SaveToStream and LoadFromStream write or
 * check the introducer and label and leave the body to each class. Graphic control extensions keep
 * the frame's IsTransparent and ControlExtension in step with their own packed fields.
 */
#include "GifExtensions.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "GifGraphic.h"
#include "GifSubImage.h"

namespace quorvix {

namespace {

// Factory stored in each class value; T must be constructible from the frame alone.
template <class T>
std::unique_ptr<TGIFExtension> CreateExtension(TGIFSubImage& frame) {
    return std::make_unique<T>(frame);
}

// Refine step for classes that have no more specific class: returning self ends the loop in
// ChooseExtensionClass.
const TGIFExtensionClass* RefineToSelf(const TGIFExtensionClass& self, TStream&) { return &self; }

// Application extensions: the block size and identifier name the class.
const TGIFExtensionClass* RefineApplication(const TGIFExtensionClass& self, TStream& stream) {
    // Kept so that an unhandled block size can rewind before this returns self.
    const std::int64_t start = stream.Position();
    std::uint8_t size;
    // No byte after the label gives nullptr, which ends ChooseExtensionClass with no class.
    if (!stream.TryReadByte(size)) return nullptr;
    // An 11-byte block holds an 8-byte identifier and a 3-byte authentication code, and all 11
    // bytes together form the registry key.
    if (size == 11) {
        TGIFApplicationIdentifier id{};
        if (stream.Read(id.data(), id.size()) == id.size()) {
            const TGIFExtensionClass* found = FindAppExtension(id);
            // An identifier that is not registered still gets a class, one that keeps its data
            // sub-blocks as read.
            return found ? found : &TGIFUnknownAppExtension::StaticClass();
        }
    } else if (size == 10) {
        std::uint8_t id[10];
        if (stream.Read(id, sizeof id) != sizeof id) return nullptr;
        return &TGIFUnknownAppExtension::StaticClass();
    }
    // Any other size, or a short read of an 11-byte identifier, rewinds and keeps the generic
    // class; its LoadBody later throws on sizes below 10.
    stream.SetPosition(start);
    return &self;
}

} // namespace

// ---- base ----------------------------------------------------------------------------------

TGIFExtension::TGIFExtension(TGIFSubImage& frame) : TGIFItem(frame.Image()), frame_(&frame) {}

void TGIFExtension::SaveToStream(TStream& stream) {
    // Both bytes go out in one write, and the label comes from the class value, so the subclass
    // does not write it.
    const std::uint8_t head[2] = {ExtensionIntroducer, ExtensionType()};
    stream.WriteBuffer(head, 2);
    SaveBody(stream);
}

void TGIFExtension::LoadFromStream(TStream& stream) {
    // The stream must stand at the introducer; a label that differs from this class's throws, so a
    // body is never read into the wrong class.
    if (stream.ReadByte(GifPrematureEnd) != ExtensionIntroducer) throw GIFException(gifmsg::BadExtensionIntroducer);
    if (stream.ReadByte(GifPrematureEnd) != ExtensionType()) throw GIFException(gifmsg::ExtensionMismatch);
    LoadBody(stream);
}

// ---- sub-block text --------------------------------------------------------------------------

void WriteTextSubBlocks(TStream& stream, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // Each line is cut into 255-byte pieces: a 600-byte line gives sub-blocks of 255, 255 and
        // 90 bytes. An empty line writes no sub-block.
        for (std::size_t at = 0; at < line.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, line.size() - at);
            stream.WriteByte(static_cast<std::uint8_t>(n));
            stream.WriteBuffer(line.data() + at, n);
        }
    }
    // The zero-length block ends the sequence after all lines.
    stream.WriteByte(0);
}

std::vector<std::string> ReadTextSubBlocks(TStream& stream) {
    std::vector<std::string> lines;
    std::uint8_t size;
    char buffer[255];
    // Reaching the end of the stream stops the loop just as a zero block does.
    while (stream.TryReadByte(size) && size != 0) {
        stream.ReadBuffer(buffer, size, GifPrematureEnd);
        // The buffer has no terminator, so strnlen is bounded by the block size; bytes after a
        // zero byte inside a block are dropped.
        lines.emplace_back(buffer, strnlen(buffer, size));
    }
    return lines;
}

// ---- graphic control -----------------------------------------------------------------------

const TGIFExtensionClass& TGIFGraphicControlExtension::StaticClass() {
    // Built once on the first call, so the registries hold an address that stays the same.
    static const TGIFExtensionClass c{"TGIFGraphicControlExtension", GraphicControlLabel,
                                      CreateExtension<TGIFGraphicControlExtension>, RefineToSelf};
    return c;
}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage& frame) : TGIFExtension(frame) {
    // Only the first graphic control extension of a frame becomes its ControlExtension.
    if (!frame.ControlExtension) frame.ControlExtension = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    // The frame flag is cleared only when this block's flag is set, and the pointer is unhooked
    // only when it points here.
    if (Transparent()) Frame().IsTransparent = false;
    if (Frame().ControlExtension == this) Frame().ControlExtension = nullptr;
}

void TGIFGraphicControlExtension::Assign(const TPersistent& source) {
    if (const auto* other = dynamic_cast<const TGIFGraphicControlExtension*>(&source)) {
        // Copying the block copies the packed fields; the frame flag is only raised here, never
        // cleared.
        block_ = other->block_;
        if (Transparent()) Frame().IsTransparent = true;
        return;
    }
    TGIFExtension::Assign(source);
}

void TGIFGraphicControlExtension::SetDisposal(int method) {
    // Disposal sits in bits 2 to 4: mask 0x1C clears them and method & 7 keeps three bits. Method
    // 2 on fields 0x01 gives 0x09.
    block_.PackedFields = static_cast<std::uint8_t>((block_.PackedFields & ~0x1C) | ((method & 7) << 2));
}

void TGIFGraphicControlExtension::SetUserInput(bool value) {
    block_.PackedFields = static_cast<std::uint8_t>(value ? block_.PackedFields | 0x02 : block_.PackedFields & ~0x02);
}

void TGIFGraphicControlExtension::SetTransparent(bool value) {
    block_.PackedFields = static_cast<std::uint8_t>(value ? block_.PackedFields | 0x01 : block_.PackedFields & ~0x01);
    Frame().IsTransparent = value;
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(int index) {
    // A count of 0 means no active table, and then only the 0 to 255 range is checked.
    const int count = Frame().ActiveColorMap().Count();
    // With 16 colours, index 16 warns and stores 0, the same as index -1 or 300.
    if (index < 0 || index > 255 || (count > 0 && index >= count)) {
        Warn(gifmsg::BadColorIndex);
        index = 0;
    }
    block_.TransparentColorIndex = static_cast<std::uint8_t>(index);
}

void TGIFGraphicControlExtension::SaveBody(TStream& stream) {
    // The six bytes in file order are: size, packed fields, the two delay bytes, the transparent
    // index, and the terminator.
    std::uint8_t bytes[6] = {block_.BlockSize, block_.PackedFields, 0, 0, block_.TransparentColorIndex, block_.Terminator};
    // Little-endian delay: 300 hundredths is written as 0x2C then 0x01.
    SetU16LE(bytes, 2, block_.DelayTime);
    stream.WriteBuffer(bytes, sizeof bytes);
}

void TGIFGraphicControlExtension::LoadBody(TStream& stream) {
    std::uint8_t bytes[6] = {};
    // A short read only warns; bytes that were not read stay zero from the initializer, so a
    // truncated block loads as zeros.
    if (stream.Read(bytes, sizeof bytes) != sizeof bytes) Warn(gifmsg::PrematureEnd);
    // The block size and terminator are taken as stored and are not checked.
    block_ = {bytes[0], bytes[1], GetU16LE(bytes, 2), bytes[4], bytes[5]};
    // The same rule as Assign: the frame flag is raised, never cleared.
    if (Transparent()) Frame().IsTransparent = true;
}

// ---- plain text ----------------------------------------------------------------------------

const TGIFExtensionClass& TGIFTextExtension::StaticClass() {
    static const TGIFExtensionClass c{"TGIFTextExtension", PlainTextLabel, CreateExtension<TGIFTextExtension>,
                                      RefineToSelf};
    return c;
}

void TGIFTextExtension::SaveBody(TStream& stream) {
    const TTextBlock& b = Block;
    // The 13 bytes are: size, then left, top, width and height as 16-bit little-endian values at
    // offsets 1, 3, 5 and 7, then the cell sizes and the two colour indices.
    std::uint8_t bytes[13] = {b.BlockSize, 0, 0, 0, 0, 0, 0, 0, 0, b.CellWidth, b.CellHeight, b.TextFGColorIndex,
                              b.TextBGColorIndex};
    SetU16LE(bytes, 1, b.Left);
    SetU16LE(bytes, 3, b.Top);
    SetU16LE(bytes, 5, b.Width);
    SetU16LE(bytes, 7, b.Height);
    stream.WriteBuffer(bytes, sizeof bytes);
    WriteTextSubBlocks(stream, Text);
}

void TGIFTextExtension::LoadBody(TStream& stream) {
    std::uint8_t b[13];
    // A short read here goes through ReadBuffer with GifPrematureEnd, unlike the graphic control
    // block, which only warns.
    stream.ReadBuffer(b, sizeof b, GifPrematureEnd);
    Block = {b[0], GetU16LE(b, 1), GetU16LE(b, 3), GetU16LE(b, 5), GetU16LE(b, 7), b[9], b[10], b[11], b[12]};
    Text = ReadTextSubBlocks(stream);
}

// ---- comment -------------------------------------------------------------------------------

const TGIFExtensionClass& TGIFCommentExtension::StaticClass() {
    static const TGIFExtensionClass c{"TGIFCommentExtension", CommentLabel, CreateExtension<TGIFCommentExtension>,
                                      RefineToSelf};
    return c;
}

void TGIFCommentExtension::SaveBody(TStream& stream) { WriteTextSubBlocks(stream, Comment); }
void TGIFCommentExtension::LoadBody(TStream& stream) { Comment = ReadTextSubBlocks(stream); }

// ---- application ---------------------------------------------------------------------------

TGIFApplicationIdentifier MakeApplicationIdentifier(const char* identifier8, const char* authentication3) {
    TGIFApplicationIdentifier id{};
    // At most 8 and 3 bytes are copied and the rest stay zero from id{}: "ABC" gives three bytes
    // followed by five zeros. Both arguments must be null-terminated.
    std::memcpy(id.data(), identifier8, std::min<std::size_t>(8, std::strlen(identifier8)));
    std::memcpy(id.data() + 8, authentication3, std::min<std::size_t>(3, std::strlen(authentication3)));
    return id;
}

const TGIFExtensionClass& TGIFApplicationExtension::StaticClass() {
    // The only class with an identifier-based refine step; its subclasses use RefineToSelf because
    // they are already the result.
    static const TGIFExtensionClass c{"TGIFApplicationExtension", ApplicationLabel,
                                      CreateExtension<TGIFApplicationExtension>, RefineApplication};
    return c;
}

void TGIFApplicationExtension::SaveBody(TStream& stream) {
    // Always written as an 11-byte block; one loaded from a 10-byte block saves a zero as its
    // eleventh byte.
    stream.WriteByte(11);
    stream.WriteBuffer(Identifier.data(), Identifier.size());
    SaveData(stream);
}

void TGIFApplicationExtension::LoadBody(TStream& stream) {
    const std::uint8_t size = stream.ReadByte(GifPrematureEnd);
    // Fewer than 10 bytes cannot hold even the short identifier.
    if (size < 10) throw GIFException(gifmsg::BadAppBlockSize);
    Identifier.fill(0);
    if (size == 10) {
        stream.ReadBuffer(Identifier.data(), 10, GifPrematureEnd);
    } else {
        stream.ReadBuffer(Identifier.data(), 11, GifPrematureEnd);
        std::uint8_t rest[255];
        // Bytes past the 11th go into rest and are discarded, so they are not saved back; size is
        // at most 255, so rest is large enough.
        stream.ReadBuffer(rest, size - 11u, GifPrematureEnd);
    }
    LoadData(stream);
}

void TGIFApplicationExtension::SaveData(TStream& stream) {
    for (const auto& block : Blocks) block->SaveToStream(stream);
    // The zero byte ends the data sub-blocks that each block wrote.
    stream.WriteByte(0);
}

void TGIFApplicationExtension::LoadData(TStream& stream) {
    // Loading again replaces earlier blocks instead of adding to them.
    Blocks.clear();
    std::uint8_t size;
    // The end of the stream ends the list like a zero block.
    while (stream.TryReadByte(size) && size != 0) {
        auto block = std::make_unique<TGIFBlock>(size);
        stream.ReadBuffer(block->Data().data(), size, GifPrematureEnd);
        Blocks.push_back(std::move(block));
    }
}

const TGIFExtensionClass& TGIFUnknownAppExtension::StaticClass() {
    static const TGIFExtensionClass c{"TGIFUnknownAppExtension", ApplicationLabel,
                                      CreateExtension<TGIFUnknownAppExtension>, RefineToSelf};
    return c;
}

// ---- looping -------------------------------------------------------------------------------

const TGIFExtensionClass& TGIFAppExtNSLoop::StaticClass() {
    static const TGIFExtensionClass c{"TGIFAppExtNSLoop", ApplicationLabel, CreateExtension<TGIFAppExtNSLoop>,
                                      RefineToSelf};
    return c;
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage& frame) : TGIFApplicationExtension(frame) {
    // Only the default; LoadBody overwrites Identifier, so a file read as "ANIMEXTS1.0" saves that
    // identifier again.
    Identifier = MakeApplicationIdentifier("NETSCAPE", "2.0");
}

void TGIFAppExtNSLoop::SaveData(TStream& stream) {
    // The bytes are: sub-block size 3, sub-block id 1, then the 16-bit loop count. Loops 5 gives
    // 03 01 05 00.
    std::uint8_t loop[4] = {3, 1, 0, 0};
    SetU16LE(loop, 2, Loops);
    stream.WriteBuffer(loop, sizeof loop);
    // The buffer sub-block (size 5, id 2, then a 32-bit little-endian value) is written only when
    // it is nonzero.
    if (BufferSize != 0) {
        std::uint8_t buffer[6] = {5, 2};
        SetU32LE(buffer, 2, BufferSize);
        stream.WriteBuffer(buffer, sizeof buffer);
    }
    stream.WriteByte(0);
}

void TGIFAppExtNSLoop::LoadData(TStream& stream) {
    std::uint8_t size;
    std::uint8_t data[255];
    while (stream.TryReadByte(size) && size != 0) {
        stream.ReadBuffer(data, size, GifPrematureEnd);
        // The low three bits of the first data byte select the sub-block, and unknown ids are
        // skipped. The size checks ensure the values read came from this sub-block.
        switch (data[0] & 7) {
        case 1:
            if (size < 3) throw GIFException(gifmsg::BadData);
            Loops = GetU16LE(data, 1);
            break;
        case 2:
            if (size < 5) throw GIFException(gifmsg::BadData);
            BufferSize = GetU32LE(data, 1);
            break;
        default: break;
        }
    }
}

// ---- registries ----------------------------------------------------------------------------

namespace {

std::vector<std::pair<std::uint8_t, const TGIFExtensionClass*>>& ExtensionRegistry() {
    // Built on first use with four labels. RegisterExtension appends to this list, and because
    // searches run from the end, a later registration for the same label wins.
    static std::vector<std::pair<std::uint8_t, const TGIFExtensionClass*>> list = {
        {PlainTextLabel, &TGIFTextExtension::StaticClass()},
        {GraphicControlLabel, &TGIFGraphicControlExtension::StaticClass()},
        {CommentLabel, &TGIFCommentExtension::StaticClass()},
        {ApplicationLabel, &TGIFApplicationExtension::StaticClass()},
    };
    return list;
}

std::vector<std::pair<TGIFApplicationIdentifier, const TGIFExtensionClass*>>& AppExtensionRegistry() {
    static std::vector<std::pair<TGIFApplicationIdentifier, const TGIFExtensionClass*>> list = {
        {MakeApplicationIdentifier("NETSCAPE", "2.0"), &TGIFAppExtNSLoop::StaticClass()},
        {MakeApplicationIdentifier("ANIMEXTS", "1.0"), &TGIFAppExtNSLoop::StaticClass()},
    };
    return list;
}

} // namespace

void RegisterExtension(std::uint8_t label, const TGIFExtensionClass& extensionClass) {
    ExtensionRegistry().emplace_back(label, &extensionClass);
}

const TGIFExtensionClass* FindExtension(std::uint8_t label) {
    const auto& list = ExtensionRegistry();
    // Searching in reverse makes the newest registration win.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->first == label) return it->second;
    return nullptr;
}

void RegisterAppExtension(const TGIFApplicationIdentifier& identifier, const TGIFExtensionClass& extensionClass) {
    AppExtensionRegistry().emplace_back(identifier, &extensionClass);
}

const TGIFExtensionClass* FindAppExtension(const TGIFApplicationIdentifier& identifier) {
    const auto& list = AppExtensionRegistry();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->first == identifier) return it->second;
    return nullptr;
}

const TGIFExtensionClass* ChooseExtensionClass(TStream& stream) {
    const std::int64_t start = stream.Position();
    std::uint8_t label;
    const TGIFExtensionClass* chosen = nullptr;
    if (stream.TryReadByte(label)) {
        chosen = FindExtension(label);
        // Follows refinements until a class names itself or nullptr. For example, label 0xFF gives
        // the application class, its refine step reads "NETSCAPE2.0" and gives TGIFAppExtNSLoop,
        // and that class's RefineToSelf ends the loop.
        while (chosen) {
            const TGIFExtensionClass* next = chosen->Refine(*chosen, stream);
            if (next == chosen) break;
            chosen = next;
        }
    }
    // Rewinds to the label whatever the refine steps read, so the caller still reads the whole
    // block.
    stream.SetPosition(start);
    return chosen;
}

} // namespace quorvix
