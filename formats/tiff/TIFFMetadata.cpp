// What a TIFF directory holds besides its pixels: orientation, resolution, colour profile, XMP
// and IPTC records, EXIF.
#include <cstring>

#include "formats/tiff/TIFFGraphic.h"
#include "formats/tiff/TIFFTags.h"
#include "platform/ExifBlock.h"

namespace quorvix {
namespace {

using namespace tiff;

constexpr std::uint32_t kUnitNone = 1;
constexpr std::uint32_t kUnitCentimetre = 3;

} // namespace

std::vector<std::uint8_t> TTIFFGraphic::TagBytes(TStream& stream, std::uint16_t tag, std::string_view part) const {
    const auto index = FindTag(tag);
    if (!index) return {};
    const TTIFFDirEntry& e = Directory_[*index];
    // Unknown types give no size; the bytes of any known type are taken as they lie (IPTC
    // records are often typed LONG).
    if (TIFFFieldSize(e.FieldType) == 0) {
        WarnDroppedPart(kDamagedLabel, part);
        return {};
    }
    if (e.Inline()) return {e.Value, e.Value + e.ByteSize()};
    const std::int64_t at = PositionOf(e.ValueOrOffset);
    if (BytesFrom(stream, at) < e.ByteSize()) {
        WarnDroppedPart(kDamagedLabel, part);
        return {};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(e.ByteSize()));
    stream.SetPosition(at);
    stream.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
}

void TTIFFGraphic::ReadMetadata(TStream& stream) {
    TPictureMetadata& m = Metadata();
    m = {};
    CmykProfile_.reset();

    if (FindTag(tgOrientation)) {
        const std::uint32_t orientation = TagValue(tgOrientation, 0);
        if (orientation >= 1 && orientation <= 8)
            m.Orientation = static_cast<int>(orientation);
        else
            WarnDroppedPart(kDamagedLabel, "orientation");
    }

    const float x = TagRational(stream, tgXResolution, 0), y = TagRational(stream, tgYResolution, 0);
    if (x > 0 && y > 0) {
        const std::uint32_t unit = TagValue(tgResolutionUnit, 2);
        m.Resolution = {x, y,
                        unit == kUnitNone          ? TResolutionUnit::None
                        : unit == kUnitCentimetre ? TResolutionUnit::Centimetre
                                                  : TResolutionUnit::Inch};
    }

    m.IccProfile = TagBytes(stream, tgICCProfile, "colour profile");
    const std::vector<std::uint8_t> xmp = TagBytes(stream, tgXMP, "XMP packet");
    // The packet may end in NUL padding.
    std::size_t xmpEnd = xmp.size();
    while (xmpEnd > 0 && xmp[xmpEnd - 1] == 0) --xmpEnd;
    m.Xmp.assign(xmp.begin(), xmp.begin() + static_cast<std::ptrdiff_t>(xmpEnd));
    m.Iptc = TagBytes(stream, tgIPTC, "IPTC block");

    // Date taken, camera and position lie in the picture's own directory and the EXIF and GPS
    // directories it points to; BigTIFF's wider directories are not EXIF's layout.
    if (!BigTIFF_) {
        if (auto exif = ExifFromTiff(stream, StartPosition, BigEndian(), static_cast<std::uint32_t>(DirectoryOffset_)))
            m.Exif = std::move(*exif);
        else
            WarnDroppedPart(kDamagedLabel, "EXIF block");
    }
}

} // namespace quorvix
