// Every input format of the converter, cut short and converted by QuorvixHush with -d: a run
// either fails (exit 1, one error line, no output) or converts with exactly one "Warning:" line;
// the input is kept either way. A run that says nothing must have lost nothing: its output equals
// that of the whole file (a cut that only drops a GIF trailer, say).
// The formats are the classes the converter's registrations reach, the fixtures the fuzz seed
// corpus (small valid files, each behind its extension and a line feed), so a new reader joins
// this table by registering and adding its seeds; seeds that do not convert cleanly (damaged on
// purpose) are passed over, and every format must have one that does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/Picture.h"
#include "startup/FormatStartup.h"
#include "tests/formats/HandMadeFixtures.h"
#include "tests/support/TestSupport.h"

namespace quorvix::test {
namespace {

struct Seed {
    std::string Name;
    std::string Extension;
    Bytes File;
};

// The corpus seeds, and whole files of the formats whose seeds are cut on purpose (a whole
// Photo-CD pack, 600 KB, is too large to be a fuzz seed).
std::vector<Seed> Fixtures() {
    std::vector<Seed> seeds;
    for (const std::string& name : SortedEntries(QUORVIX_FUZZ_CORPUS)) {
        const Bytes bytes = ReadBytes(std::string(QUORVIX_FUZZ_CORPUS) + "/" + name);
        const auto split = std::find(bytes.begin(), bytes.end(), '\n');
        if (split == bytes.end()) continue;
        seeds.push_back({name, std::string(bytes.begin(), split), Bytes(split + 1, bytes.end())});
    }
    Bytes luma(768 * 512);
    for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<std::uint8_t>(i * 7 % 251);
    seeds.push_back({"whole Photo-CD pack", "pcd", MakePcd(768, 512, luma, Bytes(384 * 256, 156), Bytes(384 * 256, 137))});
    return seeds;
}

// The classes that read some extension in the converter: the latest registration of each.
std::set<const TGraphicClass*> ReachableClasses() {
    std::set<const TGraphicClass*> classes;
    for (const TFileFormat& format : TPicture::FileFormats()) classes.insert(TPicture::FindGraphicClass(format.Extension));
    return classes;
}

// Lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

class CutInputTable : public testing::Test {
protected:
    // Converts file (named in.<extension>) to out.bmp with -d in a fresh directory.
    struct Run {
        CommandResult Result;
        bool InputKept = false;
        bool OutputWritten = false;
        Bytes Output;
    };
    static Run Convert(const Bytes& file, const std::string& extension) {
        const TempDir dir;
        const std::string input = dir.Write("in." + extension, file);
        Run run;
        run.Result = RunCommand({QUORVIX_HUSH, "-i", input, "-o", dir / "out.bmp", "-d"},
                                {.Limit = std::chrono::seconds(60)});
        run.InputKept = ReadBytes(input) == file;
        run.OutputWritten = std::filesystem::exists(dir / "out.bmp");
        if (run.OutputWritten) run.Output = ReadBytes(dir / "out.bmp");
        return run;
    }

    TFormatStartup startup_;  // the converter's registrations, for the table of classes
};

TEST_F(CutInputTable, CutFilesFailOrWarnAndAreKept) {
    const std::set<const TGraphicClass*> reachable = ReachableClasses();
    std::set<const TGraphicClass*> tested;
    for (const Seed& seed : Fixtures()) {
        const TGraphicClass* cls = TPicture::FindGraphicClass(seed.Extension);
        if (!reachable.count(cls)) continue;
        SCOPED_TRACE(seed.Name);
        // Only seeds that convert cleanly serve (the whole file is deleted, as -d asks).
        const Run whole = Convert(seed.File, seed.Extension);
        if (whole.Result.Status != 0 || !whole.Result.Err.empty() || !whole.OutputWritten || whole.InputKept) continue;
        tested.insert(cls);

        const std::size_t n = seed.File.size();
        for (const std::size_t size : std::set<std::size_t>{16, n / 4, n / 2, 3 * n / 4, n - 1}) {
            if (size == 0 || size >= n) continue;
            SCOPED_TRACE("first " + std::to_string(size) + " of " + std::to_string(n) + " bytes");
            const Run cut = Convert(Bytes(seed.File.begin(), seed.File.begin() + static_cast<std::ptrdiff_t>(size)),
                                    seed.Extension);
            const std::vector<std::string> errors = Lines(cut.Result.Err);
            if (cut.Result.Status == 1) {
                // One error line ends the run (warnings of what was read before may precede it).
                EXPECT_TRUE(cut.InputKept);
                EXPECT_FALSE(cut.OutputWritten);
                EXPECT_TRUE(!errors.empty() && errors.back().starts_with("Error: ")) << cut.Result.Err;
                for (std::size_t i = 0; i + 1 < errors.size(); ++i)
                    EXPECT_TRUE(errors[i].starts_with("Warning: ")) << cut.Result.Err;
                continue;
            }
            EXPECT_EQ(cut.Result.Status, 0) << cut.Result.Err;
            EXPECT_TRUE(cut.OutputWritten);
            if (errors.empty()) {
                // Deleted as asked: that is only right when the cut took nothing of the picture. A
                // Targa file's optional footer says how to read its alpha; without it the file
                // is a complete older Targa file that reads differently, and no reader can tell.
                if (seed.Name != "tga-ext-premultiplied") {
                    EXPECT_EQ(cut.Output, whole.Output) << "converted silently, yet the picture differs";
                }
                continue;
            }
            EXPECT_TRUE(cut.InputKept);
            // One line for each part lost: the pixels, and each metadata block the cut reached.
            for (std::size_t i = 0; i < errors.size(); ++i) {
                EXPECT_TRUE(errors[i].starts_with("Warning: ")) << cut.Result.Err;
                for (std::size_t j = 0; j < i; ++j) EXPECT_NE(errors[i], errors[j]) << cut.Result.Err;
            }
        }
    }
    for (const TGraphicClass* cls : reachable)
        EXPECT_TRUE(tested.count(cls)) << cls->Name
                                       << " has no seed in fuzz/corpus that converts cleanly (see scripts/make-fuzz-corpus.sh)";
}

} // namespace
} // namespace quorvix::test
