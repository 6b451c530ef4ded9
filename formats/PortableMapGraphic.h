// Portable bitmaps, grey maps and pixel maps ("P1" to "P6"), text and binary, with any maximum
// value up to 65535 (two bytes a sample above 255); samples are scaled to 0..255.
#pragma once

#include <array>
#include <cstdint>

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TPPMGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // More than 10 bytes beginning with "P" and a digit from 1 to 6.
    static bool CanLoadStream(TStream& stream);
    // Reads the header through the character reader: false unless the file begins with "P".
    // The character after it is the kind (a non-digit raises EConvertError); kinds 1 to 6 are
    // followed by the width, the height and, except for bitmaps, the maximum value.
    bool ReadProperties(TStream& stream, int imageIndex) override;
    // Kinds other than 1 to 6 load nothing.
    void LoadFromStream(TStream& stream) override;

private:
    // The character reader over InputStream: blocks of up to 4096 bytes.
    void ResetText();
    int TryNextChar();        // -1 at the end of the stream
    std::uint8_t NextChar();  // at the end: "Stream read error in PPM file."
    // Skips to the next decimal digit, passing over comment lines; -1 at the end.
    int NextDigit();
    // A header number: the next run of digits and the one character after it.
    std::uint64_t ReadNumber();
    // A sample number of the text kinds; false at the end of the data.
    bool TryReadNumber(std::uint64_t& value);
    // Binary data: what the block holds, then straight from the stream; the bytes read.
    std::size_t ReadBytes(std::uint8_t* target, std::size_t count);

    // Each answers whether the file held every pixel.
    bool LoadTextBitmap();
    bool LoadTextSamples(unsigned samplesPerPixel);
    bool LoadBinaryBitmap();
    bool LoadBinarySamples(unsigned samplesPerPixel);

    std::array<std::uint8_t, 4096> TextBuffer{};
    std::size_t TextIndex = 0;
    std::size_t TextCount = 0;
    int Kind = 0;
    std::uint64_t MapWidth = 0;
    std::uint64_t MapHeight = 0;
    std::uint64_t MaxValue = 0;
};

} // namespace quorvix
