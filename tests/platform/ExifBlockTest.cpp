// EXIF blocks: fixtures written by exiftool in both byte orders, read by the walker, rewritten
// for an output and read back by exiftool; damaged blocks built field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/ExifBlock.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;
using test::Bytes;
using test::ByteWriter;
using test::kConvert;
using test::kExiftool;

namespace {

// Tags exiftool reads from a file, as "Group:Name" -> numeric value.
using TagMap = std::map<std::string, std::string>;

// Runs exiftool over the file and keeps only lines shaped like "[Group] Name : value", keyed as
// "Group:Name". For example, "[IFD0]   Orientation   : 6" becomes "IFD0:Orientation" -> "6".
// Because of -a, a tag can appear twice, and the later line then overwrites the earlier one in the
// map.
TagMap ExiftoolTags(const std::string& path) {
    const std::string out = test::RunCommand({kExiftool, "-a", "-G1", "-s", "-n", "-exif:all", path}).Out;
    TagMap tags;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        // When the output has no trailing newline, end is out.size(), so at moves one past the end
        // and the loop stops.
        at = end + 1;
        const std::size_t close = line.find(']');
        const std::size_t colon = line.find(" : ");
        // The empty check comes first so that line[0] is never read on an empty line; headers and
        // other lines without "[...]" and " : " are skipped.
        if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
        std::string name = line.substr(close + 1, colon - close - 1);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        tags[line.substr(1, close - 1) + ":" + name] = line.substr(colon + 3);
    }
    return tags;
}

// The fixture owns one temporary directory; MakeBlock and TagsOf write their files into it and
// overwrite them on each call.
class ExifFiles : public ::testing::Test {
protected:
    // A small JPEG tagged by exiftool (orientation, camera, resolution, GPS, Interop and a
    // thumbnail), and its EXIF block as exiftool extracts it.
    Bytes MakeBlock(const std::string& byteOrder, const std::string& extra = "-Orientation#=6") {
        // The JPEG name depends only on the byte order, so repeated calls with one order rebuild
        // the same file from scratch through convert.
        const std::string thumb = dir_ / "thumb.jpg";
        const std::string jpg = dir_ / ("tagged-" + byteOrder + ".jpg");
        test::RunChecked(std::string(kConvert) + " -size 4x3 xc:blue " + thumb);
        test::RunChecked(std::string(kConvert) + " -size 8x6 xc:red " + jpg);
        // extra comes before the fixed tags: "#=" sets the numeric value, and "-Orientation="
        // removes the tag. The ThumbnailImage argument is single-quoted because "<" would
        // otherwise be a shell redirection.
        test::RunChecked(std::string(kExiftool) + " -q -overwrite_original -ExifByteOrder=" + byteOrder + " " + extra +
                         " -Make=Quorvix -GPSLatitude=48.5 -GPSLatitudeRef=N -ExifImageWidth=8 -ExifImageHeight=6"
                         " -XResolution=300 -YResolution=300 -ResolutionUnit#=2 -InteropIndex=R98"
                         " '-ThumbnailImage<=" + thumb + "' " + jpg);
        // -b -exif writes the raw EXIF block, starting at its byte-order mark, to stdout.
        return test::AsBytes(test::RunChecked(std::string(kExiftool) + " -b -exif " + jpg));
    }
    // Every call writes to the same "block.exif", so a map always describes the block passed to
    // that call.
    TagMap TagsOf(const Bytes& block) { return ExiftoolTags(dir_.Write("block.exif", block)); }

    test::TempDir dir_;
};

} // namespace

// Checks all eight orientations in both byte orders, each with the 300 x 300 per-inch resolution
// that MakeBlock always writes.
TEST_F(ExifFiles, SummaryGivesOrientationAndResolutionInBothByteOrders) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kExiftool);
    for (const char* order : {"II", "MM"}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(order) + " orientation " + std::to_string(orientation));
            const auto summary = ReadExifSummary(MakeBlock(order, "-Orientation#=" + std::to_string(orientation)));
            ASSERT_TRUE(summary);
            EXPECT_EQ(summary->Orientation, orientation);
            EXPECT_EQ(summary->Resolution, (TResolution{300, 300, TResolutionUnit::Inch}));
        }
    }
}

