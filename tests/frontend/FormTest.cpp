/*
 * Drives the main window through its real widgets and checks the results: how each option becomes
 * converter arguments, which fields each choice enables, and how pictures reach the list from the
 * Add dialog, drops, folders and saved list files. Most tests use the DeskTest fixture's form_,
 * with dialogs_ scripting the answers and launcher_ recording every converter start instead of
 * running a program. The option table builds a fresh window for each case so that earlier clicks
 * cannot carry over. Small "qvt" text pictures stand in for real files, while tests that need real
 * formats make them with the convert tool. FolderTest adds a directory tree with hidden entries
 * and link loops for the folder scan.
 */
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QThread>
#include <QUrl>

#include "DeskTestSupport.h"
#include "formats/LibraryPngGraphic.h"
#include "frontend/FolderScan.h"
#include "platform/Picture.h"
#include "startup/FormatStartup.h"
#include "tests/support/MetafileFixtures.h"

namespace quorvix {
namespace {

using test::DeskTest;

// The arguments after "-i INPUT -o OUTPUT" that one batch row passes to the converter.
QStringList OptionArguments(TForm1& form, test::TRecordingLauncher& launcher, const QString& input) {
    // Earlier calls are dropped so that the size check below counts only the call made for this
    // one row.
    launcher.Calls.clear();
    // Removing every row first makes the new input the only row, so the batch makes exactly one
    // converter call.
    form.Button4Click();
    form.ListView1->AddRow(input);
    form.Button5Click();
    // A mismatch returns a list the expected arguments can never equal, so the failure shows in
    // the comparison instead of indexing an empty vector.
    if (launcher.Calls.size() != 1) return {"no call"};
    // The first four arguments are taken to be "-i", the input, "-o" and the output, which the
    // converter call always leads with here.
    return launcher.Calls[0].Arguments.mid(4);
}

TEST_F(DeskTest, EachOptionChangesTheConverterCommand) {
    struct Case {
        const char* what;
        std::function<void(TForm1&)> choose;
        QStringList expected;
    };
    // Each case names itself, changes the fresh window and gives the exact option arguments.
    // Worked numbers: "other pixels" passes width 640 and height -1 as "640x-1"; "rotation" sets
    // 400 but expects "360", because the spin box clamps to its maximum; the effect letters keep a
    // fixed order whatever the click order, so sepia then grey gives "sb". The quality spin box at
    // 0 means the default and passes nothing.
    const std::vector<Case> cases{
        {"defaults keep the size", [](TForm1&) {}, {}},
        {"keep size passes no operation either",
         [](TForm1& f) { f.RadioButton6->setChecked(true); f.CheckBox6->setChecked(true); }, {}},
        {"pixels", [](TForm1& f) { f.RadioButton3->click(); }, {"-s", "1024x768", "-x", "s", "-filter", "lanczos"}},
        {"other pixels", [](TForm1& f) { f.RadioButton3->click(); f.SpinEdit1->setValue(640); f.SpinEdit2->setValue(-1); },
         {"-s", "640x-1", "-x", "s", "-filter", "lanczos"}},
        {"percent", [](TForm1& f) { f.RadioButton4->click(); f.SpinEdit3->setValue(50); },
         {"-s", "50%", "-x", "s", "-filter", "lanczos"}},
        {"percent, fast", [](TForm1& f) { f.RadioButton4->click(); f.RadioButton16->click(); }, {"-s", "100%", "-x", "s"}},
        {"cut, proportional", [](TForm1& f) { f.RadioButton3->click(); f.RadioButton6->click(); f.CheckBox6->click(); },
         {"-s", "1024x768", "-x", "cp", "-filter", "lanczos"}},
        {"pixels, then keep size again",
         [](TForm1& f) { f.RadioButton3->click(); f.RadioButton6->click(); f.RadioButton15->click(); }, {}},
        {"rotation", [](TForm1& f) { f.CheckBox1->click(); f.SpinEdit4->setValue(400); },
         {"-r", "360", "-filter", "lanczos"}},
        {"overwrite and delete", [](TForm1& f) { f.CheckBox5->click(); f.CheckBox7->click(); }, {"-ow", "-d"}},
        {"emboss", [](TForm1& f) { f.CheckBox8->click(); }, {"-e", "e"}},
        {"sepia and grey", [](TForm1& f) { f.CheckBox4->click(); f.CheckBox2->click(); }, {"-e", "sb"}},
        {"all effects", [](TForm1& f) { for (auto* c : {f.CheckBox2, f.CheckBox3, f.CheckBox4, f.CheckBox8}) c->click(); },
         {"-e", "sibe"}},
        {"default fill colour", [](TForm1& f) { f.CheckBox9->click(); }, {"-c", "-16777201"}},
        {"bit depth", [](TForm1& f) { f.BitDepthButtons[7]->click(); }, {"-bit", "32"}},
        {"metadata dropped", [](TForm1& f) { f.CheckBox12->click(); }, {"-strip"}},
        {"stored rows kept", [](TForm1& f) { f.CheckBox13->click(); }, {"-noautorotate"}},
        {"default quality passes none", [](TForm1& f) { f.ComboBox1->setCurrentText(".jpg"); }, {}},
        {"JPEG quality", [](TForm1& f) { f.ComboBox1->setCurrentText(".jpg"); f.SpinEdit6->setValue(85); }, {"-q", "85"}},
        {"JPEG XL quality", [](TForm1& f) { f.SpinEdit6->setValue(70); f.ComboBox1->setCurrentText(".jxl"); }, {"-q", "70"}},
        {"no quality for PNG", [](TForm1& f) { f.ComboBox1->setCurrentText(".png"); f.SpinEdit6->setValue(85); }, {}},
        {"lossless WebP drops the quality",
         [](TForm1& f) { f.ComboBox1->setCurrentText(".webp"); f.SpinEdit6->setValue(85); f.CheckBox14->click(); },
         {"-lossless"}},
        {"no lossless for AVIF",
         [](TForm1& f) { f.ComboBox1->setCurrentText(".webp"); f.CheckBox14->click(); f.ComboBox1->setCurrentText(".avif"); },
         {}},
    };
    // One window per case, so a radio button or check box set by one case never reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dialogs = std::make_unique<test::TScriptedDialogs>();
        auto launcher = std::make_unique<test::TRecordingLauncher>();
        // The reference stays valid after the launcher is moved into the form, which owns the same
        // object for the rest of the loop body.
        test::TRecordingLauncher& calls = *launcher;
        calls.Outcome = [](const auto&) { return test::TRecordingLauncher::TOutcome(true, 0, false); };
        TForm1 form(std::move(dialogs), std::move(launcher));
        c.choose(form);
        EXPECT_EQ(OptionArguments(form, calls, PathOf("a.jpg")), c.expected);
    }
}

// By default the output sits beside the input with the extension of the chosen type, so
// "photo.jpeg" becomes "photo.jpg" for ".jpg" and the original extension never survives.
TEST_F(DeskTest, TargetTypeAndDirectoryChooseTheOutput) {
    form_->ListView1->AddRow(PathOf("photo.jpeg"));
    const std::pair<const char*, const char*> types[] = {
        {".bmp", "photo.bmp"}, {".jpg", "photo.jpg"},   {".gif", "photo.gif"},
        {".webp", "photo.webp"}, {".avif", "photo.avif"}, {".heic", "photo.heic"},
        {".tif", "photo.tif"}, {".jxl", "photo.jxl"},   {".png", "photo.png"}};
    for (const auto& [type, output] : types) {
        launcher_->Calls.clear();
        form_->ComboBox1->setCurrentText(type);
        form_->Button5Click();
        // Asserting the count stops the loop before indexing an empty call list.
        ASSERT_EQ(launcher_->Calls.size(), 1u);
        EXPECT_EQ(launcher_->Calls[0].Output(), PathOf(output));
    }
    // The own target directory is created first, since the test only checks where the output is
    // placed.
    ASSERT_TRUE(QDir().mkdir(PathOf("out")));
    // RadioButton2 chooses the own target directory; ".png" is still the type left by the last
    // loop pass, which gives "out/photo.png".
    form_->RadioButton2->click();
    form_->Edit1->setText(PathOf("out"));
    launcher_->Calls.clear();
    form_->Button5Click();
    EXPECT_EQ(launcher_->Calls[0].Output(), PathOf("out/photo.png"));
}

TEST_F(DeskTest, FieldsAreEnabledWithTheirOptions) {
    TForm1& f = *form_;
    // The order is: target directory edit, its browse button, CheckBox11, width, height, percent,
    // Panel1, CheckBox6, rotation angle and the filter panel Panel4.
    const auto enabled = [&] {
        return std::vector<bool>{f.Edit1->isEnabled(),     f.Button6->isEnabled(),   f.CheckBox11->isEnabled(),
                                 f.SpinEdit1->isEnabled(), f.SpinEdit2->isEnabled(), f.SpinEdit3->isEnabled(),
                                 f.Panel1->isEnabled(),    f.CheckBox6->isEnabled(), f.SpinEdit4->isEnabled(),
                                 f.Panel4->isEnabled()};
    };
    // "Keep size" by default: no size field, and stretch, cut, proportional and quality do not apply.
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false, false, false, false, false, false, false}));
    // Own directory, percent size and rotation together enable the directory fields, the percent
    // field, the size-related controls and the angle, but not width and height.
    f.RadioButton2->click();
    f.RadioButton4->click();
    f.CheckBox1->click();
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, false, false, true, true, true, true, true}));
    // Back to beside the input and to pixels: the directory fields and the angle switch off, width
    // and height switch on, and Panel4 stays on because a resize is still filtered.
    f.RadioButton1->click();
    f.RadioButton3->click();
    f.CheckBox1->click();
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, true, true, false, true, true, false, true}));
    // RadioButton15 is "keep size", which disables every field again, since the rotation was
    // turned off just before.
    f.RadioButton15->click();
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false, false, false, false, false, false, false}));
    f.CheckBox1->click();  // a rotation is filtered too
    EXPECT_TRUE(f.Panel4->isEnabled());
}

