// The answers to --help and --version: what the help names, and that they replace the run.
#include <gtest/gtest.h>

#include <sstream>

#include "EngineTestSupport.h"
#include "engine/CommandHelp.h"
#include "engine/CommandLine.h"
#include "platform/Picture.h"
#include "startup/FormatStartup.h"

namespace quorvix::test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The lines of a section: those after its heading, up to the next empty line or heading.
std::vector<std::string> Section(const std::string& text, const std::string& heading) {
    std::vector<std::string> section;
    bool inside = false;
    for (const std::string& line : Lines(text)) {
        if (inside && (line.empty() || !line.starts_with(' '))) break;
        if (inside) section.push_back(line);
        if (line == heading) inside = true;
    }
    return section;
}

bool DescribesOption(const std::vector<std::string>& options, std::string_view name) {
    for (const std::string& line : options) {
        const std::string_view entry = std::string_view(line).substr(2);
        if (line.starts_with("  ") && entry.starts_with(name) && entry.size() > name.size() &&
            (entry[name.size()] == ' ' || entry[name.size()] == ','))
            return true;
        // A second spelling on the same line: "-h, --help".
        if (line.find(", " + std::string(name) + " ") != std::string::npos) return true;
    }
    return false;
}

class CommandHelpTest : public testing::Test {
protected:
    TFormatStartup startup_;
};

TEST_F(CommandHelpTest, NamesEveryOptionTheParserKnowsAndTheStatuses) {
    for (const bool verbose : {true, false}) {
        const std::string help = HelpText(verbose ? "QuorvixTool" : "QuorvixHush", verbose);
        const auto options = Section(help, "Options:");
        for (const std::string_view name : CommandLineOptions()) EXPECT_TRUE(DescribesOption(options, name)) << name;
        for (const std::string_view name : {"-h", "--help", "--version"})
            EXPECT_TRUE(DescribesOption(options, name)) << name;
        const auto statuses = Section(help, "Exit status:");
        ASSERT_EQ(statuses.size(), 3u) << help;
        for (int status = 0; status < 3; ++status)
            EXPECT_TRUE(statuses[status].starts_with("  " + std::to_string(status) + "  ")) << statuses[status];
        for (const std::string& line : Lines(help)) EXPECT_LE(line.size(), 79u) << line;
    }
}

TEST_F(CommandHelpTest, TypesComeFromTheRegistry) {
    auto typesOf = [](const std::string& heading) {
        std::string words;
        for (const std::string& line : Section(HelpText("QuorvixHush", false), heading)) words += line + "\n";
        return words;
    };
    EXPECT_EQ(typesOf("Output types:"), "  bmp gif jpg jpeg png tif tiff webp avif heic jxl\n");
    const std::string input = typesOf("Input types (by extension, in any letter case):");
    for (const char* type : {" bmp ", " gif ", " jpg ", " png ", " tif ", " psd ", " pcd ", " wmf\n"})
        EXPECT_NE(input.find(type), std::string::npos) << type << " in\n" << input;

    // A format registered later is listed, once, in its place among the others.
    static const TGraphicClass later{"TLater", nullptr, nullptr, nullptr};
    TPicture::RegisterFileFormat(".qzz", "Later", later);
    TPicture::RegisterFileFormat("QZZ", "Later again", later);
    const std::string withLater = typesOf("Input types (by extension, in any letter case):");
    TPicture::UnregisterGraphicClass(later);
    // The list wraps, so its words are compared with every line break made a space.
    std::string flat;
    for (const char c : withLater) {
        const bool space = c == ' ' || c == '\n';
        if (!space || flat.empty() || flat.back() != ' ') flat += space ? ' ' : c;
    }
    EXPECT_NE(flat.find(" psp qzz rgb "), std::string::npos) << withLater;
    EXPECT_EQ(withLater.find("qzz"), withLater.rfind("qzz"));
    EXPECT_EQ(typesOf("Input types (by extension, in any letter case):"), input);
}

// Help and version come instead of the run: no banner, no wait, nothing read or written.
TEST_F(CommandHelpTest, ReplaceTheRun) {
    TempDir dir;
    MakeIndexedBitmap(4, 3)->SaveToFile(dir / "in.bmp");
    for (const bool verbose : {true, false}) {
        const RunResult help = RunInProcess({"-i", dir / "in.bmp", "-o", dir / "out.bmp", "--help", "-d"}, verbose);
        EXPECT_EQ(help.Status, 0);
        EXPECT_EQ(help.Out, HelpText(verbose ? "QuorvixTool" : "QuorvixHush", verbose));
        EXPECT_EQ(help.Err, "");
        EXPECT_FALSE(help.WaitedForEnter);
        const RunResult version = RunInProcess({"--version", "-h"}, verbose);
        EXPECT_EQ(version.Out, verbose ? "QuorvixTool 1.0\n" : "QuorvixHush 1.0\n");
        EXPECT_FALSE(version.WaitedForEnter);
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.bmp"}));
    // Upper-case spellings and the program path are not requests.
    EXPECT_EQ(FindInformationRequest({"--help", "-H", "--HELP", "-help", "--Version"}), std::nullopt);
}

} // namespace
} // namespace quorvix::test
