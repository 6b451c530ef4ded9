/*
 * Reads metadata from PNG chunks into a picture's metadata and builds the chunks that write it
 * back. The reader is fed chunks one at a time through Add: it keeps the first colour profile,
 * resolution and EXIF chunk and every text chunk, and Finish then sorts the texts into XMP,
 * comments and ImageMagick raw profiles. All compressed data of one reader draws on a single
 * inflate budget, so many chunks together cannot expand past it. A damaged part is dropped with a
 * warning rather than failing the picture. PngMetadataChunks builds only chunk types and data for
 * a writer.
 */
#include "PngMetadata.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "ByteOrder.h"
#include "ExifBlock.h"
#include "PhotoshopResources.h"
#include "SysUtils.h"
#include "Warnings.h"

namespace quorvix {

namespace {

// PNG keywords are limited to 79 bytes.
constexpr std::size_t kMaxKeyword = 79;
// 128-byte ICC header plus the 4-byte tag count; a shorter profile cannot hold its tag table.
constexpr std::size_t kIccHeaderBytes = 132;  // header and tag count
constexpr std::string_view kXmpKey = "XML:com.adobe.xmp";

void WarnDropped(std::string_view type, std::string_view part) {
    ReportWarning("PNG " + std::string(type) + " chunk is damaged; " + std::string(part) + " is dropped.");
}

// A view over the same bytes without copying; it is valid only as long as they are.
std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Splits data at its first zero byte into a keyword of 1 to 79 bytes and the rest; nullopt when
// there is no such keyword.
std::optional<std::pair<std::string_view, std::span<const std::uint8_t>>> SplitKeyword(
    std::span<const std::uint8_t> data) {
    const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
    const std::size_t length = static_cast<std::size_t>(end - data.begin());
    // A missing zero byte, an empty keyword or an over-long one fails; the rest starts after the
    // zero.
    if (end == data.end() || length == 0 || length > kMaxKeyword) return std::nullopt;
    return std::pair{AsText(data.first(length)), data.subspan(length + 1)};
}

std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto v = static_cast<unsigned char>(c);
        if (v < 0x80) {
            out += c;
        } else {
            // Two-byte UTF-8 for U+0080 to U+00FF: byte 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (v >> 6));
            out += static_cast<char>(0x80 | (v & 0x3F));
        }
    }
    return out;
}