TEST_F(DeskTest, QualityAndLosslessAreEnabledOnlyForTheTypesThatUseThem) {
    TForm1& f = *form_;
    // Type, quality enabled, lossless enabled.
    const std::tuple<const char*, bool, bool> types[] = {
        {".bmp", false, false}, {".jpg", true, false},  {".gif", false, false}, {".png", false, false},
        {".webp", true, true},  {".avif", true, false}, {".heic", true, false}, {".tif", false, false},
        {".jxl", true, true}};
    // The count check makes sure the table covers every type the combo box offers, not just a
    // subset.
    ASSERT_EQ(f.ComboBox1->count(), static_cast<int>(std::size(types)));
    for (const auto& [type, quality, lossless] : types) {
        SCOPED_TRACE(type);
        f.ComboBox1->setCurrentText(type);
        // setCurrentText only selects an existing item, so comparing currentText proves each type
        // is really in the list.
        EXPECT_EQ(f.ComboBox1->currentText(), type);
        EXPECT_EQ(f.SpinEdit6->isEnabled(), quality);
        EXPECT_EQ(f.CheckBox14->isEnabled(), lossless);
    }
    EXPECT_EQ(f.SpinEdit6->minimum(), 0);  // shown as "Default"
    EXPECT_EQ(f.SpinEdit6->maximum(), 100);
    // Both boxes start checked, which is why a single click in the option table leads to "-strip"
    // and "-noautorotate".
    EXPECT_TRUE(f.CheckBox12->isChecked());
    EXPECT_TRUE(f.CheckBox13->isChecked());
}

