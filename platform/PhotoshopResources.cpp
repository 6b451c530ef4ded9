#include "PhotoshopResources.h"

#include "ByteOrder.h"

namespace quorvix {

namespace {

bool KnownSignature(std::span<const std::uint8_t> d, std::size_t at) {
    // Photoshop writes "8BIM"; other programs' resources ("PHUT", "AgHg", "DCSR", "MeSa") follow the same layout.
    static constexpr const char* kSignatures[] = {"8BIM", "PHUT", "AgHg", "DCSR", "MeSa"};
    for (const char* sig : kSignatures)
        if (d[at] == sig[0] && d[at + 1] == sig[1] && d[at + 2] == sig[2] && d[at + 3] == sig[3]) return true;
    return false;
}

} // namespace

std::vector<TPhotoshopResource> ReadPhotoshopResources(std::span<const std::uint8_t> block, bool* damaged) {
    std::vector<TPhotoshopResource> resources;
    std::size_t at = 0;
    bool bad = false;
    while (at < block.size()) {
        // Signature, id, the name's length byte: 7 bytes; the name with its length byte is padded to even.
        if (block.size() - at < 7 || !KnownSignature(block, at)) {
            bad = true;
            break;
        }
        const std::uint16_t id = GetU16BE(block, at + 4);
        std::size_t nameBytes = std::size_t{1} + block[at + 6];
        nameBytes += nameBytes & 1;
        const std::size_t sizeAt = at + 6 + nameBytes;
        if (sizeAt > block.size() || block.size() - sizeAt < 4) {
            bad = true;
            break;
        }
        const std::uint32_t size = GetU32BE(block, sizeAt);
        const std::size_t dataAt = sizeAt + 4;
        if (size > block.size() - dataAt) {
            bad = true;
            break;
        }
        resources.push_back({id, block.subspan(dataAt, size)});
        at = dataAt + size + (size & 1);
    }
    if (damaged) *damaged = bad;
    return resources;
}

void AppendPhotoshopResource(std::vector<std::uint8_t>& out, std::uint16_t id, std::span<const std::uint8_t> data) {
    const auto size = static_cast<std::uint32_t>(data.size());
    out.insert(out.end(), {'8', 'B', 'I', 'M'});
    PutU16BE(out, id);
    PutU16BE(out, 0);  // an empty name, padded to even
    PutU32BE(out, size);
    out.insert(out.end(), data.begin(), data.end());
    if (size & 1) out.push_back(0);
}

} // namespace quorvix
