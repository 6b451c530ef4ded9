#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QUrl>

#include "DeskTestSupport.h"

namespace quorvix {
namespace {

using test::DeskTest;

template <class T>
T* Control(QWidget& form, const char* name) {
    T* control = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

TEST_F(DeskTest, EveryControlHasItsCaptionAndDefault) {
    TForm1& form = *form_;
    EXPECT_EQ(form.windowTitle(), "Quorvix UI");
    EXPECT_EQ(form.size(), QSize(803, 705));
    const QLabel* banner = Control<QLabel>(form, "Panel2Caption");
    EXPECT_EQ(banner->text(), "Quorvix");
    EXPECT_TRUE(banner->font().bold());
    EXPECT_EQ(banner->font().pointSize(), 27);
    EXPECT_EQ(Control<QLabel>(form, "Label1")->text(), "Images:");

    const std::pair<const char*, const char*> buttons[] = {
        {"Button1", "Add images..."}, {"Button3", "Remove selected"}, {"Button4", "Remove all"},
        {"Button8", "Save list..."},  {"Button9", "Load list..."},    {"Button5", "Start conversion"},
        {"Button7", "Exit"},          {"Button6", "..."},             {"Button2", "Change"},
    };
    for (const auto& [name, caption] : buttons) EXPECT_EQ(Control<QPushButton>(form, name)->text(), caption) << name;
    EXPECT_TRUE(form.Button5->font().bold());

    const std::pair<const char*, const char*> groups[] = {
        {"GroupBox1", " Target directory "}, {"GroupBox2", " Target image size "}, {"GroupBox3", " Target type "},
        {"GroupBox4", " Rotation "},         {"GroupBox5", " Effects "},           {"GroupBox6", " Color "},
        {"GroupBox7", " Bit depth "},
    };
    for (const auto& [name, caption] : groups) EXPECT_EQ(Control<QGroupBox>(form, name)->title(), caption) << name;

    struct Check {
        const char* name;
        const char* caption;
        bool checked;
    };
    const Check radios[] = {
        {"RadioButton1", "Use same as input file", true}, {"RadioButton2", "", false},
        {"RadioButton3", "Pixels:", true},                {"RadioButton4", "Percent:", false},
        {"RadioButton5", "Strech", true},                 {"RadioButton6", "Cut / Extend", false},
        {"RadioButton7", "No changes", true},             {"RadioButton8", "1", false},
        {"RadioButton9", "4", false},                     {"RadioButton10", "8", false},
        {"RadioButton11", "15", false},                   {"RadioButton12", "16", false},
        {"RadioButton13", "24", false},                   {"RadioButton14", "32", false},
    };
    for (const Check& c : radios) {
        const QRadioButton* radio = Control<QRadioButton>(form, c.name);
        EXPECT_EQ(radio->text(), c.caption) << c.name;
        EXPECT_EQ(radio->isChecked(), c.checked) << c.name;
    }
    const Check checks[] = {
        {"CheckBox5", "Overwrite without confirmation", false}, {"CheckBox7", "Delete after conversion", false},
        {"CheckBox6", "Propotional", false}, {"CheckBox1", "Rotate by", false}, {"CheckBox2", "Sepia", false},
        {"CheckBox3", "Invert", false}, {"CheckBox4", "Grey scale", false}, {"CheckBox8", "Emboss", false},
        {"CheckBox9", "Use fill color", false},
    };
    for (const Check& c : checks) {
        const QCheckBox* check = Control<QCheckBox>(form, c.name);
        EXPECT_EQ(check->text(), c.caption) << c.name;
        EXPECT_EQ(check->isChecked(), c.checked) << c.name;
    }

    struct Spin {
        const char* name;
        int value, minimum, maximum;
    };
    const Spin spins[] = {
        {"SpinEdit1", 1024, INT_MIN, INT_MAX},
        {"SpinEdit2", 768, INT_MIN, INT_MAX},
        {"SpinEdit3", 100, INT_MIN, INT_MAX},
        {"SpinEdit4", 0, 0, 360},
    };
    for (const Spin& s : spins) {
        const QSpinBox* spin = Control<QSpinBox>(form, s.name);
        EXPECT_EQ(spin->value(), s.value) << s.name;
        EXPECT_EQ(spin->minimum(), s.minimum) << s.name;
        EXPECT_EQ(spin->maximum(), s.maximum) << s.name;
    }

    const QComboBox* types = Control<QComboBox>(form, "ComboBox1");
    ASSERT_EQ(types->count(), 4);
    EXPECT_EQ(QStringList({types->itemText(0), types->itemText(1), types->itemText(2), types->itemText(3)}),
              QStringList({".bmp", ".jpg", ".gif", ".png"}));
    EXPECT_EQ(types->currentText(), ".bmp");
    EXPECT_FALSE(types->isEditable());
    EXPECT_EQ(Control<QLineEdit>(form, "Edit1")->text(), QDir::homePath());
    EXPECT_EQ(form.Panel3Color(), static_cast<TColor>(0xFF00000F));
    EXPECT_EQ(Control<QProgressBar>(form, "ProgressBar1")->value(), 0);

    const TPictureListView* list = Control<TPictureListView>(form, "ListView1");
    EXPECT_EQ(list->rowCount(), 0);
    ASSERT_EQ(list->columnCount(), 4);
    const char* headers[] = {"File", "Image size", "Type", "File size"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list->horizontalHeaderItem(i)->text(), headers[i]);
    EXPECT_EQ(list->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST_F(DeskTest, RadioButtonsAreExclusiveWithinTheirOwnGroupOnly) {
    form_->RadioButton2->click();
    EXPECT_FALSE(form_->RadioButton1->isChecked());
    form_->RadioButton4->click();
    EXPECT_FALSE(form_->RadioButton3->isChecked());
    EXPECT_TRUE(form_->RadioButton5->isChecked());
    EXPECT_TRUE(form_->RadioButton2->isChecked());
    form_->RadioButton6->click();
    EXPECT_FALSE(form_->RadioButton5->isChecked());
    form_->BitDepthButtons[7]->click();
    EXPECT_FALSE(form_->BitDepthButtons[0]->isChecked());
    EXPECT_EQ(form_->CurrentOptions().BitDepth, 32);
}

TEST_F(DeskTest, AddImagesFillsEveryColumnAndOffersTheRegisteredFormats) {
    test::WriteFile(PathOf("first.qvt"), "3 2");
    test::WriteFile(PathOf("SECOND.QVT"), "640 480 ");
    dialogs_->Pictures = {PathOf("first.qvt"), PathOf("SECOND.QVT")};
    form_->Button1->click();

    ASSERT_FALSE(dialogs_->PictureFilters.isEmpty());
    EXPECT_TRUE(dialogs_->PictureFilters.first().startsWith("All ("));
    EXPECT_TRUE(dialogs_->PictureFilters.contains("Quorvix test pictures (*.qvt)"));
    EXPECT_TRUE(dialogs_->Errors.isEmpty());
    const std::vector<TListRow> expected{
        {StdPathOf("first.qvt"), {"3x2", ".qvt", "3 byte(s)"}},
        {StdPathOf("SECOND.QVT"), {"640x480", ".QVT", "8 byte(s)"}},
    };
    EXPECT_EQ(form_->ListView1->Rows(), expected);
}

TEST_F(DeskTest, AFileThatIsNotAPictureStopsTheAdding) {
    // Unknown extension, and a damaged file of a known one.
    for (const QString middle : {"notes.txt", "damaged.qvt"}) {
        SCOPED_TRACE(middle.toStdString());
        form_->ListView1->setRowCount(0);
        dialogs_->Errors.clear();
        test::WriteFile(PathOf("one.qvt"), "1 1");
        test::WriteFile(PathOf(middle), "not a picture");
        test::WriteFile(PathOf("three.qvt"), "3 3");
        dialogs_->Pictures = {PathOf("one.qvt"), PathOf(middle), PathOf("three.qvt")};
        form_->Button1Click();

        const std::vector<TListRow> expected{
            {StdPathOf("one.qvt"), {"1x1", ".qvt", "3 byte(s)"}},
            {StdPathOf(middle), {}},
        };
        EXPECT_EQ(form_->ListView1->Rows(), expected);
        ASSERT_EQ(dialogs_->Errors.size(), 1);
    }
    EXPECT_EQ(dialogs_->Errors.first(), "Damaged test picture");
}

TEST_F(DeskTest, DroppedFilesAreAddedLikeAddImages) {
    test::WriteFile(PathOf("a.qvt"), "5 6");
    test::WriteFile(PathOf("b.qvt"), "7 8");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(PathOf("a.qvt")), QUrl("https://example.invalid/x.qvt"),
                  QUrl::fromLocalFile(PathOf("b.qvt"))});
    QWidget* viewport = form_->ListView1->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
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
    EXPECT_EQ(form_->ListView1->rowCount(), 2);
}

TEST_F(DeskTest, RemoveSelectedAndRemoveAll) {
    for (const char* path : {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}) form_->ListView1->AddRow(QString(path));
    form_->Button3->click();  // nothing selected: nothing removed
    EXPECT_EQ(form_->ListView1->rowCount(), 3);
    form_->ListView1->selectRow(1);
    form_->Button3->click();
    ASSERT_EQ(form_->ListView1->rowCount(), 2);
    EXPECT_EQ(form_->ListView1->Path(1), "/p/c.jpg");
    form_->Button4->click();
    EXPECT_EQ(form_->ListView1->rowCount(), 0);
}

TEST_F(DeskTest, SaveAndLoadListThroughTheButtons) {
    form_->ListView1->AddRow(TListRow{"/gone/a.jpg", {"1x2", ".jpg", "10 byte(s)"}});
    form_->ListView1->AddRow(QString("/gone/failed.tga"));  // a row whose picture could not be read
    dialogs_->SaveName = PathOf("list");
    form_->Button8->click();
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
    dialogs_->Color = 0x123456;
    form_->Button2->click();
    EXPECT_EQ(form_->Panel3Color(), 0x123456);
    EXPECT_EQ(form_->Panel3->palette().color(QPalette::Window), QColor(0x56, 0x34, 0x12));
    dialogs_->Color.reset();
    form_->Button2->click();
    EXPECT_EQ(form_->Panel3Color(), 0x123456);

    dialogs_->Directory = "/chosen/dir";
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
    dialogs_->Answers = {false};
    EXPECT_FALSE(form_->close());
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(form_->ListView1->rowCount(), 1);
    EXPECT_EQ(dialogs_->Questions, QStringList{"Do you really want to exit?"});

    dialogs_->Answers = {false, true};
    form_->Button7->click();
    EXPECT_TRUE(form_->isVisible());
    form_->Button7->click();
    EXPECT_FALSE(form_->isVisible());
}

} // namespace
} // namespace quorvix