TEST_F(DeskTest, RadioButtonsAreExclusiveWithinTheirOwnGroupOnly) {
    // Choosing the own directory leaves the size group untouched, so "keep size" stays checked.
    form_->RadioButton2->click();
    EXPECT_FALSE(form_->RadioButton1->isChecked());
    EXPECT_TRUE(form_->RadioButton15->isChecked());
    // RadioButton3, RadioButton4 and RadioButton15 share one group, so each click unchecks the
    // others.
    form_->RadioButton3->click();
    EXPECT_FALSE(form_->RadioButton15->isChecked());
    form_->RadioButton4->click();
    EXPECT_FALSE(form_->RadioButton3->isChecked());
    EXPECT_FALSE(form_->RadioButton15->isChecked());
    // RadioButton5 is the default of the stretch or cut group and stays checked while the size
    // group changes.
    EXPECT_TRUE(form_->RadioButton5->isChecked());
    EXPECT_TRUE(form_->RadioButton2->isChecked());
    form_->RadioButton6->click();
    EXPECT_FALSE(form_->RadioButton5->isChecked());
    // The eighth bit depth button stands for 32 bits, and CurrentOptions reads that value back
    // from the checked button.
    form_->BitDepthButtons[7]->click();
    EXPECT_FALSE(form_->BitDepthButtons[0]->isChecked());
    EXPECT_EQ(form_->CurrentOptions().BitDepth, 32);
}