// The arguments after the block are the orientation, width and height; 6 x 8 swaps the fixture's 8
// x 6, so a copy of the old sizes would be caught.
TEST_F(ExifFiles, OutputBlockKeepsTagsSetsSizeAndOrientationAndDropsThumbnail) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kExiftool);
    for (const char* order : {"II", "MM"}) {
        SCOPED_TRACE(order);
        const Bytes input = MakeBlock(order);
        const TagMap before = TagsOf(input);
        // A thumbnail must exist first, or dropping IFD1 would prove nothing.
        ASSERT_EQ(before.count("IFD1:ThumbnailLength"), 1u);
        const auto output = ExifForOutput(input, 1, 6, 8);
        ASSERT_TRUE(output);
        ASSERT_GE(output->size(), 4u);
        // The TIFF header begins with "II" or "MM", so its first byte equals the first letter of
        // the byte order.
        EXPECT_EQ((*output)[0], order[0]);  // the byte order is kept
        TagMap after = TagsOf(*output);
        EXPECT_EQ(after["IFD0:Orientation"], "1");
        EXPECT_EQ(after["ExifIFD:ExifImageWidth"], "6");
        EXPECT_EQ(after["ExifIFD:ExifImageHeight"], "8");
        // Everything else of the primary image is kept, nothing of the thumbnail.
        for (const auto& [tag, value] : before) {
            // Skips the thumbnail tags and the three tags that were rewritten on purpose;
            // "ExifIFD:ExifImage" covers both ExifImageWidth and ExifImageHeight.
            if (tag.starts_with("IFD1:") || tag == "IFD0:Orientation" || tag.starts_with("ExifIFD:ExifImage")) continue;
            // operator[] yields an empty string for a tag that is missing after the rewrite, so a
            // dropped tag fails here.
            EXPECT_EQ(after[tag], value) << tag;
        }
        // The loop above never inserts an IFD1 key, so any IFD1 tag found here came from the
        // output block itself.
        for (const auto& [tag, value] : after) EXPECT_FALSE(tag.starts_with("IFD1:")) << tag;
        // exiftool finds nothing wrong in the structure.
        const std::string check =
            test::RunCommand({kExiftool, "-validate", "-warning", "-a", "-s", dir_.Write("out.exif", *output)}).Out;
        EXPECT_EQ(check.find("Warning"), std::string::npos) << check;
    }
}

TEST_F(ExifFiles, OrientationIsAddedWhenMissingAndLargeSizesBecomeLong) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kExiftool);
    // An empty value deletes Orientation, so the block starts without that tag.
    const Bytes input = MakeBlock("MM", "-Orientation=");
    ASSERT_EQ(TagsOf(input).count("IFD0:Orientation"), 0u);

    const auto upright = ExifForOutput(input, 1, 8, 6);
    ASSERT_TRUE(upright);
    EXPECT_EQ(TagsOf(*upright).count("IFD0:Orientation"), 0u);  // 1 is the default: nothing added

    // 70000 does not fit in 16 bits; exiftool reading back exactly 70000 shows the width was
    // stored as a LONG and not cut to a SHORT.
    const auto turned = ExifForOutput(input, 3, 70000, 6);
    ASSERT_TRUE(turned);
    TagMap tags = TagsOf(*turned);
    EXPECT_EQ(tags["IFD0:Orientation"], "3");
    // Inserting an IFD0 entry must leave the other IFD0 entries readable.
    EXPECT_EQ(tags["IFD0:Make"], "Quorvix");
    EXPECT_EQ(tags["ExifIFD:ExifImageWidth"], "70000");
    EXPECT_EQ(tags["ExifIFD:ExifImageHeight"], "6");
}

TEST_F(ExifFiles, EmptyBlockGivesNothingOrAMinimalOrientationBlock) {
    REQUIRE_TOOL(kExiftool);
    // Comparing with Bytes{} passes only when the result is present and empty, which tells an
    // empty answer apart from a failure.
    EXPECT_EQ(ExifForOutput({}, 1, 5, 5), Bytes{});
    const auto minimal = ExifForOutput({}, 6, 5, 5);
    ASSERT_TRUE(minimal);
    const TagMap tags = TagsOf(*minimal);
    // One tag in total shows that the minimal block holds nothing besides the orientation.
    EXPECT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags.at("IFD0:Orientation"), "6");
}

// The explicit length of 12 keeps the bytes after the embedded zero byte, which a length taken
// from the literal would stop at.
constexpr std::string_view kMakerNote{"Maker\x01\x02\x03\xFE\xFF\x00!", 12};

