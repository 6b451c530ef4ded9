// Helpers of the PNG tests: hand-built PNG files and a chunk walker (the shared helpers do the
// rest).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace quorvix::test {

// One chunk with its length and CRC.
inline Bytes Chunk(const std::string& type, const Bytes& data) {
    Bytes typed(type.begin(), type.end());
    typed.insert(typed.end(), data.begin(), data.end());
    return ByteWriter()
        .U32BE(static_cast<std::uint32_t>(data.size()))
        .Append(typed)
        .U32BE(static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))))
        .Data();
}

inline Bytes TextData(const std::string& key, const std::string& text) {
    Bytes data(key.begin(), key.end());
    data.push_back(0);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

inline Bytes Ihdr(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType, int interlace = 0) {
    return ByteWriter()
        .U32BE(width)
        .U32BE(height)
        .U8(static_cast<unsigned>(bitDepth))
        .U8(static_cast<unsigned>(colorType))
        .U8(0)
        .U8(0)
        .U8(static_cast<unsigned>(interlace))
        .Data();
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
        const std::uint32_t length = GetU32BE(file, at);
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

// What the PNG tests ask of the independent decoders: every sample, alpha included, at 16 bits.
inline const DecodeOptions kRgba16{.Channels = 4, .Depth = 16};

// pngcheck finds no fault in the file (when pngcheck is installed).
inline void ExpectPngcheckOk(const Bytes& file) {
    if (!HaveTool(kPngcheck)) return;
    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir / "out.png", file));
    const CommandResult r = RunCommand({kPngcheck, "-q", dir / "out.png"});
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
}

// The concatenated image data, inflated.
inline Bytes InflateImageData(const Bytes& file) {
    Bytes z;
    for (const ChunkInfo& c : ReadChunks(file))
        if (c.Type == "IDAT") z.insert(z.end(), c.Data.begin(), c.Data.end());
    return InflateZlib(z);
}


// A PAM (netpbm) RGBA picture that ImageMagick reads as the source of fixtures.
inline bool WritePamRgba(const std::string& path, int width, int height, const Bytes& rgba) {
    std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                         "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), rgba.begin(), rgba.end());
    return WriteBytes(path, file);
}

} // namespace quorvix::test