TEST_F(DeskTest, ParallelConversionsRangeFromOneToTheProcessors) {
    // The maximum of one and the ideal thread count is the expected default and upper bound; the
    // spin box clamps 0 up to 1 and processors + 1 down to the maximum.
    const int processors = std::max(QThread::idealThreadCount(), 1);
    EXPECT_EQ(form_->SpinEdit5->value(), processors);
    form_->SpinEdit5->setValue(0);
    EXPECT_EQ(form_->SpinEdit5->value(), 1);
    form_->SpinEdit5->setValue(processors + 1);
    EXPECT_EQ(form_->SpinEdit5->value(), processors);
}

TEST_F(DeskTest, AddImagesFillsEveryColumnAndOffersTheRegisteredFormats) {
    // The size column counts the file's bytes: "3 2" is 3 bytes and "640 480 " with its trailing
    // space is 8.
    test::WriteFile(PathOf("first.qvt"), "3 2");
    test::WriteFile(PathOf("SECOND.QVT"), "640 480 ");
    dialogs_->Pictures = {PathOf("first.qvt"), PathOf("SECOND.QVT")};
    // Clicking the button rather than calling the handler also checks that the button is
    // connected.
    form_->Button1->click();

    ASSERT_FALSE(dialogs_->PictureFilters.isEmpty());
    // The dialog gets an "All (...)" filter first, then one filter for each registered format,
    // among them the test format.
    EXPECT_TRUE(dialogs_->PictureFilters.first().startsWith("All ("));
    EXPECT_TRUE(dialogs_->PictureFilters.contains("Quorvix test pictures (*.qvt)"));
    EXPECT_TRUE(dialogs_->Errors.isEmpty());
    const std::vector<TListRow> expected{
        {StdPathOf("first.qvt"), {"3x2", ".qvt", "3 byte(s)"}},
        {StdPathOf("SECOND.QVT"), {"640x480", ".QVT", "8 byte(s)"}},
    };
    // The extension column keeps the file's own case, ".QVT" for the upper-case name.
    EXPECT_EQ(form_->ListView1->Rows(), expected);
}

TEST_F(DeskTest, SizeColumnShowsPicturesTurnedByAQuarterAsTheyWillBeSeen) {
    // Orientations 1 to 4 keep the stored 40x30, while 5 to 8 swap the sides, so rows 4 to 7 show
    // 30x40.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QString name = QString("o%1.qvt").arg(orientation);
        test::WriteFile(PathOf(name), "40 30 " + std::to_string(orientation));
        form_->AddPictures({PathOf(name)});
    }
    for (int row = 0; row < 8; ++row)
        EXPECT_EQ(form_->ListView1->item(row, 1)->text(), row < 4 ? "40x30" : "30x40") << "orientation " << row + 1;
}

TEST_F(DeskTest, PngRowsAreReadByTheLibraryReaderWithTheWindowsFormats) {
    REQUIRE_TOOL(test::kConvert);
    // The startup object lives for the whole test, so the PNG reader check below is made with the
    // window's formats in place.
    const TFormatStartup formats(kWindowFormatUnits);
    ASSERT_EQ(TPicture::FindGraphicClass("png"), &TPNGGraphic::StaticClass());
    // The convert tool writes an interlaced 5x3 PNG; the expected size text comes from the file
    // itself because its bytes are not fixed.
    test::RunChecked(std::string(test::kConvert) + " -size 5x3 -seed 1 plasma:fractal -interlace PNG " +
                     test::ShellQuote(StdPathOf("photo.png")));
    dialogs_->Pictures = {PathOf("photo.png")};
    form_->Button1->click();
    EXPECT_TRUE(dialogs_->Errors.isEmpty());
    const std::string size = std::to_string(QFile(PathOf("photo.png")).size()) + " byte(s)";
    const std::vector<TListRow> expected{{StdPathOf("photo.png"), {"5x3", ".png", size}}};
    EXPECT_EQ(form_->ListView1->Rows(), expected);
}

