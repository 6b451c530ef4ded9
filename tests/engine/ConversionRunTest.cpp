// Whole conversions run in-process: console text, files written, replaced and deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "EngineTestSupport.h"
#include "platform/Jpeg.h"
#include "platform/Picture.h"
#include "startup/FormatStartup.h"

namespace quorvix::test {
namespace {

// The fixed ending of every successful verbose run: the success line, a line holding only a
// carriage return, and the prompt for ENTER. Tests build their whole expected output by appending
// it to the lines each run prints first.
const std::string kSuccessEnd = "Success: Image was written succesfully!\n\r\nPress ENTER to continue...\n";

// Each test gets its own TempDir that already holds in.bmp. startup_ is declared before dir_, so
// it is built first and destroyed last.
class ConversionRunTest : public testing::Test {
protected:
    // Pixel checks later compare against a fresh MakeIndexedBitmap(37, 11) instead of rereading
    // this file. These sizes must therefore stay the same as in those calls.
    void SetUp() override { MakeIndexedBitmap(37, 11)->SaveToFile(In()); }
    std::string In() const { return dir_ / "in.bmp"; }
    // The expected info lines quote the path exactly as it was passed on the command line, so
    // tests pass the same strings to both.
    std::string InLine() const { return "Info: Input file: \"" + In() + "\"\n"; }
    static std::string OutLine(const std::string& path) { return "Info: Output file: \"" + path + "\"\n"; }
    // Reads a written file back through the bitmap class. A load that fails surfaces in the test
    // that called it.
    static std::unique_ptr<TBitmap> Load(const std::string& path) {
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->LoadFromFile(path);
        return bitmap;
    }

