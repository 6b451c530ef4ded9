// Files of the formats no tool here writes (Autodesk cel/pic, Dr. Halo cut and palette,
// Alias/Wavefront RLA) and Photo-CD packs of any content, built field by field from the formats'
// published layouts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/Warnings.h"
#include "tests/support/TestSupport.h"

namespace quorvix::test {

// What loading a file gave: the error message ("" when none) and the warnings reported.
struct LoadOutcome {
    std::string Error;
    int Warnings = 0;
};

template <class Graphic>
LoadOutcome LoadBytes(Graphic& graphic, const Bytes& file) {
    LoadOutcome outcome;
    TWarningScope scope([](std::string_view) {});
    try {
        TMemoryStream stream(file);
        graphic.LoadFromStream(stream);
    } catch (const Exception& e) {
        outcome.Error = e.what();
    }
    outcome.Warnings = scope.Count();
    return outcome;
}

// The bytes of one row of a new surface like bitmap (same format, palette and width): what a
// reader leaves where the file supplies no pixels.
inline Bytes FreshRow(const TBitmap& like) {
    TBitmap fresh;
    fresh.SetPixelFormat(like.PixelFormat());
    fresh.SetPalette(like.Palette());
    fresh.SetSize(like.Width(), 1);
    return Bytes(fresh.ScanLine(0), fresh.ScanLine(0) + fresh.RowDataBytes());
}

// ---- Autodesk ------------------------------------------------------------------------------

struct CelFile {
    std::uint16_t Width = 2, Height = 2;
    std::uint8_t BitsPerPixel = 8, Compression = 0;
    std::uint16_t Magic = 0x9119;
    Bytes Palette = Bytes(768);  // 256 x red, green, blue, 0 to 63
    Bytes Pixels{};              // Width x Height indexes; zeros when empty
};

inline Bytes MakeCel(const CelFile& f) {
    ByteWriter w;
    w.U16LE(f.Magic).U16LE(f.Width).U16LE(f.Height).U16LE(0).U16LE(0).U8(f.BitsPerPixel).U8(f.Compression).Fill(20);
    w.Append(f.Palette);
    if (f.Pixels.empty())
        w.Fill(std::size_t{f.Width} * f.Height);
    else
        w.Append(f.Pixels);
    return std::move(w).Data();
}

// ---- Dr. Halo ------------------------------------------------------------------------------

// A cut file: width, height, a reserved word, then each row as its byte count and packets
// (which should end with the 0 byte).
inline Bytes MakeCut(std::uint16_t width, std::uint16_t height, const std::vector<Bytes>& rows) {
    ByteWriter w;
    w.U16LE(width).U16LE(height).U16LE(0);
    for (const Bytes& row : rows) w.U16LE(static_cast<unsigned>(row.size())).Append(row);
    return std::move(w).Data();
}

// A palette file of the given colours: the 40-byte header ("AH", version, size, type 'P',
// highest index at offset 12, maximum red, green and blue 255, the id "Dr. Halo"), then 6 bytes
// per entry, never crossing a 512-byte block. highestIndex defaults to colours - 1.
inline Bytes MakeHaloPalette(const std::vector<std::array<std::uint8_t, 3>>& colours, int highestIndex = -1) {
    ByteWriter w;
    w.Text("AH").U16LE(0xE3).U16LE(0).U8('P').U8(0).U16LE(0).U16LE(0);
    w.U16LE(highestIndex < 0 ? static_cast<unsigned>(colours.size() - 1) : static_cast<unsigned>(highestIndex));
    w.U16LE(255).U16LE(255).U16LE(255).Text("Dr. Halo").Fill(12);
    for (const auto& c : colours) {
        if (w.Size() % 512 > 506) w.Fill(512 - w.Size() % 512);
        w.U16LE(c[0]).U16LE(c[1]).U16LE(c[2]);
    }
    return std::move(w).Data();
}

// ---- Alias/Wavefront -----------------------------------------------------------------------

struct RlaFile {
    std::int16_t Left = 0, Right = 0, Bottom = 0, Top = 0;  // active window
    std::uint16_t ColourChannels = 3, MatteChannels = 0, Bits = 8;
    std::uint16_t Revision = 0xFFFE;
    std::string Gamma = "1.0";
    std::string ChannelType = "rgb";
    // Per row in storage order, per channel (red, green, blue, matte): the packed bytes.
    std::vector<std::vector<Bytes>> Rows{};
};

// Literal packets holding the samples as they are (at most 128 per packet).
inline Bytes RlaLiteral(const Bytes& samples) {
    Bytes packed;
    for (std::size_t at = 0; at < samples.size(); at += 128) {
        const std::size_t n = std::min<std::size_t>(128, samples.size() - at);
        packed.push_back(static_cast<std::uint8_t>(256 - n));
        packed.insert(packed.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                      samples.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return packed;
}

inline Bytes MakeRla(const RlaFile& f) {
    ByteWriter w;
    for (int i = 0; i < 2; ++i)  // the window, then the active window
        w.U16BE(static_cast<std::uint16_t>(f.Left)).U16BE(static_cast<std::uint16_t>(f.Right))
            .U16BE(static_cast<std::uint16_t>(f.Bottom)).U16BE(static_cast<std::uint16_t>(f.Top));
    w.U16BE(0).U16BE(0).U16BE(f.ColourChannels).U16BE(f.MatteChannels).U16BE(0).U16BE(f.Revision);
    w.Text(f.Gamma.substr(0, 16)).Fill(16 - std::min<std::size_t>(16, f.Gamma.size()));
    w.Fill(580 - w.Size());
    w.Text(f.ChannelType.substr(0, 32)).Fill(32 - std::min<std::size_t>(32, f.ChannelType.size()));
    w.Fill(658 - w.Size());
    w.U16BE(f.Bits).U16BE(0).U16BE(f.Bits).Fill(740 - w.Size());
    const std::size_t tableAt = w.Size();
    w.Fill(4 * f.Rows.size());
    for (std::size_t n = 0; n < f.Rows.size(); ++n) {
        w.PatchU32BE(tableAt + 4 * n, static_cast<std::uint32_t>(w.Size()));
        for (const Bytes& channel : f.Rows[n]) w.U16BE(static_cast<unsigned>(channel.size())).Append(channel);
    }
    return std::move(w).Data();
}

// ---- Photo-CD ------------------------------------------------------------------------------

inline constexpr std::size_t kPcdSector = 2048;

// A pack (or, with overview, an overview file) whose base image holds the planes given: luma
// of width x height, both chroma planes of (width / 2) x (height / 2), stored in groups of two
// luma rows and one row of each chroma plane. groups limits the groups written (a file cut short).
inline Bytes MakePcd(int width, int height, const Bytes& luma, const Bytes& blue, const Bytes& red,
                     std::uint8_t rotation = 0, bool overview = false, int groups = -1) {
    Bytes file((overview ? 5 : 96) * kPcdSector, 0);
    const std::string signature = overview ? "PCD_OPA" : "";
    if (overview) std::copy(signature.begin(), signature.end(), file.begin());
    else std::copy_n("PCD_IPI", 7, file.begin() + kPcdSector);
    file[10] = 0;
    file[11] = overview ? 1 : 0;
    file[3586] = rotation;
    const std::size_t w = static_cast<std::size_t>(width), half = w / 2;
    const int count = groups < 0 ? height / 2 : groups;
    for (int k = 0; k < count; ++k) {
        const std::size_t row = static_cast<std::size_t>(k);
        file.insert(file.end(), luma.begin() + static_cast<std::ptrdiff_t>(2 * row * w),
                    luma.begin() + static_cast<std::ptrdiff_t>((2 * row + 2) * w));
        file.insert(file.end(), blue.begin() + static_cast<std::ptrdiff_t>(row * half),
                    blue.begin() + static_cast<std::ptrdiff_t>((row + 1) * half));
        file.insert(file.end(), red.begin() + static_cast<std::ptrdiff_t>(row * half),
                    red.begin() + static_cast<std::ptrdiff_t>((row + 1) * half));
    }
    return file;
}

} // namespace quorvix::test