// GIF pictures are offered, found in folders and listed like the other formats, animations
// with the size of their logical screen.
TEST_F(DeskTest, GifPicturesAreListedLikeTheOtherFormats) {
    REQUIRE_TOOL(test::kConvert);
    const TFormatStartup formats(kWindowFormatUnits);
    ASSERT_TRUE(QDir().mkdir(PathOf("gifs")));
    // The still picture has an upper-case extension, which the list keeps as ".GIF".
    test::RunChecked(std::string(test::kConvert) + " -size 7x3 xc:orange " + test::ShellQuote(StdPathOf("still.GIF")));
    // Two 4x6 frames make the animation, whose row shows the 4x6 size of its logical screen.
    test::RunChecked(std::string(test::kConvert) + " -size 4x6 xc:red -size 4x6 xc:blue -loop 0 " +
                     test::ShellQuote(StdPathOf("gifs/anim.gif")));
    const auto sizeOf = [&](const QString& name) { return std::to_string(QFile(PathOf(name)).size()) + " byte(s)"; };

    dialogs_->Pictures = {PathOf("still.GIF")};
    form_->Button1->click();
    EXPECT_TRUE(dialogs_->PictureFilters.contains("GIF Image (*.gif)"));
    // Adding the folder scans it for the registered extensions, so the animation arrives after the
    // picture from the dialog.
    form_->AddPaths({PathOf("gifs")});
    EXPECT_TRUE(dialogs_->Errors.isEmpty());
    const std::vector<TListRow> expected{{StdPathOf("still.GIF"), {"7x3", ".GIF", sizeOf("still.GIF")}},
                                         {StdPathOf("gifs/anim.gif"), {"4x6", ".gif", sizeOf("gifs/anim.gif")}}};
    EXPECT_EQ(form_->ListView1->Rows(), expected);
}

// Metafiles and the library's later readers reach the list with the size their headers give.
TEST_F(DeskTest, MetafilesAndLibraryReadersAreListedWithTheirSize) {
    REQUIRE_TOOL(test::kConvert);
    const TFormatStartup formats(kWindowFormatUnits);
    test::WmfFile wmf;
    wmf.Right = 2880;
    wmf.Bottom = 1440;
    wmf.Inch = 1440;  // 2 x 1 inch at 96 dots per inch
    const test::Bytes wmfBytes = wmf.Build();
    test::WriteFile(PathOf("drawing.wmf"), std::string(wmfBytes.begin(), wmfBytes.end()));
    // Each pair names a file the convert tool makes and the size text its row must show.
    const std::pair<const char*, const char*> made[] = {
        {"scan.pcx", "7x5"}, {"photo.sgi", "9x4"}, {"map.pgm", "3x8"}, {"page.tif", "6x6"}};
    dialogs_->Pictures = {PathOf("drawing.wmf")};
    for (const auto& [name, size] : made) {
        test::RunChecked(std::string(test::kConvert) + " -size " + size + " xc:orange " + test::ShellQuote(StdPathOf(name)));
        dialogs_->Pictures << PathOf(name);
    }
    form_->Button1->click();
    EXPECT_TRUE(dialogs_->Errors.isEmpty());
    const auto& rows = form_->ListView1->Rows();
    ASSERT_EQ(rows.size(), 5u);
    // 2880 and 1440 units at 1440 units per inch, scaled to 96 dots per inch, give 192 and 96
    // pixels.
    EXPECT_EQ(rows[0].SubItems[0], "192x96");
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rows[i + 1].SubItems[0], made[i].second) << made[i].first;
}

TEST_F(DeskTest, AFileThatIsNotAPictureStopsTheAdding) {
    // Unknown extension, and a damaged file of a known one.
    for (const QString middle : {"notes.txt", "damaged.qvt"}) {
        SCOPED_TRACE(middle.toStdString());
        // Both passes share one window, so the rows and errors of the first pass are cleared
        // before the second.
        form_->ListView1->setRowCount(0);
        dialogs_->Errors.clear();
        test::WriteFile(PathOf("one.qvt"), "1 1");
        test::WriteFile(PathOf(middle), "not a picture");
        test::WriteFile(PathOf("three.qvt"), "3 3");
        dialogs_->Pictures = {PathOf("one.qvt"), PathOf(middle), PathOf("three.qvt")};
        form_->Button1Click();

        // The unreadable file keeps a row without sub-items, and "three.qvt" is never added
        // because the adding stops at the failure.
        const std::vector<TListRow> expected{
            {StdPathOf("one.qvt"), {"1x1", ".qvt", "3 byte(s)"}},
            {StdPathOf(middle), {}},
        };
        EXPECT_EQ(form_->ListView1->Rows(), expected);
        ASSERT_EQ(dialogs_->Errors.size(), 1);
    }
    // The error of the damaged qvt file is the message of the test format's own reader.
    EXPECT_EQ(dialogs_->Errors.first(), "Damaged test picture");
}