    TFormatStartup startup_;
    TempDir dir_;
};

TEST_F(ConversionRunTest, IndexedBmpKeepsFormatPaletteAndPixels) {
    const std::string out = dir_ / "out.bmp";
    const RunResult r = RunInProcess({"-i", In(), "-o", out});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The "\r\n\n\n" sits between the last info line and the success ending in every successful
    // verbose run checked here.
    EXPECT_EQ(AfterBanner(r), InLine() + OutLine(out) + "\r\n\n\n" + kSuccessEnd);
    EXPECT_TRUE(r.WaitedForEnter);
    const auto written = Load(out);
    const auto original = MakeIndexedBitmap(37, 11);
    EXPECT_EQ(written->PixelFormat(), pf8bit);
    EXPECT_EQ(written->Palette(), original->Palette());
    EXPECT_TRUE(SamePixels(*written, *original));

    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // umask has no read-only form, so the mask is read by setting 0 and put back at once. Example:
    // a mask of 022 expects mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "a new file gets the usual permissions";
}

// A JPEG input is decoded into a 24-bit bitmap whatever the source held. The upper-case ".JPG"
// also exercises extension matching.
TEST_F(ConversionRunTest, JpegInputBecomesTwentyFourBitBmp) {
    const std::string jpg = dir_ / "photo.JPG";  // input extensions are matched without case
    {
        TJPEGImage jpeg;
        jpeg.Assign(*MakeColourBitmap(40, 30));
        jpeg.SaveToFile(jpg);
    }
    const std::string out = dir_ / "photo.bmp";
    // The second argument false runs the silent build, so only the status and the written file are
    // checked.
    const RunResult r = RunInProcess({"-i", jpg, "-o", out}, false);
    EXPECT_EQ(r.Status, 0) << r.Err;
    const auto written = Load(out);
    EXPECT_EQ(written->PixelFormat(), pf24bit);
    EXPECT_EQ(written->Width(), 40);
    EXPECT_EQ(written->Height(), 30);
}

TEST_F(ConversionRunTest, JpegOutput) {
    const std::string out = dir_ / "out.jpeg";
    const RunResult r = RunInProcess({"-i", In(), "-o", out}, false);
    EXPECT_EQ(r.Status, 0) << r.Err;
    const std::string bytes = ReadFile(out);
    // The size check keeps substr from reading past a short or empty file before the first two
    // bytes are compared.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
    TJPEGImage jpeg;
    jpeg.LoadFromFile(out);
    EXPECT_EQ(jpeg.Width(), 37);
    EXPECT_EQ(jpeg.Height(), 11);
}

// Output names in any letter case reach their writer; the files are checked by ImageMagick.
TEST_F(ConversionRunTest, OutputExtensionsInAnyLetterCase) {
    REQUIRE_TOOL(kIdentify);
    // Each pair holds an output name and the format name that identify must report for it.
    // Extensions of every case must reach the same writer.
    const std::pair<const char*, const char*> cases[] = {
        {"out.BMP", "BMP3"}, {"out.Png", "PNG"}, {"out.JPG", "JPEG"}, {"out.JpEg", "JPEG"}, {"out.GIF", "GIF"}};
    for (const auto& [name, format] : cases) {
        const std::string out = dir_ / name;
        const RunResult r = RunInProcess({"-i", In(), "-o", out});
        EXPECT_EQ(r.Status, 0) << name << ": " << r.Err;
        EXPECT_EQ(AfterBanner(r), InLine() + OutLine(out) + "\r\n\n\n" + kSuccessEnd);
        // "%m %w %h" prints the format, width and height. The width and height must match the 37 x
        // 11 input.
        const CommandResult identify = RunCommand({kIdentify, "-format", "%m %w %h", out});
        EXPECT_EQ(identify.Out, std::string(format) + " 37 11") << name << ": " << identify.Err;
    }
}

// An output type without a writer is a failed check: nothing is read, written or deleted, and a
// file of that name is kept.
TEST_F(ConversionRunTest, UnsupportedExtensionStopsBeforeReading) {
    WriteFile(dir_ / "old.tga", "keep me");
    // The names cover an unknown extension, no extension, a double extension whose last part is
    // unknown, and an existing file. "-ow" and "-d" are given so the test shows the check stops
    // before any overwrite or deletion.
    for (const std::string name : {"out.pcx", "noextension", "out.bmp.old", "old.tga"}) {
        const std::string out = dir_ / name;
        const RunResult r = RunInProcess({"-i", In(), "-o", out, "-ow", "-d"});
        // Status 2 marks a failed check. Errors raised while converting end with status 1 instead,
        // as later tests show.
        EXPECT_EQ(r.Status, 2);
        EXPECT_TRUE(AfterBanner(r).starts_with(InLine() + OutLine(out))) << r.Out;
        EXPECT_TRUE(r.Out.ends_with("Error: Output format not supported!\n")) << r.Out;
        EXPECT_TRUE(r.WaitedForEnter);
    }
    // in.bmp survives despite "-d", and no output is created for any of the names.
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"in.bmp", "old.tga"}));
    EXPECT_EQ(ReadFile(dir_ / "old.tga"), "keep me");
}

// A reader that finishes without an error but without a picture.
class TLoadsNothing final : public TGraphic {
public:
    // The class descriptor is a function-local static, built once on first call. Registering and
    // unregistering therefore use the same object.
    static const TGraphicClass& StaticClass() {
        static const TGraphicClass cls{"TLoadsNothing", &CreateGraphic<TLoadsNothing>, nullptr, nullptr};
        return cls;
    }
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }
    // Empty() is true with a zero size, which is what the converter must detect after a load that
    // reported no error.
    bool Empty() const override { return true; }
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    void Draw(TCanvas&, const TRect&) override {}
};

// An input that loads as nothing is an error: no output, the old output and the input kept.
TEST_F(ConversionRunTest, PictureThatLoadsEmptyFailsWithoutOutput) {
    // Registering under the extension "nothing" makes picture.nothing load through this class.
    // Only EXPECT checks come before the unregister at the end, so it always runs and later tests
    // do not see the format.
    TPicture::RegisterFileFormat("nothing", "Nothing", TLoadsNothing::StaticClass());
    const std::string in = dir_ / "picture.nothing";
    WriteFile(in, "bytes");
    // new.bmp must not be created, and old.png must keep its bytes even though "-ow" allows
    // replacement.
    for (const std::string name : {"new.bmp", "old.png"}) {
        const std::string out = dir_ / name;
        if (name == "old.png") WriteFile(out, "keep me");
        const RunResult r = RunInProcess({"-i", in, "-o", out, "-ow", "-d"}, false);
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, "Error: The file holds no picture this program can read\n");
        EXPECT_TRUE(FileExists(in));
        if (name == "old.png")
            EXPECT_EQ(ReadFile(out), "keep me");
        else
            EXPECT_FALSE(FileExists(out));
    }
    TPicture::UnregisterGraphicClass(TLoadsNothing::StaticClass());
}