// A little-endian block built by hand: IFD0 with Orientation, an unknown tag and the Exif
// IFD, which holds a MakerNote and PixelXDimension.
Bytes HandBlock(std::uint16_t orientation = 8) {
    // Offsets count from the "II" mark, so every offset below is a position in the returned
    // vector.
    ByteWriter w;
    w.Text("II").U16LE(42).U32LE(8);
    // IFD0 at 8: 3 entries -> table ends at 8 + 2 + 36 + 4 = 50.
    w.U16LE(3);
    // A SHORT with count 1 fits in the 4-byte value field: two bytes of value followed by two
    // bytes of padding.
    w.U16LE(0x0112).U16LE(3).U32LE(1).U16LE(orientation).U16LE(0);
    // Six bytes do not fit in four, so the field holds an offset instead of the data.
    w.U16LE(0xC0DE).U16LE(7).U32LE(6).U32LE(50);  // unknown tag, 6 bytes at 50
    // Tag 0x8769 (LONG) points to the Exif IFD; 56 is the 50 from the table plus the 6 data bytes.
    w.U16LE(0x8769).U16LE(4).U32LE(1).U32LE(56);
    // A zero next-IFD offset means there is no IFD1 and no thumbnail.
    w.U32LE(0);
    w.Text("quorvx");  // 50..55
    // Exif IFD at 56: 2 entries -> table ends at 56 + 2 + 24 + 4 = 86.
    w.U16LE(2);
    // Twelve UNDEFINED bytes at 86 end the block at 98 bytes.
    w.U16LE(0x927C).U16LE(7).U32LE(12).U32LE(86);  // MakerNote at 86
    w.U16LE(0xA002).U16LE(3).U32LE(1).U16LE(640).U16LE(0);
    w.U32LE(0);
    w.Text(kMakerNote);
    return std::move(w).Data();
}

bool Contains(const Bytes& haystack, std::string_view needle) {
    const Bytes bytes = test::AsBytes(needle);
    return std::search(haystack.begin(), haystack.end(), bytes.begin(), bytes.end()) != haystack.end();
}

// Neither tag is known to the code as a number, so the test can only search for their raw bytes in
// the output; their offsets may move.
TEST(ExifBlock, MakerNoteAndUnknownTagsKeepTheirBytes) {
    const Bytes input = HandBlock();
    const auto summary = ReadExifSummary(input);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->Orientation, 8);
    // HandBlock has no resolution tags, so the resolution reads as unknown while the orientation
    // is still found.
    EXPECT_FALSE(summary->Resolution.Known());
    const auto output = ExifForOutput(input, 1, 33, 44);
    ASSERT_TRUE(output);
    EXPECT_TRUE(Contains(*output, kMakerNote));
    EXPECT_TRUE(Contains(*output, "quorvx"));
    // The output is read back without a check, relying on the ASSERT above the rewrite and on the
    // rewrite being readable.
    EXPECT_EQ(ReadExifSummary(*output)->Orientation, 1);
}

// An out-of-range value is not an error: the block still reads, only the orientation becomes 0.
TEST(ExifBlock, OrientationOutsideOneToEightReadsAsNone) {
    for (std::uint16_t value : {0, 9, 0xFFFF}) {
        const auto summary = ReadExifSummary(HandBlock(value));
        ASSERT_TRUE(summary) << value;
        EXPECT_EQ(summary->Orientation, 0) << value;
    }
}

TEST(ExifBlock, DamagedStructuresCannotBeRead) {
    struct Case {
        const char* name;
        Bytes block;
    };
    // Each call patches a fresh HandBlock, so the cases never share edits.
    auto patched = [](std::size_t at, std::uint32_t value) {
        return ByteWriter(HandBlock()).PatchU32LE(at, value).Data();
    };
    Bytes cut = HandBlock();
    // 60 lies inside the first Exif IFD entry (58..69), after the entry count at 56.
    cut.resize(60);  // inside the Exif IFD's table
    // Offsets into HandBlock: 4 is the IFD0 offset; 30 and 26 are the value offset and count of
    // the unknown tag (entry 22..33), where a count of 100 at 50 runs past the 98-byte end; 42 and
    // 38 are the value and count of the Exif pointer (entry 34..45), where pointing at 8 makes a
    // loop.
    const Case cases[] = {
        {"no byte-order mark", ByteWriter().Text("XX").U16LE(42).U32LE(8).U16LE(0).Data()},
        {"shorter than a header", test::AsBytes("II*")},
        {"cut inside a table", cut},
        {"IFD0 past the end", patched(4, 4000)},
        {"IFD0 inside the header", patched(4, 2)},
        {"value past the end", patched(8 + 2 + 12 + 8, 4000)},
        {"value running over the end", patched(8 + 2 + 12 + 4, 100)},
        {"Exif IFD past the end", patched(8 + 2 + 24 + 8, 0xFFFFFFF0)},
        {"Exif IFD pointing back at IFD0", patched(8 + 2 + 24 + 8, 8)},
        {"Exif IFD pointer with two values", patched(8 + 2 + 24 + 4, 2)},
    };
    // Every case must be refused by both the summary reader and the rewriter.
    for (const Case& c : cases) {
        EXPECT_FALSE(ReadExifSummary(c.block)) << c.name;
        EXPECT_FALSE(ExifForOutput(c.block, 1, 1, 1)) << c.name;
    }
}

