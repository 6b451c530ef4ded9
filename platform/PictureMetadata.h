// What a picture holds besides its colour pixels: how its alpha is to be read, how it is meant to
// be turned, its colour profile, resolution and metadata blocks. Readers fill it, each step of a
// conversion carries it forward and says what it changes, and writers embed what their format holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvix {

// How the fourth byte of a 32-bit surface is to be read.
enum class TAlphaKind : std::uint8_t {
    None,    // no alpha: the byte is undefined and ignored
    Binary,  // every pixel is either fully transparent (0) or fully opaque (255)
    Full,    // any level
};

enum class TResolutionUnit : std::uint8_t {
    None,        // X and Y give the pixel aspect only
    Inch,
    Centimetre,
};

struct TResolution {
    double X = 0;
    double Y = 0;
    TResolutionUnit Unit = TResolutionUnit::None;

    bool Known() const { return X > 0 && Y > 0; }
    bool operator==(const TResolution&) const = default;
};

struct TPictureMetadata {
    // A 32-bit surface holds alpha in its fourth byte when this is not None. The colours are
    // straight (not multiplied by alpha) unless AssociatedAlpha is set, which the converter
    // divides out before any step.
    TAlphaKind Alpha = TAlphaKind::None;
    bool AssociatedAlpha = false;
    // Palette index that marks fully transparent pixels of an indexed surface, -1 for none.
    int TransparentIndex = -1;

    // How the stored rows are to be turned for display, as EXIF and TIFF number it: 1 upright,
    // 2 mirrored left-right, 3 turned 180 degrees, 4 mirrored top-bottom, 5 mirrored along the
    // main diagonal, 6 turned 90 degrees clockwise to view, 7 mirrored along the other diagonal,
    // 8 turned 90 degrees anticlockwise to view.
    int Orientation = 1;
    // Set by a reader asked for upright pixels (TLoadSizeHint::Upright) that turned the rows while
    // decoding: they are already as Orientation says they are to be viewed, and Orientation still
    // tells how they were stored. The converter then only records the turn.
    bool RowsTurned = false;

    std::vector<std::uint8_t> IccProfile;  // a whole ICC profile, empty for none
    TResolution Resolution;
    // EXIF as a TIFF structure starting at its byte-order mark ("II*\0" or "MM\0*"), without the
    // "Exif\0\0" prefix of JPEG's APP1.
    std::vector<std::uint8_t> Exif;
    std::string Xmp;                       // the XMP packet, UTF-8
    std::vector<std::uint8_t> Iptc;        // IPTC-IIM records (tag marker 0x1C first), unwrapped
    std::vector<std::string> Comments;     // free texts (JPEG COM, PNG text comments, GIF comments)

    bool HasAlpha() const { return Alpha != TAlphaKind::None; }
    // Drops everything that identifies the picture's origin: EXIF, XMP, IPTC and comments.
    void StripDescriptive() {
        Exif.clear();
        Xmp.clear();
        Iptc.clear();
        Comments.clear();
    }
};

} // namespace quorvix