TEST_F(ConversionRunTest, OverwriteReplacesExistingOutputKeepingPermissions) {
    const std::string out = dir_ / "old.bmp";
    WriteFile(out, "old content");
    // The replaced file must keep mode 0640, not get the umask default that a new file gets in the
    // first test.
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    const RunResult r = RunInProcess({"-i", In(), "-o", out, "-ow"});
    EXPECT_EQ(AfterBanner(r), InLine() + OutLine(out) + "Info: Output file already exists.\n\r\n\n\n" + kSuccessEnd);
    EXPECT_EQ(Load(out)->Width(), 37);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Exactly the two names remain after the replacement.
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"in.bmp", "old.bmp"})) << "no temporary file left";
}

TEST_F(ConversionRunTest, OverwriteWithoutOutputConvertsOntoTheInputAndNeverDeletesIt) {
    // With no "-o", "-ow" makes the input itself the output. "-d" is announced, but the file must
    // still exist afterwards, because deleting it would remove the only copy.
    const RunResult r = RunInProcess({"-i", In(), "-ow", "-d"});
    EXPECT_EQ(AfterBanner(r), InLine() + "Info: Input image will be deleted afterwards\n"
                                         "Info: Input file will be overwritten.\n\r\n\n\n" +
                                  kSuccessEnd);
    ASSERT_TRUE(FileExists(In()));
    EXPECT_TRUE(SamePixels(*Load(In()), *MakeIndexedBitmap(37, 11)));
}

TEST_F(ConversionRunTest, SameFileUnderAnotherNameIsNotDeleted) {
    // "/./in.bmp" names the input by a different string. Deletion must be refused because the
    // output is the same file, not because the spellings match.
    const std::string other = dir_.Path() + "/./in.bmp";
    const RunResult r = RunInProcess({"-i", In(), "-o", other, "-ow", "-d"});
    EXPECT_TRUE(r.Out.ends_with(kSuccessEnd)) << r.Out;
    EXPECT_EQ(r.Out.find("Image has been deleted"), std::string::npos);
    EXPECT_TRUE(FileExists(In()));
}

TEST_F(ConversionRunTest, DeleteInputAfterWritingSeparateOutput) {
    const std::string out = dir_ / "out.bmp";
    const RunResult r = RunInProcess({"-i", In(), "-o", out, "-d"});
    EXPECT_EQ(AfterBanner(r), InLine() + OutLine(out) + "Info: Input image will be deleted afterwards\n\r\n\n\n" +
                                  "Info: Image has been deleted!\n" + kSuccessEnd);
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"out.bmp"}));
}

TEST_F(ConversionRunTest, UnknownEffectLettersAreWarnedAbout) {
    const std::string out = dir_ / "out.bmp";
    // "-e -d": the effect letters are "-" and "d", and the token also asks for deletion.
    const RunResult r = RunInProcess({"-i", In(), "-o", out, "-e", "xS", "-e", "-d"});
    // Each unknown letter gets its own warning, and an extra blank line follows the warnings. "x"
    // and "S" produce none, and the pixels stay the same.
    EXPECT_EQ(AfterBanner(r), InLine() + OutLine(out) + "Info: Input image will be deleted afterwards\n\r\n\n\n" +
                                  "Warning: Effect parameter \"-\" unknown!\n"
                                  "Warning: Effect parameter \"d\" unknown!\n\n"
                                  "Info: Image has been deleted!\n" +
                                  kSuccessEnd);
    EXPECT_TRUE(SamePixels(*Load(out), *MakeIndexedBitmap(37, 11)));
}

