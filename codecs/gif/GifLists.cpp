/*
 * Loads and saves the sequence of frames and each frame's extensions by dispatching on introducer
 * bytes. Each loop reads one byte to choose what follows, then steps back one byte so that the
 * next reader (a frame, an extension or the trailer) sees its own introducer.
 */
#include "GifLists.h"

#include <algorithm>

#include "GifGraphic.h"
#include "GifSubImage.h"

namespace quorvix {

void TGIFImageList::SaveToStream(TStream& stream) const {
    const int count = Count();
    for (int i = 0; i < count; ++i) {
        Item(i)->SaveToStream(stream);
        // With 4 frames the steps report 25, 50, 75 and 100 percent.
        if (Image()) Image()->ReportProgress(psRunning, (i + 1) * 100 / count, "Saving...");
    }
}

namespace {
// Reads bytes until one is not zero; false at the end of the stream.
bool NextNonZero(TStream& stream, std::uint8_t& b) {
    while (stream.TryReadByte(b))
        if (b != 0) return true;
    return false;
}
} // namespace

void TGIFImageList::LoadFromStream(TStream& stream, TGIFImage& image) {
    std::uint8_t b;
    if (!NextNonZero(stream, b)) return;
    // At least 1, so the progress division never divides by zero.
    const std::int64_t size = std::max<std::int64_t>(1, stream.Size());
    while (b != TrailerByte) {
        stream.Seek(-1, soCurrent);
        if (b != ExtensionIntroducer && b != ImageSeparator) {
            image.ReportWarning(TGIFSeverity::gsWarning, gifmsg::UnknownBlock);
            return;  // the trailer reader sees the unknown byte
        }
        auto frame = std::make_unique<TGIFSubImage>(&image);
        frame->LoadFromStream(stream);
        Add(std::move(frame));
        image.ReportProgress(psRunning, static_cast<int>(stream.Position() * 100 / size), "Loading...");
        // Every frame consumes at least its introducer and one more byte, so this ends.
        if (!NextNonZero(stream, b)) return;
    }
    // Leaves the trailer byte for the trailer reader.
    stream.Seek(-1, soCurrent);
}

void TGIFExtensionList::LoadFromStream(TStream& stream, TGIFSubImage& frame) {
    std::uint8_t b;
    if (!stream.TryReadByte(b)) return;
    while (b != ImageSeparator && b != TrailerByte) {
        // Any other byte warns and stops the list; the seek below leaves that byte unread.
        if (b != ExtensionIntroducer) {
            frame.Warn(gifmsg::BadExtensionIntroducer);
            break;
        }
        const TGIFExtensionClass* extensionClass = ChooseExtensionClass(stream);
        // An extension with no matching class aborts the load.
        if (!extensionClass) throw GIFException(gifmsg::UnknownExtension);
        stream.Seek(-1, soCurrent);
        std::unique_ptr<TGIFExtension> extension = extensionClass->Create(frame);
        extension->LoadFromStream(stream);
        Add(std::move(extension));
        if (!stream.TryReadByte(b)) return;
    }
    stream.Seek(-1, soCurrent);
}

} // namespace quorvix
