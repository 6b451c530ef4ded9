/*
 * Checks that the main window stores its options, target folder and geometry in a settings file
 * and restores them, and that it repairs damaged values. It also checks that named presets are
 * saved, picked, replaced and deleted. Each test points XDG_CONFIG_HOME at a scratch folder, so
 * SettingsFile and PresetFile resolve there. Windows are built with scripted dialogs and a
 * recording launcher. Options are compared through the converter arguments that
 * BuildConverterCommand makes from CurrentOptions. Settings are written when a window closes, but
 * only by a window that called LoadSettings first.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "DeskTestSupport.h"
#include "frontend/DeskSettings.h"
#include "frontend/PMain.h"

namespace quorvix {
namespace {

// Windows whose config folder is a scratch directory.
class SettingsTest : public ::testing::Test {
protected:
    // config_ is declared before oldConfig_, so the scratch folder already exists when the
    // constructor body runs. It is removed only after the destructor has put the old value back.
    SettingsTest() : oldConfig_(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(test::QtPathOf(config_, "")));
    }
    ~SettingsTest() override { qputenv("XDG_CONFIG_HOME", oldConfig_); }

    std::unique_ptr<TForm1> NewForm() {
        // The form takes ownership of the dialogs and the launcher; the raw pointers stay valid
        // only while that form lives, and each call repoints them at the newest form.
        auto dialogs = std::make_unique<test::TScriptedDialogs>();
        dialogs_ = dialogs.get();
        auto launcher = std::make_unique<test::TRecordingLauncher>();
        launcher_ = launcher.get();
        return std::make_unique<TForm1>(std::move(dialogs), std::move(launcher));
    }
    // The arguments one row would get, after "-i INPUT -o OUTPUT".
    static QStringList Arguments(TForm1& form) {
        // The first four arguments are "-i a -o b" and are skipped, so only the option arguments
        // remain.
        const TConverterCommand command = BuildConverterCommand(form.CurrentOptions(), "a", "b", false);
        QStringList arguments;
        for (std::size_t i = 4; i < command.Arguments.size(); ++i) arguments << QString::fromStdString(command.Arguments[i]);
        return arguments;
    }
    static void ChooseManyOptions(TForm1& f) {
        f.RadioButton3->click();
        f.SpinEdit1->setValue(640);
        f.SpinEdit2->setValue(480);
        f.RadioButton6->click();
        f.CheckBox6->click();
        f.RadioButton16->click();  // "fast": no filter
        f.ComboBox1->setCurrentText(".webp");
        f.SpinEdit6->setValue(80);
        f.CheckBox1->click();
        f.SpinEdit4->setValue(90);
        f.CheckBox2->click();
        f.CheckBox8->click();
        f.CheckBox9->click();
        f.SetPanel3Color(0x123456);
        f.BitDepthButtons[6]->click();
        f.CheckBox12->click();
        f.CheckBox13->click();
    }
    // The order is the one BuildConverterCommand emits, not the order the options are chosen in;
    // 1193046 is 0x123456 in decimal, the colour given to SetPanel3Color.
    const QStringList manyArguments_{"-r", "90", "-s", "640x480", "-x", "cp", "-e", "se", "-c", "1193046", "-bit", "24",
                                     "-strip", "-noautorotate", "-q", "80"};

    test::TempDir config_;
    QByteArray oldConfig_;
    test::TScriptedDialogs* dialogs_ = nullptr;
    test::TRecordingLauncher* launcher_ = nullptr;
};

TEST_F(SettingsTest, EveryOptionTheTargetAndTheGeometryAreRestoredInTheNextSession) {
    test::TempDir target;
    {
        auto form = NewForm();
        form->LoadSettings();
        ChooseManyOptions(*form);
        form->RadioButton2->click();
        form->Edit1->setText(test::QtPathOf(target, "out"));
        form->CheckBox11->click();
        form->CheckBox5->click();
        form->CheckBox10->click();
        form->SpinEdit5->setValue(1);
        form->resize(900, 650);
        // The queued true answers a question that closing may ask, so the window really closes and
        // writes its settings.
        dialogs_->Answers = {true};
        form->close();
    }
    const std::string file = test::ReadFile(SettingsFile());
    // The extension, lossless flag and quality are written as consecutive keys of [Type], and the
    // "fast" choice is stored as a word.
    EXPECT_NE(file.find("[Type]\nExtension=.webp\nLossless=false\nQuality=80\n"), std::string::npos) << file;
    EXPECT_NE(file.find("Quality=fast\n"), std::string::npos) << file;

    auto form = NewForm();
    form->LoadSettings();
    QStringList expected = manyArguments_;
    // The restored session puts "-ow" ahead of the chosen option arguments.
    expected.insert(0, "-ow");
    EXPECT_EQ(Arguments(*form), expected);
    EXPECT_TRUE(form->RadioButton2->isChecked());
    EXPECT_EQ(form->Edit1->text(), test::QtPathOf(target, "out"));
    EXPECT_TRUE(form->CheckBox11->isChecked() && form->CheckBox11->isEnabled());
    // CheckBox10 was checked before closing but comes back unchecked, so it is not carried into
    // the next session.
    EXPECT_FALSE(form->CheckBox10->isChecked());
    EXPECT_EQ(form->SpinEdit5->value(), 1);
    EXPECT_EQ(form->size(), QSize(900, 650));
    EXPECT_TRUE(form->SpinEdit1->isEnabled());  // the fields follow their options
}

TEST_F(SettingsTest, AWindowThatDidNotLoadTheSettingsDoesNotOverwriteThem) {
    auto form = NewForm();
    dialogs_->Answers = {true};
    form->close();
    // Without LoadSettings first, closing must not replace the file with the window's defaults.
    EXPECT_FALSE(QFileInfo::exists(SettingsFile()));
}

TEST_F(SettingsTest, DamagedValuesAreIgnoredOrBroughtIntoRange) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(SettingsFile()).absolutePath()));
    // Each value is broken in its own way: an unknown mode, text where a number belongs, an angle
    // far out of range, an extension outside the list, a negative quality, unreadable geometry and
    // zero parallel runs.
    test::WriteFile(SettingsFile(), "[Size]\nMode=huge\nWidth=abc\n[Rotation]\nRotate=true\nAngle=9999\n"
                                    "[Type]\nExtension=.exe\nQuality=-5\n[Window]\nGeometry=%%%\n[Batch]\nParallel=0\n");
    auto form = NewForm();
    form->LoadSettings();
    // Unreadable or unknown values leave the defaults (RadioButton15, width 1024, ".bmp"), while
    // numbers are clamped: 9999 to 360, -5 to 0 and 0 to 1.
    EXPECT_TRUE(form->RadioButton15->isChecked());
    EXPECT_EQ(form->SpinEdit1->value(), 1024);
    EXPECT_EQ(form->SpinEdit4->value(), 360);
    EXPECT_EQ(form->ComboBox1->currentText(), ".bmp");
    EXPECT_EQ(form->SpinEdit6->value(), 0);
    EXPECT_EQ(form->SpinEdit5->value(), 1);
}

TEST_F(SettingsTest, PresetsAreSavedPickedReplacedAndDeleted) {
    auto form = NewForm();
    form->LoadSettings();
    EXPECT_EQ(form->ComboBox2->count(), 0);
    EXPECT_FALSE(form->Button14->isEnabled());
    ChooseManyOptions(*form);
    form->RadioButton2->click();
    form->Edit1->setText("/somewhere");
    const QString name = "Web / small";
    // The spaces around the name are trimmed before saving.
    dialogs_->Text = "  " + name + " ";
    form->Button13->click();
    EXPECT_TRUE(QFileInfo::exists(PresetFile(name)));
    // The slash in the name is written as %2F, so the preset stays a single file inside the
    // presets folder.
    EXPECT_TRUE(PresetFile(name).endsWith("/presets/Web %2F small.ini"));
    EXPECT_EQ(form->ComboBox2->currentText(), name);
    EXPECT_EQ(test::ReadFile(PresetFile(name)).find("Target"), std::string::npos);  // options only

    // Another window picks it: the conversion options change, the target directory does not.
    auto other = NewForm();
    other->LoadSettings();
    ASSERT_EQ(other->ComboBox2->count(), 1);
    other->PickPreset(name);
    EXPECT_EQ(Arguments(*other), manyArguments_);
    // The first window chose RadioButton2 as target, but that choice did not travel with the
    // preset.
    EXPECT_TRUE(other->RadioButton1->isChecked());

    // The same name again asks first; No keeps the saved preset.
    other->CheckBox12->click();
    dialogs_->Text = name;
    dialogs_->Answers = {false};
    other->Button13->click();
    EXPECT_EQ(dialogs_->Questions, QStringList{"The preset \"" + name + "\" already exists. Do you want to replace it?"});
    other->PickPreset(name);
    // Declining kept the saved file, so picking it again unchecks CheckBox12, which was clicked
    // just before.
    EXPECT_FALSE(other->CheckBox12->isChecked());

    dialogs_->Answers = {true};
    other->ComboBox2->setCurrentText(name);
    other->Button14->click();
    EXPECT_FALSE(QFileInfo::exists(PresetFile(name)));
    EXPECT_EQ(other->ComboBox2->count(), 0);
    other->PickPreset(name);
    // Picking a deleted preset reports a read error instead of changing the options.
    EXPECT_EQ(dialogs_->Errors, QStringList{"Cannot read the preset \"" + name + "\""});
}

} // namespace
} // namespace quorvix