TEST_F(DeskTest, DroppedFilesAreAddedLikeAddImages) {
    test::WriteFile(PathOf("a.qvt"), "5 6");
    test::WriteFile(PathOf("b.qvt"), "7 8");
    QMimeData data;
    // The web address is not a local file and is skipped, so only the two local pictures arrive.
    data.setUrls({QUrl::fromLocalFile(PathOf("a.qvt")), QUrl("https://example.invalid/x.qvt"),
                  QUrl::fromLocalFile(PathOf("b.qvt"))});
    QWidget* viewport = form_->ListView1->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    // The list accepts the drag only when the data carries addresses, which the later text-only
    // drop lacks.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);

    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(form_->ListView1->rowCount(), 2);
    EXPECT_EQ(form_->ListView1->Row(0), (TListRow{StdPathOf("a.qvt"), {"5x6", ".qvt", "3 byte(s)"}}));
    EXPECT_EQ(form_->ListView1->Row(1).SubItems[0], "7x8");

    QMimeData text;
    text.setText("just text");
    QDropEvent ignored(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &ignored);
    // Text without addresses is refused and adds no row.
    EXPECT_EQ(form_->ListView1->rowCount(), 2);
}

// root/{a.qvt, damaged.qvt, notes.txt, .hidden.qvt, .cache/thumb.qvt,
//       sub/{B.QVT, deeper/c.qvt, up -> root}, again -> sub}
class FolderTest : public DeskTest {
protected:
    void SetUp() override {
        DeskTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(PathOf("root/sub/deeper")));
        test::WriteFile(PathOf("root/a.qvt"), "1 2");
        test::WriteFile(PathOf("root/damaged.qvt"), "?");
        test::WriteFile(PathOf("root/notes.txt"), "not a picture");
        test::WriteFile(PathOf("root/sub/B.QVT"), "3 4");
        test::WriteFile(PathOf("root/sub/deeper/c.qvt"), "5 6");
        ASSERT_TRUE(QDir().mkpath(PathOf("root/.cache")));
        test::WriteFile(PathOf("root/.cache/thumb.qvt"), "1 1");
        test::WriteFile(PathOf("root/.hidden.qvt"), "1 1");
        // "up" points back at root and would loop without end; "again" reaches "sub" a second way.
        ASSERT_TRUE(QFile::link(PathOf("root"), PathOf("root/sub/up")));
        ASSERT_TRUE(QFile::link(PathOf("root/sub"), PathOf("root/again")));
    }
};

TEST_F(FolderTest, FindsEachPictureOnceAndEndsAtLinkLoops) {
    // notes.txt is left out by extension, the hidden file and ".cache" folder are skipped, and the
    // damaged file is still found because the scan reads names only.
    const std::vector<TFoundPicture> all{
        {PathOf("root/a.qvt"), ""},
        {PathOf("root/damaged.qvt"), ""},
        // "again" links to "sub" and is not entered a second time; "up" would loop.
        {PathOf("root/sub/B.QVT"), "sub/"},
        {PathOf("root/sub/deeper/c.qvt"), "sub/deeper/"},
    };
    int directories = 0;
    EXPECT_EQ(FindPictures(PathOf("root"), true, {"qvt"}, [&] { ++directories; }), all);
    // Three directories are entered, root, sub and deeper; neither link is counted.
    EXPECT_EQ(directories, 3);
    // A trailing slash is accepted, and without subfolders only the two top-level pictures remain.
    EXPECT_EQ(FindPictures(PathOf("root/"), false, {"qvt"}),
              std::vector<TFoundPicture>(all.begin(), all.begin() + 2));
    EXPECT_TRUE(FindPictures(PathOf("missing"), true, {"qvt"}).empty());
}