// Stretch or cut without a size: the warning, and the picture stays as it is.
TEST_F(ConversionRunTest, ResizeWithoutSizeLeavesPictureUnchanged) {
    const std::string out = dir_ / "out.bmp";
    // In "-x sp", "s" and "p" each print their info line. With no "-s", the warning follows and no
    // resize happens.
    const RunResult r = RunInProcess({"-i", In(), "-o", out, "-x", "sp"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(AfterBanner(r), InLine() + OutLine(out) +
                                  "Info: The image will be stretched to the size specified.\n"
                                  "Info: The image will be propotional to the width specified.\n"
                                  "Warning: Resizing operation found no new size specified.\n\r\n\n\n" +
                                  kSuccessEnd);
    EXPECT_TRUE(SamePixels(*Load(out), *MakeIndexedBitmap(37, 11)));
}

// Errors raised while loading: one line on the error stream, status 1, nothing written or deleted.
TEST_F(ConversionRunTest, UnreadableInputsEndWithStatusOne) {
    // The inputs are a file that only starts like a bitmap, an empty file, the first 100 bytes of
    // a valid bitmap, and an unknown extension. old.bmp is an existing output that "-ow" would
    // allow to be replaced.
    WriteFile(dir_ / "damaged.bmp", "BM this is no bitmap");
    WriteFile(dir_ / "empty.bmp", "");
    const std::string truncated = ReadFile(In()).substr(0, 100);
    WriteFile(dir_ / "truncated.bmp", truncated);
    WriteFile(dir_ / "picture.xyz", "whatever");
    WriteFile(dir_ / "old.bmp", "keep me");
    for (const std::string name : {"damaged.bmp", "empty.bmp", "truncated.bmp", "picture.xyz"}) {
        const std::string input = dir_ / name;
        const std::string before = ReadFile(input);
        for (const bool verbose : {true, false}) {
            const RunResult r = RunInProcess({"-i", input, "-o", dir_ / "old.bmp", "-ow", "-d"}, verbose);
            EXPECT_EQ(r.Status, 1) << name;
            EXPECT_TRUE(r.Err.starts_with("Error: ")) << r.Err;
            // Exactly one newline means the error is reported as a single line, in both builds.
            EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
            EXPECT_EQ(r.Out.find("Press ENTER"), std::string::npos);
            // A failed run neither prints the ENTER prompt nor waits for it.
            EXPECT_FALSE(r.WaitedForEnter);
            EXPECT_EQ(ReadFile(input), before);
            EXPECT_EQ(ReadFile(dir_ / "old.bmp"), "keep me");
        }
    }
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"damaged.bmp", "empty.bmp", "in.bmp", "old.bmp",
                                                        "picture.xyz", "truncated.bmp"}));
}

// A writer that fails (here the output name is a directory) leaves no partial file behind.
TEST_F(ConversionRunTest, FailingWriterLeavesNoFile) {
    // A directory under the output name makes the writer fail.
    ASSERT_TRUE(std::filesystem::create_directory(dir_ / "taken.bmp"));
    const RunResult r = RunInProcess({"-i", In(), "-o", dir_ / "taken.bmp", "-d"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(r.Err.starts_with("Error: ")) << r.Err;
    EXPECT_FALSE(r.WaitedForEnter);
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"in.bmp", "taken.bmp"}));
    // Nothing was written into the directory, and in.bmp survives "-d" because the write failed.
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "taken.bmp"));
}

TEST_F(ConversionRunTest, SilentBuildWritesTheSameFileWithoutOutput) {
    // In the silent build, even with "-d" and an effect given, a successful run prints nothing and
    // does not wait for ENTER.
    const RunResult r = RunInProcess({"-i", In(), "-o", dir_ / "out.bmp", "-d", "-e", "q"}, false);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "");
    EXPECT_FALSE(r.WaitedForEnter);
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"out.bmp"}));
}

// A ".dib" file holding a packed bitmap (no file header) is read by the bitmap class.
TEST_F(ConversionRunTest, PackedBitmapWithoutFileHeaderConverts) {
    const Bytes bmp = ReadBytes(In());
    // Dropping the first 14 bytes removes the BMP file header. What remains starts with the info
    // header, followed by the palette and pixels.
    WriteBytes(dir_ / "clip.dib", Bytes(bmp.begin() + 14, bmp.end()));
    const RunResult r = RunInProcess({"-i", dir_ / "clip.dib", "-o", dir_ / "out.bmp"}, false);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(SamePixels(*Load(dir_ / "out.bmp"), *MakeIndexedBitmap(37, 11)));
}

} // namespace
} // namespace quorvix::test
