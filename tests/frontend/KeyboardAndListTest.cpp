// The window's keys, the sorting of the list by its column headers and the controls' tooltips,
// driven through real key and mouse events.
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "DeskTestSupport.h"

namespace quorvix {
namespace {

using test::DeskTest;

// A shown, active window, so that key presses reach its shortcuts.
class ShownDeskTest : public DeskTest {
protected:
    void SetUp() override {
        DeskTest::SetUp();
        form_->show();
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }
    void TearDown() override {
        form_->hide();
        DeskTest::TearDown();
    }

    void AddRows(std::initializer_list<const char*> paths) {
        for (const char* path : paths) form_->ListView1->AddRow(QString(path));
    }
    QStringList Paths() const {
        QStringList paths;
        for (int row = 0; row < form_->ListView1->rowCount(); ++row) paths << form_->ListView1->Path(row);
        return paths;
    }
    void ClickHeader(int column) {
        QHeaderView* header = form_->ListView1->horizontalHeader();
        const QPoint middle(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
    }
    int SelectedCount() const { return static_cast<int>(form_->ListView1->SelectedRows().size()); }
};

TEST_F(ShownDeskTest, DeleteAndCtrlAWorkOnTheListAndLeaveTextFieldsTheirKeys) {
    AddRows({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"});
    form_->ListView1->setFocus();
    QTest::keyClick(form_->ListView1, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(SelectedCount(), 4);

    form_->ListView1->clearSelection();
    form_->ListView1->selectRow(1);
    form_->ListView1->selectionModel()->select(form_->ListView1->model()->index(2, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(form_->ListView1, Qt::Key_Delete);
    EXPECT_EQ(Paths(), (QStringList{"/p/a.jpg", "/p/d.jpg"}));

    // Delete elsewhere removes nothing; Ctrl+A from a button selects the rows.
    form_->ListView1->clearSelection();
    form_->Button5->setFocus();
    QTest::keyClick(form_->Button5, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(SelectedCount(), 2);
    QTest::keyClick(form_->Button5, Qt::Key_Delete);
    EXPECT_EQ(form_->ListView1->rowCount(), 2);

    // A text field keeps both keys for its own text.
    form_->ListView1->clearSelection();
    form_->RadioButton2->click();
    form_->Edit1->setText("/target");
    form_->Edit1->setFocus();
    QTest::keyClick(form_->Edit1, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form_->Edit1->selectedText(), "/target");
    EXPECT_EQ(SelectedCount(), 0);
    QTest::keyClick(form_->Edit1, Qt::Key_Delete);
    EXPECT_EQ(form_->Edit1->text(), "");
    EXPECT_EQ(form_->ListView1->rowCount(), 2);
}

TEST_F(ShownDeskTest, CtrlOAddsPicturesFromAnywhereInTheWindow) {
    test::WriteFile(PathOf("a.qvt"), "4 5");
    dialogs_->Pictures = {PathOf("a.qvt")};
    form_->CheckBox2->setFocus();
    QTest::keyClick(form_->CheckBox2, Qt::Key_O, Qt::ControlModifier);
    EXPECT_FALSE(dialogs_->PictureFilters.isEmpty());
    ASSERT_EQ(form_->ListView1->rowCount(), 1);
    EXPECT_EQ(form_->ListView1->Row(0), (TListRow{StdPathOf("a.qvt"), {"4x5", ".qvt", "3 byte(s)"}}));
}

TEST_F(ShownDeskTest, AHeaderClickSortsByItsColumnAndASecondOneReverses) {
    const std::vector<TListRow> rows{
        {"/p/img10.jpg", {"1024x768", ".jpg", "1200 byte(s)"}},
        {"/p/IMG2.jpg", {"640x480", ".JPEG", "95 byte(s)"}},
        {"/p/broken.tga", {}},  // a picture that could not be read: last in every order
        {"/p/img9.png", {"64x480", ".png", "9000 byte(s)"}},
    };
    for (const TListRow& row : rows) form_->ListView1->AddRow(row);
    struct Case {
        int column;
        QStringList ascending;
    };
    const Case cases[] = {
        {0, {"/p/broken.tga", "/p/IMG2.jpg", "/p/img9.png", "/p/img10.jpg"}},
        {1, {"/p/img9.png", "/p/IMG2.jpg", "/p/img10.jpg", "/p/broken.tga"}},
        {2, {"/p/IMG2.jpg", "/p/img10.jpg", "/p/img9.png", "/p/broken.tga"}},
        {3, {"/p/IMG2.jpg", "/p/img10.jpg", "/p/img9.png", "/p/broken.tga"}},
    };
    QHeaderView* header = form_->ListView1->horizontalHeader();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        ClickHeader(c.column);
        EXPECT_EQ(Paths(), c.ascending);
        EXPECT_TRUE(header->isSortIndicatorShown());
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
        ClickHeader(c.column);
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
        if (c.column != 0) {
            EXPECT_EQ(Paths().last(), "/p/broken.tga");
        }
    }
    // The texts travel with their rows.
    ClickHeader(3);
    EXPECT_EQ(form_->ListView1->Row(0), rows[1]);
    // A row added afterwards is appended, and the indicator no longer claims an order.
    form_->ListView1->AddRow(QString("/p/a.jpg"));
    EXPECT_EQ(Paths().last(), "/p/a.jpg");
    EXPECT_FALSE(header->isSortIndicatorShown());
}

// The batch takes the rows by their place: a sort meanwhile would convert some rows twice and
// others never, so it is refused until the batch ends.
TEST_F(ShownDeskTest, HeaderClicksDuringABatchDoNotReorderTheRows) {
    form_->SpinEdit5->setValue(1);
    AddRows({"/p/c.jpg", "/p/b.jpg", "/p/a.jpg"});
    launcher_->Outcome = [](const auto&) { return test::TRecordingLauncher::TOutcome(true, 0, false); };
    launcher_->DuringRun = [&] {
        if (launcher_->Calls.size() == 1) ClickHeader(0);
    };
    form_->Button5Click();
    QStringList inputs;
    for (const auto& call : launcher_->Calls) inputs << call.Arguments.value(1);
    EXPECT_EQ(inputs, (QStringList{"/p/c.jpg", "/p/b.jpg", "/p/a.jpg"}));
    ClickHeader(0);
    EXPECT_EQ(Paths(), (QStringList{"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}));
}

// A laptop screen of 1366 x 768 holds the whole window, its title bar and a panel included.
TEST_F(DeskTest, TheWindowFitsA1366x768Screen) {
    form_->show();
    const QSize least = form_->minimumSizeHint();
    EXPECT_LE(least.width(), 1366);
    EXPECT_LE(least.height(), 768 - 80);
    EXPECT_LE(form_->width(), 1366);
    EXPECT_LE(form_->height(), 768 - 80);
}

TEST_F(DeskTest, EveryControlHasATooltip) {
    QStringList untipped;
    int controls = 0;
    for (QWidget* widget : form_->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
                             qobject_cast<QComboBox*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             widget == form_->ListView1 || widget == form_->Panel3 || widget == form_->ProgressBar1;
        // Qt's own parts of composite controls (a spin box's text field, the table's corner) are left out.
        if (!control || widget->objectName().isEmpty() || widget->objectName().startsWith("qt_")) continue;
        ++controls;
        if (widget->toolTip().isEmpty()) untipped << widget->objectName();
    }
    EXPECT_EQ(untipped, QStringList{});
    EXPECT_GE(controls, 40);
}

} // namespace
} // namespace quorvix