TEST_F(FolderTest, AddFolderAddsItsPicturesAndReportsTheUnreadableOnesTogether) {
    // The damaged picture keeps its row and the adding goes on.
    dialogs_->Directory = PathOf("root");
    // The unreadable picture does not stop the folder adding; its path is collected and shown
    // once, together with the count, after the scan.
    form_->Button10->click();
    EXPECT_EQ(dialogs_->DirectoryCaption, "Add folder");
    const std::vector<TListRow> expected{
        {StdPathOf("root/a.qvt"), {"1x2", ".qvt", "3 byte(s)"}},
        {StdPathOf("root/damaged.qvt"), {}},
        {StdPathOf("root/sub/B.QVT"), {"3x4", ".QVT", "3 byte(s)"}},
        {StdPathOf("root/sub/deeper/c.qvt"), {"5x6", ".qvt", "3 byte(s)"}},
    };
    EXPECT_EQ(form_->ListView1->Rows(), expected);
    // Subfolder keeps the path relative to the chosen folder, used for pictures found below it.
    EXPECT_EQ(form_->ListView1->Subfolder(3), "sub/deeper/");
    EXPECT_EQ(dialogs_->Errors, QStringList{"1 pictures could not be read:\n" + PathOf("root/damaged.qvt")});
    // The progress bar returns to 0 once the scan has ended.
    EXPECT_EQ(form_->ProgressBar1->value(), 0);

    form_->Button4Click();
    // Unchecking CheckBox10 limits the scan to the chosen folder itself.
    form_->CheckBox10->setChecked(false);
    form_->Button10->click();
    EXPECT_EQ(form_->ListView1->Rows(), std::vector<TListRow>(expected.begin(), expected.begin() + 2));

    // A cancelled folder dialog adds nothing.
    dialogs_->Directory.reset();
    form_->Button10->click();
    EXPECT_EQ(form_->ListView1->rowCount(), 2);
}