// Every numeric type read as numbers from a GPS IFD, in both byte orders: signed types below
// zero, rationals divided out (a zero denominator gives 0), values kept in the entry and stored
// apart, and nothing past an entry's count or from a text.
TEST(ExifBlock, TreeReadsEveryNumericTypeInBothByteOrders) {
    // Words holds the raw bit patterns, so Expected shows how each type is read: as signed, as a
    // ratio, or as a float.
    struct Field {
        std::uint16_t Type;
        std::uint32_t Count;
        std::vector<std::uint32_t> Words;  // the values as 8-, 16- or 32-bit words, in order
        int WordBytes;
        std::vector<double> Expected;
    };
    // The tag of each GPS entry is its index in this array, which is how Find(i) below locates it.
    // BYTE (2 bytes) and ASCII (4 bytes) fit in the entry; SHORT x3, RATIONAL, SRATIONAL and
    // DOUBLE are stored apart. 0xFFFFFFFB / 2 gives -2.5, and 1/0 gives 0.
    const Field fields[] = {
        {1, 2, {7, 250}, 1, {7, 250}},                                  // BYTE
        {6, 1, {0xFE}, 1, {-2}},                                        // SBYTE
        {3, 3, {1, 65535, 300}, 2, {1, 65535, 300}},                    // SHORT, stored apart
        {8, 1, {0xFFFE}, 2, {-2}},                                      // SSHORT
        {4, 1, {4000000000u}, 4, {4000000000.0}},                       // LONG
        {9, 1, {0xFFFFFFF6u}, 4, {-10}},                                // SLONG
        {5, 2, {3024, 100, 1, 0}, 4, {30.24, 0}},                       // RATIONAL
        {10, 1, {0xFFFFFFFBu, 2}, 4, {-2.5}},                           // SRATIONAL
        {11, 1, {0x40490FDBu}, 4, {static_cast<double>(3.14159265f)}},  // FLOAT
        {12, 1, {0x400921FBu, 0x54442D18u}, 4, {3.141592653589793}},   // DOUBLE, high word first
        {2, 4, {'a', 'b', 'c', 0}, 1, {0, 0, 0, 0}},                    // ASCII
    };
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        ByteWriter w;
        auto u16 = [&](unsigned v) -> ByteWriter& { return big ? w.U16BE(v) : w.U16LE(v); };
        auto u32 = [&](std::uint32_t v) -> ByteWriter& { return big ? w.U32BE(v) : w.U32LE(v); };
        auto word = [&](std::uint32_t v, int bytes) { bytes == 1 ? w.U8(v) : bytes == 2 ? u16(v) : u32(v); };
        // Values of one field in the block's order; a DOUBLE's words swap places in II.
        auto values = [&](const Field& f) {
            std::vector<std::uint32_t> words = f.Words;
            // DOUBLE words are listed high word first; a little-endian block stores the whole
            // 64-bit value low byte first, so the low word must come first.
            if (f.Type == 12 && !big) std::swap(words[0], words[1]);
            for (std::uint32_t v : words) word(v, f.WordBytes);
        };
        const auto count = static_cast<std::uint16_t>(std::size(fields));
        // 8-byte header + 2-byte count + one 12-byte entry + 4-byte next offset = 26.
        const std::uint32_t gpsAt = 8 + 2 + 12 + 4;
        // 26 + 2 + 11 * 12 + 4 = 164, the first byte after the GPS table.
        std::uint32_t dataAt = gpsAt + 2 + count * 12u + 4;
        w.Text(big ? "MM" : "II");
        u16(42);
        u32(8);
        u16(1);  // IFD0: the GPS IFD pointer alone
        u16(0x8825);
        u16(4);
        u32(1);
        u32(gpsAt);
        u32(0);
        u16(count);
        // Values stored apart are written after the table in the order their offsets were
        // assigned, so each offset matches where its bytes land.
        std::vector<const Field*> apart;
        for (std::uint16_t i = 0; i < count; ++i) {
            const Field& f = fields[i];
            u16(i);
            u16(f.Type);
            u32(f.Count);
            const std::size_t bytes = f.Words.size() * static_cast<std::size_t>(f.WordBytes);
            if (bytes <= 4) {
                values(f);
                // Inline values are padded to the full 4-byte field so that the next entry starts
                // on its 12-byte boundary.
                w.Fill(4 - bytes);
            } else {
                u32(dataAt);
                dataAt += static_cast<std::uint32_t>(bytes);
                apart.push_back(&f);
            }
        }
        u32(0);
        for (const Field* f : apart) values(*f);
        const Bytes block = std::move(w).Data();

        const auto tree = ReadExifTree(block);
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->BigEndian, big);
        const TExifEntry* gps = tree->Ifd0.Find(0x8825);
        // Child is the parsed sub-IFD that the pointer entry leads to.
        ASSERT_TRUE(gps && gps->Child);
        for (std::uint16_t i = 0; i < count; ++i) {
            const TExifEntry* e = gps->Child->Find(i);
            ASSERT_TRUE(e) << i;
            EXPECT_EQ(e->Type, fields[i].Type);
            for (std::size_t v = 0; v < fields[i].Expected.size(); ++v)
                EXPECT_DOUBLE_EQ(tree->Number(*e, v), fields[i].Expected[v]) << "type " << e->Type << " value " << v;
            // An index equal to Count is one past the last value and must give 0 rather than read
            // the next bytes.
            EXPECT_EQ(tree->Number(*e, e->Count), 0) << "type " << e->Type << " past its count";
        }
    }
}

