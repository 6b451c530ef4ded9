// Windows metafile fixtures: WMF files assembled from record tables, and EMF files drawn by the
// libEMF helper program (tests/platform/fixtures/EmfFixture.cpp) when it was built.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace quorvix::test {

// One WMF record: function and 16-bit parameters (negative values as two's complement), with
// optional raw bytes after them.
struct WmfRecord {
    // Written as the record's 16-bit function field, right after its 32-bit size.
    unsigned Function;
    // Only the low 16 bits of each value are written, so -1 becomes 0xFFFF.
    std::vector<int> Words;
    // If the tail has an odd length, Build pads it with one zero byte so the record stays a whole
    // number of words.
    Bytes Tail = {};
};

// A COLORREF as the two parameter words a WMF record stores it in.
inline std::vector<int> WmfColor(unsigned r, unsigned g, unsigned b) { return {static_cast<int>(r | (g << 8)), static_cast<int>(b)}; }

// Concatenates the parameter lists in the order given.
inline std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Build lays out the optional placeable header, then the 18-byte standard header, then each
// record, then the end record.
struct WmfFile {
    // When set, a 22-byte header comes first: 20 bytes of key and bounds, followed by their
    // checksum.
    bool Placeable = true;
    int Left = 0, Top = 0, Right = 100, Bottom = 100;
    unsigned Inch = 96;
    // Written unchanged into the standard header's object count.
    unsigned Objects = 8;
    std::vector<WmfRecord> Records;

    Bytes Build() const {
        ByteWriter body;
        // The largest record size in words, starting at 3 so that it covers the end record.
        std::uint32_t largest = 3;
        for (const WmfRecord& r : Records) {
            // Record size in words: 3 for the size and function, one per parameter, and the tail
            // bytes rounded up to whole words. For example, 2 parameters and a 3-byte tail give 3
            // + 2 + 2 = 7.
            const std::uint32_t words = 3 + static_cast<std::uint32_t>(r.Words.size()) + static_cast<std::uint32_t>((r.Tail.size() + 1) / 2);
            largest = std::max(largest, words);
            body.U32LE(words).U16LE(r.Function);
            for (int w : r.Words) body.U16LE(static_cast<unsigned>(w) & 0xFFFF);
            body.Append(r.Tail);
            if (r.Tail.size() % 2) body.U8(0);
        }
        // The end record: size 3, function 0.
        body.U32LE(3).U16LE(0);  // end of file
        ByteWriter file;
        if (Placeable) {
            ByteWriter key;
            key.U32LE(0x9AC6CDD7).U16LE(0).U16LE(Left & 0xFFFF).U16LE(Top & 0xFFFF).U16LE(Right & 0xFFFF)
                .U16LE(Bottom & 0xFFFF).U16LE(Inch).U32LE(0);
            unsigned sum = 0;
            // The checksum XORs the ten little-endian words of the 20-byte placeable header.
            for (std::size_t i = 0; i < key.Size(); i += 2) sum ^= key.Data()[i] | (key.Data()[i + 1] << 8);
            file.Append(key.Data()).U16LE(sum);
        }
        // The size field counts 16-bit words, 9 for this header plus the body, and leaves out the
        // placeable header.
        file.U16LE(1).U16LE(9).U16LE(0x0300).U32LE(static_cast<std::uint32_t>(9 + body.Size() / 2)).U16LE(Objects)
            .U32LE(largest).U16LE(0);
        file.Append(body.Data());
        return file.Data();
    }
};

// A packed DIB: 40-byte header and bottom-up 24-bit rows of colours given top row first
// (each pixel 0xRRGGBB).
inline Bytes Dib24(int width, const std::vector<std::uint32_t>& topDownPixels) {
    // Width must be positive. Pixels that do not fill a whole row are not written.
    const int height = static_cast<int>(topDownPixels.size()) / width;
    ByteWriter w;
    // The header holds 40, width and a positive height (rows stored bottom-up), 1 plane and 24
    // bits, followed by six zero fields.
    w.U32LE(40).U32LE(static_cast<std::uint32_t>(width)).U32LE(static_cast<std::uint32_t>(height)).U16LE(1).U16LE(24)
        .U32LE(0).U32LE(0).U32LE(0).U32LE(0).U32LE(0).U32LE(0);
    // Rows are padded to a multiple of 4 bytes. Width 5 gives 15 bytes, so the stride is 16 with
    // one pad byte.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    // The last given row is written first, because a positive height means bottom-up storage.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = topDownPixels[static_cast<std::size_t>(y) * width + x];
            // Each pixel is written in blue, green, red byte order.
            w.U8(c & 0xFF).U8((c >> 8) & 0xFF).U8((c >> 16) & 0xFF);
        }
        w.Fill(stride - static_cast<std::size_t>(width) * 3);
    }
    return w.Data();
}