TEST_F(FolderTest, FoldersDroppedOrNamedOnTheCommandLineAddTheirPictures) {
    test::WriteFile(PathOf("single.qvt"), "7 8");
    // Files and folders keep the order given, each folder replaced in place by the pictures found
    // in it.
    form_->AddPaths({PathOf("single.qvt"), PathOf("root/sub/deeper"), PathOf("root/a.qvt")});
    const QStringList expected{PathOf("single.qvt"), PathOf("root/sub/deeper/c.qvt"), PathOf("root/a.qvt")};
    QStringList paths;
    for (int row = 0; row < form_->ListView1->rowCount(); ++row) paths << form_->ListView1->Path(row);
    EXPECT_EQ(paths, expected);

    form_->Button4Click();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(PathOf("root/sub/deeper"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form_->ListView1->viewport(), &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form_->ListView1->viewport(), &drop);
    ASSERT_EQ(form_->ListView1->rowCount(), 1);
    EXPECT_EQ(form_->ListView1->Path(0), PathOf("root/sub/deeper/c.qvt"));
}

TEST_F(DeskTest, RemoveSelectedAndRemoveAll) {
    for (const char* path : {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"}) form_->ListView1->AddRow(QString(path));
    // Without a selection the remove button leaves every row in place.
    form_->Button3->click();  // nothing selected: nothing removed
    EXPECT_EQ(form_->ListView1->rowCount(), 4);
    form_->ListView1->selectRow(1);
    form_->Button3->click();
    ASSERT_EQ(form_->ListView1->rowCount(), 3);
    // Removing row 1 ("b") moves "c" up into its place.
    EXPECT_EQ(form_->ListView1->Path(1), "/p/c.jpg");
    // Several selected rows go together.
    form_->ListView1->selectionModel()->select(form_->ListView1->model()->index(0, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    form_->ListView1->selectionModel()->select(form_->ListView1->model()->index(2, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Rows 0 and 2, "a" and "d", go in one click and leave only "c".
    form_->Button3->click();
    ASSERT_EQ(form_->ListView1->rowCount(), 1);
    EXPECT_EQ(form_->ListView1->Path(0), "/p/c.jpg");
    form_->Button4->click();
    EXPECT_EQ(form_->ListView1->rowCount(), 0);
}

TEST_F(DeskTest, SaveAndLoadListThroughTheButtons) {
    form_->ListView1->AddRow(TListRow{"/gone/a.jpg", {"1x2", ".jpg", "10 byte(s)"}});
    form_->ListView1->AddRow(QString("/gone/failed.tga"));  // a row whose picture could not be read
    dialogs_->SaveName = PathOf("list");
    form_->Button8->click();
    // The list file holds four CRLF lines per row, the path and three sub-items; a row that could
    // not be read still writes three empty lines.
    EXPECT_EQ(test::ReadFile(PathOf("list")), "/gone/a.jpg\r\n1x2\r\n.jpg\r\n10 byte(s)\r\n/gone/failed.tga\r\n\r\n\r\n\r\n");

    form_->Button4Click();
    dialogs_->OpenName = PathOf("list");
    form_->Button9->click();
    ASSERT_EQ(form_->ListView1->rowCount(), 2);
    EXPECT_EQ(form_->ListView1->Row(0), (TListRow{"/gone/a.jpg", {"1x2", ".jpg", "10 byte(s)"}}));
    EXPECT_TRUE(dialogs_->Errors.isEmpty());

    // A damaged list: the partial row is kept, then the error is shown.
    test::WriteFile(PathOf("six.txt"), "/a\r\n1x1\r\n.a\r\n1 byte(s)\r\n/b\r\n2x2\r\n");
    dialogs_->OpenName = PathOf("six.txt");
    form_->Button9Click();
    ASSERT_EQ(form_->ListView1->rowCount(), 2);
    EXPECT_EQ(form_->ListView1->Row(1), (TListRow{"/b", {"2x2"}}));
    EXPECT_EQ(dialogs_->Errors, QStringList{"List index out of bounds (6)"});

    // A missing list file leaves the list as it was.
    dialogs_->OpenName = PathOf("missing.txt");
    form_->Button9Click();
    EXPECT_EQ(form_->ListView1->rowCount(), 2);
    // A missing list file adds one error and no rows.
    EXPECT_EQ(dialogs_->Errors.size(), 2);

    // Unwritable target.
    dialogs_->SaveName = PathOf("no/dir/list.txt");
    form_->Button8Click();
    EXPECT_EQ(dialogs_->Errors.size(), 3);

    // Cancelled dialogs change nothing.
    dialogs_->OpenName.reset();
    form_->Button9Click();
    EXPECT_EQ(form_->ListView1->rowCount(), 2);
}

TEST_F(DeskTest, ColourChoiceAndDirectoryBrowser) {
    // TColor keeps red in its low byte, so 0x123456 shows as red 0x56, green 0x34 and blue 0x12.
    dialogs_->Color = 0x123456;
    form_->Button2->click();
    EXPECT_EQ(form_->Panel3Color(), 0x123456);
    EXPECT_EQ(form_->Panel3->palette().color(QPalette::Window), QColor(0x56, 0x34, 0x12));
    // A cancelled colour dialog keeps the colour chosen before.
    dialogs_->Color.reset();
    form_->Button2->click();
    EXPECT_EQ(form_->Panel3Color(), 0x123456);

    dialogs_->Directory = "/chosen/dir";
    // The browse button is only enabled with the own target directory, so it is chosen first.
    form_->RadioButton2->click();  // the browser belongs to the own target directory
    form_->Button6->click();
    EXPECT_EQ(dialogs_->DirectoryCaption, "Select a directory");
    EXPECT_EQ(form_->Edit1->text(), "/chosen/dir");
    dialogs_->Directory.reset();
    form_->Button6->click();
    EXPECT_EQ(form_->Edit1->text(), "/chosen/dir");
}

TEST_F(DeskTest, ClosingAsksFirstAndExitDoesTheSame) {
    form_->show();
    form_->ListView1->AddRow(QString("/p/a.jpg"));
    // Answering No to the question refuses the close, so the window stays visible with its rows.
    dialogs_->Answers = {false};
    EXPECT_FALSE(form_->close());
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(form_->ListView1->rowCount(), 1);
    EXPECT_EQ(dialogs_->Questions, QStringList{"Do you really want to exit?"});

    // The answers are taken in order: the first exit click is refused, the second is accepted;
    // TearDown checks that none are left over.
    dialogs_->Answers = {false, true};
    form_->Button7->click();
    EXPECT_TRUE(form_->isVisible());
    form_->Button7->click();
    EXPECT_FALSE(form_->isVisible());
}

} // namespace
} // namespace quorvix
