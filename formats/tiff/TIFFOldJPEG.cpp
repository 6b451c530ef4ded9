// The parts of an old-style JPEG picture (compression 6) as the directory places them in the file.
#include <algorithm>

#include "formats/tiff/TIFFGraphic.h"
#include "formats/tiff/TIFFTags.h"

namespace quorvix {

using namespace tiff;

namespace {
// More tables than a JPEG frame of TIFF samples can use are not read.
constexpr std::size_t kMaxJPEGComponents = 4;
} // namespace

std::optional<TOldJPEGStream> TTIFFGraphic::ReadOldJPEG(TStream& stream, const std::vector<std::uint64_t>& offsets,
                                                        const std::vector<std::uint64_t>& byteCounts) const {
    // Bytes at a file offset, as many as the file holds of count; none beyond its end.
    auto bytesAt = [&](std::uint64_t offset, std::uint64_t count) {
        const std::int64_t at = PositionOf(offset);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(count, BytesFrom(stream, at))));
        if (!bytes.empty()) {
            stream.SetPosition(at);
            stream.ReadBuffer(bytes.data(), bytes.size());
        }
        return bytes;
    };
    const std::uint64_t fileBytes = BytesFrom(stream, StartPosition);
    TOldJPEGParts parts;
    // The interchange stream runs to its stated length, or to the end of the file.
    if (FindTag(tgJPEGInterchangeFormat)) {
        const std::uint64_t length = TagValue(tgJPEGInterchangeFormatLength, 0);
        parts.Interchange = bytesAt(TagValue(tgJPEGInterchangeFormat, 0), length == 0 ? fileBytes : length);
    }
    // A strip without a byte count runs to the end of the file; together the strips of an
    // honest file cannot hold more than the file.
    std::uint64_t budget = fileBytes;
    for (std::size_t i = 0; i < offsets.size() && budget > 0; ++i) {
        const std::uint64_t count = i < byteCounts.size() && byteCounts[i] > 0 ? byteCounts[i] : fileBytes;
        parts.Strips.push_back(bytesAt(offsets[i], std::min(count, budget)));
        budget -= parts.Strips.back().size();
    }
    // Tables, one offset per sample: a quantisation table takes 64 bytes, a Huffman table 16
    // counts and at most 256 values.
    auto tables = [&](std::uint16_t tag, std::uint64_t size) {
        std::vector<std::vector<std::uint8_t>> list;
        const std::vector<std::uint64_t> at = TagOffsetList(stream, tag);
        if (at.size() <= kMaxJPEGComponents)
            for (std::uint64_t offset : at) list.push_back(bytesAt(offset, size));
        return list;
    };
    parts.QTables = tables(tgJPEGQTables, 64);
    parts.DCTables = tables(tgJPEGDCTables, 16 + 256);
    parts.ACTables = tables(tgJPEGACTables, 16 + 256);
    parts.RestartInterval = TagValue(tgJPEGRestartInterval, 0);
    return AssembleOldJPEG(parts, Properties);
}

} // namespace quorvix
