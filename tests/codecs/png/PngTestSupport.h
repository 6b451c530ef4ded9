// Helpers of the PNG tests: hand-built PNG files, a chunk walker and ImageMagick / pngcheck as
// independent oracles.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace quorvix::pngtest {

using test::Bytes;

inline void PutBE32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline std::uint32_t GetBE32(const Bytes& in, std::size_t at) {
    return (std::uint32_t{in[at]} << 24) | (std::uint32_t{in[at + 1]} << 16) | (std::uint32_t{in[at + 2]} << 8) | in[at + 3];
}

// One chunk with its length and CRC.
inline Bytes Chunk(const std::string& type, const Bytes& data) {
    Bytes out;
    PutBE32(out, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type.begin(), type.end());
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    PutBE32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    return out;
}

inline Bytes TextData(const std::string& key, const std::string& text) {
    Bytes data(key.begin(), key.end());
    data.push_back(0);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

inline Bytes Ihdr(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType, int interlace = 0) {
    Bytes data;
    PutBE32(data, width);
    PutBE32(data, height);
    data.insert(data.end(), {static_cast<std::uint8_t>(bitDepth), static_cast<std::uint8_t>(colorType), 0, 0,
                             static_cast<std::uint8_t>(interlace)});
    return data;
}

inline Bytes Deflate(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
    out.resize(size);
    return out;
}

// A non-interlaced PNG: rows already in file layout (each gets filter byte 0), with extra
// chunks before and after the image data.
struct PngRecipe {
    std::uint32_t Width = 1;
    std::uint32_t Height = 1;
    int BitDepth = 8;
    int ColorType = 2;
    std::vector<Bytes> Rows;
    std::vector<Bytes> Before;  // complete chunks
    std::vector<Bytes> After;
};

inline const Bytes& Signature() {
    static const Bytes sig{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return sig;
}

inline Bytes BuildPng(const PngRecipe& recipe) {
    Bytes out = Signature();
    auto append = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
    append(Chunk("IHDR", Ihdr(recipe.Width, recipe.Height, recipe.BitDepth, recipe.ColorType)));
    for (const Bytes& c : recipe.Before) append(c);
    Bytes raw;
    for (const Bytes& row : recipe.Rows) {
        raw.push_back(0);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    append(Chunk("IDAT", Deflate(raw)));
    for (const Bytes& c : recipe.After) append(c);
    append(Chunk("IEND", {}));
    return out;
}

struct ChunkInfo {
    std::string Type;
    std::size_t Offset = 0;  // of the length field
    Bytes Data;
};

// Chunks of a PNG file in order (the signature is skipped; stops at damaged lengths).
inline std::vector<ChunkInfo> ReadChunks(const Bytes& file) {
    std::vector<ChunkInfo> chunks;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = GetBE32(file, at);
        if (length > file.size() - at - 12) break;
        ChunkInfo c;
        c.Type.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 4), file.begin() + static_cast<std::ptrdiff_t>(at + 8));
        c.Offset = at;
        c.Data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8), file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        chunks.push_back(std::move(c));
        at += 12 + length;
    }
    return chunks;
}

inline std::vector<std::string> ChunkTypes(const Bytes& file) {
    std::vector<std::string> types;
    for (const ChunkInfo& c : ReadChunks(file)) types.push_back(c.Type);
    return types;
}

// A zlib stream inflated; complete is set when the stream ended exactly at the last byte.
inline Bytes InflateZlib(const Bytes& z, bool* complete = nullptr) {
    Bytes out(1 << 16);
    z_stream s{};
    inflateInit(&s);
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    Bytes result;
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&s, Z_NO_FLUSH);
        result.insert(result.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out.size() - s.avail_out));
    }
    if (complete) *complete = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return result;
}

// The concatenated image data, inflated.
inline Bytes InflateImageData(const Bytes& file) {
    Bytes z;
    for (const ChunkInfo& c : ReadChunks(file))
        if (c.Type == "IDAT") z.insert(z.end(), c.Data.begin(), c.Data.end());
    return InflateZlib(z);
}

// Scratch directories, file access, commands and the oracle paths are the shared ones.
using test::CommandResult;
using test::HaveTool;
using test::kConvert;
using test::ReadBytes;
using test::RunShell;
using test::TempDir;
using test::WriteBytes;

#define REQUIRE_TOOL(path) \
    if (!::quorvix::pngtest::HaveTool(path)) GTEST_SKIP() << path << " is not installed"

inline constexpr const char* kPngcheck = "/usr/bin/pngcheck";

// pngcheck finds no fault in the file (when pngcheck is installed).
inline void ExpectPngcheckOk(const Bytes& file) {
    if (!HaveTool(kPngcheck)) return;
    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir / "out.png", file));
    const CommandResult r = RunShell(std::string(kPngcheck) + " -q '" + (dir / "out.png") + "' 2>&1");
    EXPECT_EQ(r.Status, 0) << r.Output;
}

// ImageMagick's decode of a picture file as 16-bit RGBA samples (big-endian), or empty on failure.
inline std::vector<std::uint16_t> MagickRgba16(const std::string& path) {
    const CommandResult r = RunShell(std::string(kConvert) + " '" + path + "' -depth 16 -endian MSB rgba:- 2>/dev/null");
    std::vector<std::uint16_t> samples;
    if (r.Status != 0) return samples;
    for (std::size_t i = 0; i + 1 < r.Output.size(); i += 2)
        samples.push_back(static_cast<std::uint16_t>((static_cast<std::uint8_t>(r.Output[i]) << 8) |
                                                     static_cast<std::uint8_t>(r.Output[i + 1])));
    return samples;
}

// A PAM (netpbm) RGBA picture that ImageMagick reads as the source of fixtures.
inline bool WritePamRgba(const std::string& path, int width, int height, const Bytes& rgba) {
    std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                         "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), rgba.begin(), rgba.end());
    return WriteBytes(path, file);
}

} // namespace quorvix::pngtest