// Common records.
namespace wmf {
// Brush style 0 with a colour and hatch 0. HatchBrush uses style 2 and stores its hatch in the
// last word.
inline WmfRecord Brush(unsigned r, unsigned g, unsigned b) { return {0x02FC, Join({{0}, WmfColor(r, g, b), {0}})}; }
inline WmfRecord HatchBrush(unsigned hatch, unsigned r, unsigned g, unsigned b) {
    return {0x02FC, Join({{2}, WmfColor(r, g, b), {static_cast<int>(hatch)}})};
}
// Style, width, a zero word, then the colour.
inline WmfRecord Pen(unsigned style, int width, unsigned r, unsigned g, unsigned b) {
    return {0x02FA, Join({{static_cast<int>(style), width, 0}, WmfColor(r, g, b)})};
}
inline WmfRecord Select(int index) { return {0x012D, {index}}; }
inline WmfRecord Delete(int index) { return {0x01F0, {index}}; }
// WMF stores parameters last-first, so rectangles go bottom, right, top, left and points go y
// before x.
inline WmfRecord Rectangle(int l, int t, int r, int b) { return {0x041B, {b, r, t, l}}; }
inline WmfRecord Ellipse(int l, int t, int r, int b) { return {0x0418, {b, r, t, l}}; }
inline WmfRecord MoveTo(int x, int y) { return {0x0214, {y, x}}; }
inline WmfRecord LineTo(int x, int y) { return {0x0213, {y, x}}; }
inline WmfRecord WindowOrg(int x, int y) { return {0x020B, {y, x}}; }
inline WmfRecord WindowExt(int x, int y) { return {0x020C, {y, x}}; }
inline WmfRecord MapMode(int mode) { return {0x0103, {mode}}; }
inline WmfRecord ViewportOrg(int x, int y) { return {0x020D, {y, x}}; }
inline WmfRecord ViewportExt(int x, int y) { return {0x020E, {y, x}}; }
inline WmfRecord ClipRect(int l, int t, int r, int b) { return {0x0416, {b, r, t, l}}; }
inline WmfRecord BkMode(int mode) { return {0x0102, {mode}}; }
inline WmfRecord PolyFillMode(int mode) { return {0x0106, {mode}}; }
inline WmfRecord TextColor(unsigned r, unsigned g, unsigned b) { return {0x0209, WmfColor(r, g, b)}; }
inline WmfRecord SaveDC() { return {0x001E, {}}; }
inline WmfRecord RestoreDC(int n) { return {0x0127, {n}}; }
// Face name, height (negative: character height), weight.
inline WmfRecord Font(const std::string& face, int height, int weight) {
    Bytes tail(8, 0);
    tail.insert(tail.end(), face.begin(), face.end());
    tail.resize(8 + 32, 0);
    return {0x02FB, {height, 0, 0, 0, weight}, tail};
}
// The text is padded to an even length with y and x after it. The count word keeps the unpadded
// length.
inline WmfRecord TextOut(int x, int y, const std::string& text) {
    Bytes tail(text.begin(), text.end());
    if (tail.size() % 2) tail.push_back(0);
    ByteWriter xy;
    xy.U16LE(static_cast<unsigned>(y) & 0xFFFF).U16LE(static_cast<unsigned>(x) & 0xFFFF);
    tail.insert(tail.end(), xy.Data().begin(), xy.Data().end());
    return {0x0521, {static_cast<int>(text.size())}, tail};
}
// A point count, then the x, y pairs. xy holds two values per point.
inline WmfRecord Polygon(const std::vector<int>& xy) {
    std::vector<int> words{static_cast<int>(xy.size() / 2)};
    words.insert(words.end(), xy.begin(), xy.end());
    return {0x0324, words};
}
// The polygon count, then each polygon's point count, then all the points in order.
inline WmfRecord PolyPolygon(const std::vector<std::vector<int>>& polys) {
    std::vector<int> words{static_cast<int>(polys.size())};
    for (const auto& p : polys) words.push_back(static_cast<int>(p.size() / 2));
    for (const auto& p : polys) words.insert(words.end(), p.begin(), p.end());
    return {0x0538, words};
}
// StretchDIB: destination (x, y, w, h), the whole DIB as source, SRCCOPY.
inline WmfRecord StretchDib(int x, int y, int w, int h, int dibWidth, int dibHeight, const Bytes& dib) {
    return {0x0F43, {0x0020, 0x00CC, 0, dibHeight, dibWidth, 0, 0, h, w, y, x}, dib};
}
} // namespace wmf

// The libEMF helper program, or empty when the tests were built without libEMF.
inline std::string EmfFixtureProgram() {
#ifdef QUORVIX_EMF_FIXTURE
    // Defined at build time as the helper program's path.
    return QUORVIX_EMF_FIXTURE;
#else
    return "";
#endif
}

// Writes the EMF of the named case to path with the helper program.
inline void MakeEmfFixture(const std::string& name, const std::string& path) {
    // The program and path are shell-quoted but name is not, so name must be a plain word. A
    // failed run is left to RunChecked.
    RunChecked(ShellQuote(EmfFixtureProgram()) + " " + name + " " + ShellQuote(path));
}

// Skips the calling test when no helper program was built. The do-while(0) makes the macro act as
// one statement, even after an unbraced if.
#define REQUIRE_EMF_FIXTURE()                                                              \
    do {                                                                                   \
        if (::quorvix::test::EmfFixtureProgram().empty()) GTEST_SKIP() << "libEMF is not installed"; \
    } while (0)

} // namespace quorvix::test
