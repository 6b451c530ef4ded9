// libFuzzer target for the metadata parsers on their own: the input is walked as an EXIF block
// (its values read as numbers) and as Photoshop resources, and split into JPEG marker records (one code byte, a big-endian
// 16-bit length, the data) whose metadata is read and written out again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/ExifBlock.h"
#include "platform/JpegMarkers.h"
#include "platform/PhotoshopResources.h"

using namespace quorvix;

namespace {

// Reads every value of every entry of an IFD and the IFDs below it, as a TIFF writer does.
double SumNumbers(const TExifTree& tree, const TExifIfd& ifd) {
    double sum = 0;
    for (const TExifEntry& e : ifd.Entries) {
        for (std::size_t i = 0; i <= e.Count && i <= e.Value.size(); ++i) sum += tree.Number(e, i);
        if (e.Child) sum += SumNumbers(tree, *e.Child);
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    (void)ReadExifSummary(input);
    (void)ExifForOutput(input, 6, 4000, 3000);
    if (const auto tree = ReadExifTree(input)) {
        volatile double sum = SumNumbers(*tree, tree->Ifd0);
        (void)sum;
    }
    (void)ReadPhotoshopResources(input);

    // The code byte is folded onto the four markers that carry metadata, so that every record counts.
    static constexpr std::uint8_t kCodes[] = {kMarkerApp1, kMarkerApp2, kMarkerApp13, kMarkerCom};
    std::vector<TJpegMarkerView> markers;
    for (std::size_t at = 0; size - at >= 3;) {
        const std::uint8_t code = kCodes[input[at] % 4];
        const std::size_t length = std::min<std::size_t>(GetU16BE(input, at + 1), size - at - 3);
        markers.push_back({code, input.subspan(at + 3, length)});
        at += 3 + length;
    }
    TPictureMetadata metadata;
    (void)ReadMarkerMetadata(markers, metadata);
    if (!metadata.Exif.empty()) {
        const auto rewritten = ExifForOutput(metadata.Exif, 1, 640, 480);
        if (!rewritten || !ReadExifSummary(*rewritten)) __builtin_trap();  // a readable block must rewrite readably
    }
    (void)MetadataMarkers(metadata);
    return 0;
}