TEST(ExifBlock, NestingAndOverlapsCannotMakeASmallBlockLarge) {
    // Interop IFDs nested in each other, each at its own offset: refused past the Exif depth.
    ByteWriter deep;
    deep.Text("MM").U16BE(42).U32BE(8);
    for (int level = 0; level < 6; ++level) {
        // Each level is a one-entry IFD of 2 + 12 + 4 = 18 bytes, so the next IFD starts right
        // after the current one and no offset repeats.
        const auto next = static_cast<std::uint32_t>(deep.Size() + 18);
        // Only level 0 is the Exif pointer; every deeper level is an Interop pointer 0xA005 nested
        // inside the previous one.
        deep.U16BE(1).U16BE(level == 0 ? 0x8769 : 0xA005).U16BE(4).U32BE(1).U32BE(next).U32BE(0);
    }
    // The innermost IFD is empty and ends the chain.
    deep.U16BE(0).U32BE(0);
    EXPECT_FALSE(ReadExifSummary(deep.Data()));

    // Many entries whose values all share one large run of bytes.
    ByteWriter shared;
    shared.Text("II").U16LE(42).U32LE(8).U16LE(400);
    // 4814 = 8 + 2 + 400 * 12 + 4, the first byte after the table. All 400 entries point at the
    // same 4000 bytes, so an 8814-byte block refers to 1,600,000 value bytes.
    for (int i = 0; i < 400; ++i) shared.U16LE(0x1000 + i).U16LE(7).U32LE(4000).U32LE(4814);
    shared.U32LE(0).Fill(4000, 'x');
    EXPECT_FALSE(ExifForOutput(shared.Data(), 1, 1, 1));
}

// Seeds in both byte orders plus the hand block, mutated 400 times with up to 4 edits each.
TEST_F(ExifFiles, DamagedCopiesNeverCrashAndRewrittenBlocksReadAgain) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kExiftool);
    const std::vector<Bytes> seeds = {MakeBlock("II"), MakeBlock("MM"), HandBlock()};
    test::ForEachCorruptedCopy(seeds, {.Rounds = 400, .MaxEdits = 4}, [](const test::DamagedCopy& copy) {
        (void)ReadExifSummary(copy.File);
        if (const auto output = ExifForOutput(copy.File, 6, 10, 20)) {
            // value_or turns an output that cannot be read back into a default summary, so the
            // failure is reported instead of dereferencing an empty result.
            EXPECT_EQ(ReadExifSummary(*output).value_or(TExifSummary{}).Orientation, 6) << copy.Describe();
        }
    });
}
