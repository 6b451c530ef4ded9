// The picture container's choice of reader when the extension's reader refuses a file: the
// file's signature chooses among the registered classes, and the refused reading leaves no trace.
// Two small test classes stand in for readers: "one" files start with "ONE", "two" files with
// "TWO"; either reader warns about what it reads first, then refuses a file that is not its own
// (or, for "two", loads nothing from it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Picture.h"
#include "platform/Warnings.h"
#include "tests/support/TestSupport.h"

namespace quorvix {
namespace {

// Compares the next three bytes with magic and then moves the stream back to where it was. A probe
// therefore leaves the position unchanged for whatever reads next. With fewer than three bytes
// left, the result is false.
bool StartsWith(TStream& stream, const char* magic) {
    char head[3] = {};
    const std::int64_t start = stream.Position();
    const bool ok = stream.Read(head, 3) == 3 && std::string(head, 3) == magic;
    stream.SetPosition(start);
    return ok;
}

// A test reader parameterised by its signature. Raises chooses whether a foreign file throws
// EInvalidGraphic or is left loaded with size 0, so that Empty() reports true.
template <const char* Magic, bool Raises>
class TTestGraphic : public TGraphic {
public:
    // Each instantiation gets one class record, built on first call. Its probe runs StartsWith
    // with that class's own magic, which lets signature lookup match it.
    static const TGraphicClass& StaticClass() {
        static const TGraphicClass cls{Magic, &CreateGraphic<TTestGraphic>, nullptr,
                                       [](TStream& stream) { return StartsWith(stream, Magic); }};
        return cls;
    }
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }
    bool Empty() const override { return size_ == 0; }
    int Width() const override { return size_; }
    int Height() const override { return size_; }
    // The warning comes before the check, so every load, accepted or refused, adds exactly one
    // warning. The cases use this to tell which reader ran.
    void LoadFromStream(TStream& stream) override {
        ReportWarning(std::string(Magic) + " reader saw the file");
        if (StartsWith(stream, Magic)) size_ = 1;
        else if (Raises) throw EInvalidGraphic(std::string("Not a ") + Magic + " file");
    }
    void SaveToStream(TStream&) override {}
    void Draw(TCanvas&, const TRect&) override {}

private:
    // Both Width and Height report this value: 1 after an accepted load, 0 otherwise.
    int size_ = 0;
};

constexpr char kOne[] = "ONE";
constexpr char kTwo[] = "TWO";
using TOneGraphic = TTestGraphic<kOne, true>;
using TTwoGraphic = TTestGraphic<kTwo, false>;

class PictureSignature : public testing::Test {
protected:
    // Registration happens per test, and TearDown withdraws both classes so they do not remain in
    // the process-wide registry.
    void SetUp() override {
        TPicture::RegisterFileFormat("one", "One pictures", TOneGraphic::StaticClass());
        TPicture::RegisterFileFormat("two", "Two pictures", TTwoGraphic::StaticClass());
    }
    void TearDown() override {
        TPicture::UnregisterGraphicClass(TOneGraphic::StaticClass());
        TPicture::UnregisterGraphicClass(TTwoGraphic::StaticClass());
    }

    // Loads contents saved as name; the error message (empty on success) and the warnings heard.
    struct Outcome {
        std::string Error;
        std::vector<std::string> Warnings;
        const TGraphicClass* Class = nullptr;
        bool ByContents = false;
    };
    // Warnings are collected only while this call runs. Class and ByContents are filled only when
    // LoadFromFile returns. On an Exception, Error takes its message and Class stays nullptr.
    Outcome Load(const std::string& name, const std::string& contents) {
        Outcome outcome;
        const TWarningScope scope([&](std::string_view message) { outcome.Warnings.emplace_back(message); });
        TPicture picture;
        try {
            // The file is written under its name into the temporary directory, and the path
            // dir_.Write returns is the one loaded, so the extension picks the first reader.
            picture.LoadFromFile(dir_.Write(name, test::AsBytes(contents)));
            outcome.Class = &picture.Graphic()->GraphicClass();
            outcome.ByContents = picture.ReadByContents();
        } catch (const Exception& e) {
            outcome.Error = e.what();
        }
        return outcome;
    }

    test::TempDir dir_;
};

TEST_F(PictureSignature, TheSignatureChoosesWhenTheExtensionsReaderRefuses) {
    using Warnings = std::vector<std::string>;
    struct Case {
        const char* Name;
        std::string File, Contents;
        std::string Error;
        const TGraphicClass* Class;
        bool ByContents;
        Warnings Heard;
    };
    // Trace of the second case: "a.one" holding "TWO..." goes to the ONE reader, which throws. The
    // signature then picks TWO, which accepts. Only TWO's warning is heard and ByContents is true,
    // so the refused reading leaves nothing behind. In the last case the TWO reader loads nothing
    // and no signature fits, so its empty graphic is kept with no error.
    const Case cases[] = {
        {"rightly named", "a.one", "ONE...", "", &TOneGraphic::StaticClass(), false, {"ONE reader saw the file"}},
        {"raises, another signature", "a.one", "TWO...", "", &TTwoGraphic::StaticClass(), true,
         {"TWO reader saw the file"}},
        {"loads nothing, another signature", "a.two", "ONE...", "", &TOneGraphic::StaticClass(), true,
         {"ONE reader saw the file"}},
        {"raises, no known signature", "a.one", "xyz...", "Not a ONE file", nullptr, false, {"ONE reader saw the file"}},
        {"loads nothing, no known signature", "a.two", "xyz...", "", &TTwoGraphic::StaticClass(), false,
         {"TWO reader saw the file"}},
    };
    // SCOPED_TRACE names the failing case in each EXPECT below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Outcome outcome = Load(c.File, c.Contents);
        EXPECT_EQ(outcome.Error, c.Error);
        EXPECT_EQ(outcome.Class, c.Class);
        EXPECT_EQ(outcome.ByContents, c.ByContents);
        EXPECT_EQ(outcome.Warnings, c.Heard);
    }
}

// Only the TWO class's probe fits "TWO and more", and the stream is back at 0 afterwards. Passing
// that class as the second argument leaves no other fitting class, so the result is nullptr.
TEST_F(PictureSignature, FindsTheNewestRegistrationWhoseSignatureFits) {
    TMemoryStream stream(test::AsBytes("TWO and more"));
    stream.SetPosition(0);
    EXPECT_EQ(TPicture::FindClassBySignature(stream), &TTwoGraphic::StaticClass());
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(TPicture::FindClassBySignature(stream, &TTwoGraphic::StaticClass()), nullptr);
    EXPECT_EQ(TPicture::DescriptionOf(TTwoGraphic::StaticClass()), "Two pictures");
}

} // namespace
} // namespace quorvix