// The text as Latin-1 bytes when every character of the UTF-8 text is below U+0100 (and none is
// a zero, which a text chunk cannot hold); nullopt otherwise.
std::optional<std::string> Utf8ToLatin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto v = static_cast<unsigned char>(text[i]);
        // Text chunks end their keyword with a zero, so a zero in the text cannot be written as
        // tEXt.
        if (v == 0) return std::nullopt;
        if (v < 0x80) {
            out += static_cast<char>(v);
        } else if ((v == 0xC2 || v == 0xC3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            // The reverse of Latin1ToUtf8: 0xC3 0xA9 gives ((3 << 6) | 0x29) = 0xE9. Only leads
            // 0xC2 and 0xC3 cover U+0080 to U+00FF; any other byte at or above 0x80 sends the text
            // to iTXt.
            out += static_cast<char>(((v & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// ImageMagick's "Raw profile type NAME" text: a line with the name, a line with the byte count,
// then the bytes in hexadecimal over any number of lines. nullopt when it is not so.
std::optional<std::vector<std::uint8_t>> DecodeRawProfile(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    while (i < text.size() && !IsSpace(text[i])) ++i;  // the name
    while (i < text.size() && IsSpace(text[i])) ++i;
    std::size_t count = 0;
    const std::size_t digitsStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        count = count * 10 + static_cast<std::size_t>(text[i] - '0');
        // Bounding the count by the text length rejects counts that two hex digits a byte could
        // never fill, and keeps the count from overflowing.
        if (count > text.size()) return std::nullopt;  // two digits a byte: cannot fit
        ++i;
    }
    // No digits, or a count of zero, means the text is not a raw profile.
    if (i == digitsStart || count == 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(count);
    int high = -1;
    for (; i < text.size() && bytes.size() < count; ++i) {
        // Whitespace is skipped even between the two digits of one byte.
        if (IsSpace(text[i])) continue;
        const int v = HexValue(text[i]);
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            // With count 3, "0a 1b2c" gives bytes 0x0A, 0x1B, 0x2C.
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // Text that ends early or on a lone digit yields too few bytes; anything after the last
    // counted byte is ignored.
    if (bytes.size() != count) return std::nullopt;
    return bytes;
}

constexpr std::string_view kExifPrefix{"Exif\0\0", 6};

std::span<const std::uint8_t> WithoutExifPrefix(std::span<const std::uint8_t> exif) {
    // The JPEG prefix is removed so both forms of the block are accepted.
    if (exif.size() >= kExifPrefix.size() && AsText(exif.first(kExifPrefix.size())) == kExifPrefix)
        return exif.subspan(kExifPrefix.size());
    return exif;
}

bool StartsLikeTiff(std::span<const std::uint8_t> block) {
    // Eight bytes: the byte-order mark and the offset of the first IFD.
    if (block.size() < 8) return false;
    const std::string_view mark = AsText(block.first(4));
    return mark == std::string_view("II*\0", 4) || mark == std::string_view("MM\0*", 4);
}

// The EXIF block and its orientation (1 when it names none); nullopt when it cannot be read.
std::optional<std::pair<std::vector<std::uint8_t>, int>> ReadExifBlock(std::span<const std::uint8_t> data) {
    const std::span<const std::uint8_t> block = WithoutExifPrefix(data);
    if (!StartsLikeTiff(block)) return std::nullopt;
    const auto summary = ReadExifSummary(block);
    if (!summary) return std::nullopt;
    // An orientation outside 1 to 8 becomes 1 while the block itself is kept.
    const int orientation = summary->Orientation >= 1 && summary->Orientation <= 8 ? summary->Orientation : 1;
    return std::pair{std::vector<std::uint8_t>(block.begin(), block.end()), orientation};
}

// IPTC records from a raw profile: the records themselves, or Photoshop resources holding them.
std::optional<std::vector<std::uint8_t>> IptcFromRawProfile(std::span<const std::uint8_t> bytes) {
    // Records start with the 0x1C tag marker; otherwise the data must be a Photoshop resource
    // block starting with "8BIM".
    if (!bytes.empty() && bytes[0] == 0x1C) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    if (bytes.size() < 4 || AsText(bytes.first(4)) != "8BIM") return std::nullopt;
    // The first IPTC resource found is used.
    for (const TPhotoshopResource& r : ReadPhotoshopResources(bytes))
        if (r.Id == kResourceIptc) return std::vector<std::uint8_t>(r.Data.begin(), r.Data.end());
    return std::nullopt;
}

} // namespace

bool TPngMetadataReader::Reads(std::string_view type) {
    // Add ignores any other chunk type.
    return type == "iCCP" || type == "pHYs" || type == "eXIf" || type == "tEXt" || type == "zTXt" || type == "iTXt";
}

void TPngMetadataReader::Add(std::string_view type, std::span<const std::uint8_t> data) {
    // After the three binary types, whatever Reads still accepts is one of the three text chunks.
    if (type == "iCCP")
        AddProfile(data);
    else if (type == "pHYs")
        AddResolution(data);
    else if (type == "eXIf")
        AddExif(data);
    else if (Reads(type))
        AddText(type, data);
}

bool TPngMetadataReader::Inflate(std::span<const std::uint8_t> packed, std::string_view type, std::string_view part,
                                 std::vector<std::uint8_t>& out) {
    out.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        WarnDropped(type, part);
        return false;
    }
    z.next_in = const_cast<Bytef*>(packed.data());
    // avail_in is a 32-bit count, so the input size is capped to fit it.
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(packed.size(), UINT32_MAX));
    int result = Z_OK;
    bool overBudget = false;
    while (result == Z_OK) {
        // Filling the whole remaining budget before the stream ends counts as over budget; a
        // budget already used up fails at once.
        if (out.size() == budget_) {
            overBudget = true;
            break;
        }
        const std::size_t start = out.size();
        // Each step grows the buffer by its current size, at least 4096 bytes, but never past the
        // remaining budget. With 10000 bytes left the steps are 4096, 4096 and 1808.
        const std::size_t grow = std::min(budget_ - start, std::max<std::size_t>(start, 4096));
        out.resize(start + grow);
        z.next_out = out.data() + start;
        z.avail_out = static_cast<uInt>(grow);
        result = inflate(&z, Z_NO_FLUSH);
        // Shrinks the buffer to what inflate actually wrote.
        out.resize(start + grow - z.avail_out);
        // Z_BUF_ERROR with output room left means no progress was possible: the input ran out.
        if (result == Z_BUF_ERROR && z.avail_out != 0) break;  // input ended before the stream did
        // With the output full, inflate only needs more room, so the loop goes on.
        if (result == Z_BUF_ERROR) result = Z_OK;
    }
    inflateEnd(&z);
    if (result == Z_STREAM_END) {
        // Only a successful inflate uses up budget.
        budget_ -= out.size();
        return true;
    }
    // Assigning {} also releases the buffer's memory.
    out = {};
    if (overBudget)
        ReportWarning("PNG " + std::string(type) + " chunk inflates past the " +
                      std::to_string(kPngInflateBudget >> 20) + " MiB that the metadata of one file may take; " +
                      std::string(part) + " is dropped.");
    else
        WarnDropped(type, part);
    return false;
}

void TPngMetadataReader::AddProfile(std::span<const std::uint8_t> data) {
    if (haveProfile_) return;
    // Set before checking, so only the first iCCP chunk is looked at even when it is damaged.
    haveProfile_ = true;
    const auto split = SplitKeyword(data);
    // After the keyword, the compression method byte must be 0, for deflate.
    if (!split || split->second.empty() || split->second[0] != 0) {
        WarnDropped("iCCP", "the colour profile");
        return;
    }
    std::vector<std::uint8_t> profile;
    if (!Inflate(split->second.subspan(1), "iCCP", "the colour profile", profile)) return;
    // The profile's own length field must match its inflated size, and "acsp" must sit at offset
    // 36 as ICC requires.
    if (profile.size() < kIccHeaderBytes || GetU32BE(profile, 0) != profile.size() ||
        AsText(std::span(profile).subspan(36, 4)) != "acsp") {
        WarnDropped("iCCP", "the colour profile");
        return;
    }
    profile_ = std::move(profile);
}

void TPngMetadataReader::AddResolution(std::span<const std::uint8_t> data) {
    if (haveResolution_) return;
    haveResolution_ = true;
    // A body that is not 9 bytes gives 0 here, which fails the next check before data[8] is read.
    const std::uint32_t x = data.size() == 9 ? GetU32BE(data, 0) : 0;
    const std::uint32_t y = data.size() == 9 ? GetU32BE(data, 4) : 0;
    // Each value must fit 31 bits and the unit must be 0 or 1. For example, 3780 pixels per metre
    // is stored below as 37.8 per centimetre.
    if (x == 0 || y == 0 || x > INT32_MAX || y > INT32_MAX || data[8] > 1) {
        WarnDropped("pHYs", "the resolution");
        return;
    }
    // Pixels per metre become pixels per centimetre; unit 0 gives the pixel aspect only.
    if (data[8] == 1)
        resolution_ = {x / 100.0, y / 100.0, TResolutionUnit::Centimetre};
    else
        resolution_ = {static_cast<double>(x), static_cast<double>(y), TResolutionUnit::None};
}

void TPngMetadataReader::AddExif(std::span<const std::uint8_t> data) {
    if (haveExif_) return;
    // Only the first eXIf chunk is looked at.
    haveExif_ = true;
    auto block = ReadExifBlock(data);
    if (!block) {
        WarnDropped("eXIf", "the EXIF block");
        return;
    }
    exif_ = std::move(block->first);
    orientation_ = block->second;
}

void TPngMetadataReader::AddText(std::string_view type, std::span<const std::uint8_t> data) {
    const auto split = SplitKeyword(data);
    if (!split) {
        WarnDropped(type, "its text");
        return;
    }
    // Only iTXt is UTF-8; tEXt and zTXt hold Latin-1, converted in Finish.
    TPngText text{std::string(split->first), {}, type == "iTXt"};
    std::span<const std::uint8_t> rest = split->second;
    bool compressed = type == "zTXt";
    if (type == "zTXt") {
        // A zTXt chunk holds a method byte of 0 after its keyword, then deflated text.
        if (rest.empty() || rest[0] != 0) {
            WarnDropped(type, "its text");
            return;
        }
        rest = rest.subspan(1);
    } else if (type == "iTXt") {
        // Compression flag and method, then the language tag and the translated keyword, each
        // ended by a zero byte.
        if (rest.size() < 2 || rest[0] > 1 || rest[1] != 0) {
            WarnDropped(type, "its text");
            return;
        }
        compressed = rest[0] == 1;
        rest = rest.subspan(2);
        // The language tag and translated keyword are stepped over, not kept.
        for (int field = 0; field < 2; ++field) {
            const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
            if (end == rest.end()) {
                WarnDropped(type, "its text");
                return;
            }
            rest = rest.subspan(static_cast<std::size_t>(end - rest.begin()) + 1);
        }
    }
    if (compressed) {
        std::vector<std::uint8_t> inflated;
        if (!Inflate(rest, type, "its text", inflated)) return;
        text.Text.assign(inflated.begin(), inflated.end());
    } else {
        // Uncompressed text is copied as it stands; its encoding is not checked.
        text.Text.assign(AsText(rest));
    }
    // Every text chunk is kept in chunk order for Finish to sort.
    texts_.push_back(std::move(text));
}

void TPngMetadataReader::Finish(TPictureMetadata& metadata) {
    // Meant to run once all chunks have been added: it overwrites these fields and clears XMP,
    // IPTC and comments instead of merging with them.
    metadata.IccProfile = profile_;
    metadata.Resolution = resolution_;
    metadata.Exif = exif_;
    metadata.Orientation = orientation_;
    metadata.Xmp.clear();
    metadata.Iptc.clear();
    metadata.Comments.clear();
    std::optional<std::string> rawXmp;
    for (const TPngText& t : texts_) {
        if (t.Key == kXmpKey) {
            // The first XMP text wins; a tEXt or zTXt one is converted from Latin-1.
            if (metadata.Xmp.empty()) metadata.Xmp = t.Utf8 ? t.Text : Latin1ToUtf8(t.Text);
        } else if (SameText(t.Key, "Comment") || SameText(t.Key, "Description")) {
            // The keys Comment and Description, in any case, become comments in chunk order.
            metadata.Comments.push_back(t.Utf8 ? t.Text : Latin1ToUtf8(t.Text));
        } else if (t.Key.starts_with("Raw profile type ")) {
            // 17 is the length of "Raw profile type "; the prefix itself must match in case, while
            // the name that follows need not.
            const std::string_view name = std::string_view(t.Key).substr(17);
            const bool exif = SameText(name, "exif") || SameText(name, "APP1");
            const bool iptc = SameText(name, "iptc");
            const bool xmp = SameText(name, "xmp");
            if (!exif && !iptc && !xmp) continue;
            // Kinds already filled are skipped, so a raw EXIF profile is used only when no eXIf
            // chunk gave a block, and only the first raw IPTC or XMP counts.
            if ((exif && !metadata.Exif.empty()) || (iptc && !metadata.Iptc.empty()) || (xmp && rawXmp)) continue;
            const auto bytes = DecodeRawProfile(t.Text);
            if (exif) {
                auto block = bytes ? ReadExifBlock(*bytes) : std::nullopt;
                if (!block) {
                    ReportWarning("PNG text \"" + t.Key + "\" is damaged; the EXIF block is dropped.");
                    continue;
                }
                metadata.Exif = std::move(block->first);
                // A raw EXIF block also brings its orientation.
                metadata.Orientation = block->second;
            } else if (iptc) {
                auto records = bytes ? IptcFromRawProfile(*bytes) : std::nullopt;
                if (!records) {
                    ReportWarning("PNG text \"" + t.Key + "\" is damaged; the IPTC records are dropped.");
                    continue;
                }
                metadata.Iptc = std::move(*records);
            } else if (bytes) {
                rawXmp = std::string(AsText(*bytes));
            }
        }
    }
    // A raw XMP profile is used only when no text chunk under the XMP key gave one, whatever their
    // order in the file.
    if (metadata.Xmp.empty() && rawXmp) metadata.Xmp = std::move(*rawXmp);
}

namespace {

std::vector<std::uint8_t> Deflate(std::span<const std::uint8_t> data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(size);
    // Any failure of compress2 is raised as EOutOfMemory.
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw EOutOfMemory();
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

void AppendU32BE(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Pixels per metre of a resolution in the given unit, at least 1.
std::uint32_t PerMetre(double value, TResolutionUnit unit) {
    // 72 per inch gives 2834.6, 37.8 per centimetre gives 3780, and a unitless aspect passes
    // through unchanged.
    const double perMetre = unit == TResolutionUnit::Inch ? value / 0.0254
                            : unit == TResolutionUnit::Centimetre ? value * 100.0
                                                                  : value;
    // Adding 0.5 rounds (2834.6 becomes 2835); the clamp keeps the value at least 1 and within
    // PNG's 31-bit limit.
    return static_cast<std::uint32_t>(std::clamp(perMetre + 0.5, 1.0, static_cast<double>(INT32_MAX)));
}

// An uncompressed iTXt chunk without language tag or translated keyword.
TPngChunk InternationalText(std::string_view key, std::string_view text) {
    // End of key, no compression, method 0, empty language tag and translated keyword.
    return {"iTXt", Bytes(std::string(key) + std::string(5, '\0') + std::string(text))};
}

} // namespace

// Chunks come in a fixed order: profile, resolution, EXIF, XMP, then comments.
std::vector<TPngChunk> PngMetadataChunks(const TPictureMetadata& metadata) {
    std::vector<TPngChunk> chunks;
    if (!metadata.IccProfile.empty()) {
        // The keyword "ICC profile", its ending zero and method byte 0 come before the deflated
        // profile.
        TPngChunk chunk{"iCCP", Bytes(std::string_view("ICC profile\0\0", 13))};  // name, its end, method 0
        const std::vector<std::uint8_t> packed = Deflate(metadata.IccProfile);
        chunk.Data.insert(chunk.Data.end(), packed.begin(), packed.end());
        chunks.push_back(std::move(chunk));
    }
    if (metadata.Resolution.Known()) {
        TPngChunk chunk{"pHYs", {}};
        const TResolution& r = metadata.Resolution;
        AppendU32BE(chunk.Data, PerMetre(r.X, r.Unit));
        AppendU32BE(chunk.Data, PerMetre(r.Y, r.Unit));
        // Unit 1 is metres; inch and centimetre values were converted by PerMetre.
        chunk.Data.push_back(r.Unit == TResolutionUnit::None ? 0 : 1);
        chunks.push_back(std::move(chunk));
    }
    // The EXIF block is written as held, starting at its byte-order mark, without any "Exif"
    // prefix.
    if (!metadata.Exif.empty()) chunks.push_back({"eXIf", metadata.Exif});
    // XMP always goes as uncompressed iTXt under the XMP key, so its UTF-8 is kept.
    if (!metadata.Xmp.empty()) chunks.push_back(InternationalText(kXmpKey, metadata.Xmp));
    for (const std::string& comment : metadata.Comments) {
        // Comments that fit Latin-1 go as tEXt; the 8 characters of "Comment" include its ending
        // zero. Any other comment goes as iTXt.
        if (const auto latin1 = Utf8ToLatin1(comment)) {
            chunks.push_back({"tEXt", Bytes(std::string("Comment", 8) + *latin1)});
        } else {
            chunks.push_back(InternationalText("Comment", comment));
        }
    }
    return chunks;
}

} // namespace quorvix
