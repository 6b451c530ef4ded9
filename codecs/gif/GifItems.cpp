/*
 * Reads and writes the fixed parts of a GIF stream: the header with its logical screen descriptor
 * and global colour table, the one-byte trailer, and length-prefixed data sub-blocks. Before each
 * save, Prepare rebuilds the header's packed byte from the owning image's colour tables, while a
 * load stores the byte as read. Short reads go through GifPrematureEnd, so truncated data surfaces
 * as a GIFException.
 */
#include "GifItems.h"

#include <cstring>

#include "GifGraphic.h"

namespace quorvix {

void GifPrematureEnd() { throw GIFException(gifmsg::PrematureEnd); }

// ---- item ----------------------------------------------------------------------------------

void TGIFItem::Warn(const std::string& message) const {
    // Items made without an owning image drop their warnings.
    if (image_) image_->ReportWarning(TGIFSeverity::gsWarning, message);
}

void TGIFItem::SaveToFile(const std::string& fileName) {
    TFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
    stream.Flush();
}

void TGIFItem::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

// ---- header --------------------------------------------------------------------------------

void TGIFHeader::Prepare() {
    std::uint8_t packed = 0;
    const int resolution = Image() ? Image()->ColorResolution() : GlobalColors.IndexBits() - 1;
    // Bits 4 to 6 hold the colour resolution, bit 7 the global table flag, bit 3 the sorted flag
    // and bits 0 to 2 the table size; 0x88 sets both flags at once.
    packed |= static_cast<std::uint8_t>((resolution & 7) << 4);
    if (GlobalColors.Count() > 0) {
        // The size field tells readers how many global entries follow: it must be the global
        // table's own size, even when a local table is larger.
        packed |= GlobalColors.Sorted() ? 0x88 : 0x80;
        // A 256-entry table has IndexBits 8, stored here as 7.
        packed |= static_cast<std::uint8_t>((GlobalColors.IndexBits() - 1) & 7);
    } else {
        // Without a global table the flag stays clear and the size field comes from the largest
        // colour table of the image.
        packed |= static_cast<std::uint8_t>(((Image() ? Image()->BitsPerPixel() : 0) - 1) & 7);
    }
    ScreenDescriptor.PackedFields = packed;
}

void TGIFHeader::SaveToStream(TStream& stream) {
    const int version = Image() ? Image()->Version() : 1;
    // An image without frames reports version 0 and so raises BadVersion.
    if (version < 1 || version > 2) throw GIFException(gifmsg::BadVersion);
    Prepare();
    // Bytes 0 to 5 spell GIF87a or GIF89a; the remaining bytes start at zero and are filled below.
    std::uint8_t bytes[13] = {'G', 'I', 'F', '8', static_cast<std::uint8_t>(version == 2 ? '9' : '7'), 'a'};
    const TLogicalScreenDescriptor& d = ScreenDescriptor;
    SetU16LE(bytes, 6, d.ScreenWidth);
    SetU16LE(bytes, 8, d.ScreenHeight);
    bytes[10] = d.PackedFields;
    bytes[11] = d.BackgroundColorIndex;
    bytes[12] = d.AspectRatio;
    stream.WriteBuffer(bytes, sizeof bytes);
    GlobalColors.SaveToStream(stream);
}

namespace {
bool IsGifSignature(const std::uint8_t* b) {
    // Setting bit 0x20 lower-cases ASCII letters, so GIF and gif both match; the version bytes are
    // not checked.
    return (b[0] | 0x20) == 'g' && (b[1] | 0x20) == 'i' && (b[2] | 0x20) == 'f';
}
} // namespace

void TGIFHeader::LoadFromStream(TStream& stream) {
    const std::int64_t start = stream.Position();
    std::uint8_t signature[6];
    stream.ReadBuffer(signature, sizeof signature, GifPrematureEnd);
    if (!IsGifSignature(signature)) {
        // Accept a 4-byte length prefix in front of the GIF data.
        stream.SetPosition(start + 4);
        stream.ReadBuffer(signature, sizeof signature, GifPrematureEnd);
        if (!IsGifSignature(signature)) throw GIFException(gifmsg::BadSignature);
    }
    std::uint8_t lsd[7];
    stream.ReadBuffer(lsd, sizeof lsd, GifPrematureEnd);
    ScreenDescriptor.ScreenWidth = GetU16LE(lsd, 0);
    ScreenDescriptor.ScreenHeight = GetU16LE(lsd, 2);
    ScreenDescriptor.PackedFields = lsd[4];
    ScreenDescriptor.BackgroundColorIndex = lsd[5];
    ScreenDescriptor.AspectRatio = lsd[6];
    // The size field n gives 2 << n entries: 7 gives 256, 0 gives 2.
    if (lsd[4] & 0x80)
        GlobalColors.LoadFromStream(stream, 2 << (lsd[4] & 7));
    else
        GlobalColors.Clear();
}

void TGIFHeader::Assign(const TPersistent& source) {
    if (const auto* header = dynamic_cast<const TGIFHeader*>(&source)) {
        ScreenDescriptor = header->ScreenDescriptor;
        GlobalColors.Assign(header->GlobalColors);
        return;
    }
    TGIFItem::Assign(source);
}

void TGIFHeader::Clear() {
    GlobalColors.Clear();
    ScreenDescriptor.ScreenWidth = 0;
    ScreenDescriptor.ScreenHeight = 0;
    // Background index and aspect ratio are kept; Prepare recomputes the packed byte for the
    // emptied table.
    Prepare();
}

// ---- trailer -------------------------------------------------------------------------------

void TGIFTrailer::SaveToStream(TStream& stream) { stream.WriteByte(0x3B); }

void TGIFTrailer::LoadFromStream(TStream& stream) {
    std::uint8_t b;
    // An exhausted stream ends the file without a warning.
    if (!stream.TryReadByte(b)) return;
    if (b != 0x3B) Warn(gifmsg::BadTrailer);
}

// ---- raw sub-block -------------------------------------------------------------------------

void TGIFBlock::SaveToStream(TStream& stream) const {
    stream.WriteByte(static_cast<std::uint8_t>(data_.size()));
    stream.WriteBuffer(data_.data(), data_.size());
}

void TGIFBlock::LoadFromStream(TStream& stream) {
    // A length byte of 0 gives an empty block.
    data_.resize(stream.ReadByte(GifPrematureEnd));
    stream.ReadBuffer(data_.data(), data_.size(), GifPrematureEnd);
}

} // namespace quorvix
