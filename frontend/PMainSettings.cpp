// What the window remembers: every option, the target directory and the window's geometry between
// sessions, and named presets of the conversion options.
#include "PMain.h"

#include <functional>

#include <QCheckBox>
#include <QFile>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "DeskSettings.h"
#include "FormControls.h"

namespace quorvix {

// One remembered option: its key in the files and how its control is read and set. Values read
// from a file are checked by the control: spin boxes clamp, unknown texts are ignored.
struct TOptionBinding {
    // Name of the value in the settings and preset files, such as "Size/Width"; it is also the map
    // key in OptionValues and ApplyOptionValues.
    QString Key;
    std::function<QVariant()> Get;
    std::function<void(const QVariant&)> Set;
};

namespace {

// A stored value that QVariant cannot turn into a bool unchecks the box.
TOptionBinding Bind(const char* key, QCheckBox* box) {
    return {key, [box] { return QVariant(box->isChecked()); }, [box](const QVariant& v) { box->setChecked(v.toBool()); }};
}

TOptionBinding Bind(const char* key, QSpinBox* spin) {
    return {key, [spin] { return QVariant(spin->value()); },
            [spin](const QVariant& v) {
                // Only a stored value that converts to an int reaches the spin box; anything else
                // leaves the current value.
                bool ok = false;
                const int value = v.toInt(&ok);
                if (ok) spin->setValue(value);
            }};
}

TOptionBinding Bind(const char* key, QComboBox* combo) {
    return {key, [combo] { return QVariant(combo->currentText()); },
            [combo](const QVariant& v) {
                // findText gives -1 for a text the list does not hold, and the current choice then
                // stays.
                const int index = combo->findText(v.toString());
                if (index >= 0) combo->setCurrentIndex(index);
            }};
}

// A group of radio buttons as the name of the checked one.
TOptionBinding Bind(const char* key, std::vector<std::pair<QString, QRadioButton*>> choices) {
    return {key,
            [choices] {
                // The first checked button gives the stored name; with none checked an invalid
                // QVariant is stored.
                for (const auto& [name, radio] : choices)
                    if (radio->isChecked()) return QVariant(name);
                return QVariant();
            },
            [choices](const QVariant& v) {
                // Only the button whose name matches is checked; an unknown name checks nothing
                // and leaves the group as it was.
                for (const auto& [name, radio] : choices)
                    if (name == v.toString()) radio->setChecked(true);
            }};
}

// Kept in the settings file next to the options but not among the bindings, so presets never carry
// the geometry.
constexpr const char* kGeometryKey = "Window/Geometry";

} // namespace

// The options a preset holds; the settings add where results go and how the batch runs.
std::vector<TOptionBinding> TForm1::OptionBindings(bool withTarget) {
    // withTarget is true for the settings file and false for presets, so a preset never moves the
    // results or changes how the batch runs.
    std::vector<TOptionBinding> bindings{
        Bind("Size/Mode", {{"keep", RadioButton15}, {"pixels", RadioButton3}, {"percent", RadioButton4}}),
        Bind("Size/Width", SpinEdit1),
        Bind("Size/Height", SpinEdit2),
        Bind("Size/Percent", SpinEdit3),
        Bind("Size/Operation", {{"stretch", RadioButton5}, {"cut", RadioButton6}}),
        Bind("Size/Proportional", CheckBox6),
        Bind("Size/Quality", {{"fast", RadioButton16}, {"best", RadioButton17}}),
        Bind("Type/Extension", ComboBox1),
        Bind("Type/Quality", SpinEdit6),
        Bind("Type/Lossless", CheckBox14),
        Bind("Rotation/Rotate", CheckBox1),
        Bind("Rotation/Angle", SpinEdit4),
        Bind("Effects/Sepia", CheckBox2),
        Bind("Effects/Invert", CheckBox3),
        Bind("Effects/GreyScale", CheckBox4),
        Bind("Effects/Emboss", CheckBox8),
        Bind("Color/UseFillColor", CheckBox9),
        {"Color/FillColor", [this] { return QVariant(static_cast<int>(panel3Color_)); },
         [this](const QVariant& v) {
             // The fill colour is stored as the int of its TColor and goes back through
             // SetPanel3Color only when the stored value converts to an int.
             bool ok = false;
             const int color = v.toInt(&ok);
             if (ok) SetPanel3Color(static_cast<TColor>(color));
         }},
        Bind("BitDepth/Depth", {{"keep", BitDepthButtons[0]}, {"1", BitDepthButtons[1]}, {"4", BitDepthButtons[2]},
                                {"8", BitDepthButtons[3]}, {"15", BitDepthButtons[4]}, {"16", BitDepthButtons[5]},
                                {"24", BitDepthButtons[6]}, {"32", BitDepthButtons[7]}}),
        Bind("Metadata/Keep", CheckBox12),
        Bind("Metadata/TurnByOrientation", CheckBox13),
    };
    if (withTarget) {
        bindings.insert(bindings.end(), {
            Bind("Target/Directory", {{"input", RadioButton1}, {"own", RadioButton2}}),
            {"Target/Path", [this] { return QVariant(Edit1->text()); },
             [this](const QVariant& v) { Edit1->setText(v.toString()); }},
            Bind("Target/KeepFolderStructure", CheckBox11),
            Bind("Target/Overwrite", CheckBox5),
            Bind("Target/DeleteAfterConversion", CheckBox7),
            Bind("List/IncludeSubfolders", CheckBox10),
            Bind("Batch/Parallel", SpinEdit5),
        });
    }
    return bindings;
}

// Rebuilds the bindings on each call and reads every control once; keys are unique, so each
// binding gives one entry.
QVariantMap TForm1::OptionValues(bool withTarget) {
    QVariantMap values;
    for (const TOptionBinding& binding : OptionBindings(withTarget)) values.insert(binding.Key, binding.Get());
    return values;
}

// Uses the full binding set, so a map from either source works; keys absent from the map leave
// their controls unchanged. UpdateEnabledFields runs after all values are set, so controls that
// depend on others follow the new state.
void TForm1::ApplyOptionValues(const QVariantMap& values) {
    for (const TOptionBinding& binding : OptionBindings(true))
        if (const auto value = values.find(binding.Key); value != values.end()) binding.Set(*value);
    UpdateEnabledFields();
}

void TForm1::LoadSettings() {
    // Set before reading, so SaveSettings writes from now on even if the file is missing or empty;
    // before LoadSettings has run, SaveSettings writes nothing.
    rememberSettings_ = true;
    const QVariantMap values = ReadValues(SettingsFile());
    ApplyOptionValues(values);
    if (const auto geometry = values.find(kGeometryKey); geometry != values.end())
        restoreGeometry(QByteArray::fromBase64(geometry->toString().toLatin1()));
    FillPresets();
}

void TForm1::SaveSettings() {
    if (!rememberSettings_) return;
    QVariantMap values = OptionValues(true);
    values.insert(kGeometryKey, QString::fromLatin1(saveGeometry().toBase64()));
    // A config folder that cannot be written costs the remembered settings, not the closing.
    WriteValues(SettingsFile(), values);
}

// The combo box is connected through activated, which fires only when the user picks an entry, so
// the setCurrentIndex in FillPresets does not load a preset.
QGroupBox* TForm1::CreatePresetGroup() {
    GroupBox9 = Named(new QGroupBox(" Presets ", this), "GroupBox9");
    auto* layout = new QVBoxLayout(GroupBox9);
    ComboBox2 = Named(new QComboBox(GroupBox9), "ComboBox2");
    ComboBox2->setMinimumContentsLength(12);
    Button13 = Named(new QPushButton("Save...", GroupBox9), "Button13");
    Button14 = Named(new QPushButton("Delete", GroupBox9), "Button14");
    ComboBox2->setToolTip("Pick a preset to set the conversion options it holds");
    Button13->setToolTip("Save the conversion options under a name");
    Button14->setToolTip("Delete the preset shown");
    layout->addWidget(ComboBox2);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(Button13);
    buttons->addWidget(Button14);
    layout->addLayout(buttons);
    layout->addStretch();
    connect(ComboBox2, &QComboBox::activated, this, [this](int index) { PickPreset(ComboBox2->itemText(index)); });
    connect(Button13, &QPushButton::clicked, this, &TForm1::Button13Click);
    connect(Button14, &QPushButton::clicked, this, &TForm1::Button14Click);
    FillPresets();
    return GroupBox9;
}

// An empty current leaves no entry shown (index -1), and so does a name that findText does not
// find. Delete is enabled only while at least one preset exists.
void TForm1::FillPresets(const QString& current) {
    ComboBox2->clear();
    ComboBox2->addItems(PresetNames());
    ComboBox2->setCurrentIndex(current.isEmpty() ? -1 : ComboBox2->findText(current));
    Button14->setEnabled(ComboBox2->count() > 0);
}

void TForm1::PickPreset(const QString& name) {
    if (name.isEmpty()) return;
    const QVariantMap values = ReadValues(PresetFile(name));
    // A file that cannot be read or holds no values gives the error; refilling the list then drops
    // a preset whose file is gone and clears the shown name.
    if (values.isEmpty()) {
        dialogs_->ShowError("Cannot read the preset \"" + name + "\"");
        return FillPresets();
    }
    // A preset sets the conversion options only, whatever else its file holds.
    QVariantMap options;
    // Filtering by the preset bindings keeps target and batch keys from a preset file out of the
    // options.
    for (const TOptionBinding& binding : OptionBindings(false))
        if (values.contains(binding.Key)) options.insert(binding.Key, values.value(binding.Key));
    ApplyOptionValues(options);
}

// A cancelled dialog or a blank name saves nothing; an existing name is replaced only after the
// user agrees. On a failed write the list stays as it was; on success it is refilled with the new
// name shown.
void TForm1::Button13Click() {
    const auto typed = dialogs_->AskText("Save preset", "Name of the preset:");
    const QString name = typed ? typed->trimmed() : QString();
    if (name.isEmpty()) return;
    if (PresetNames().contains(name) &&
        !dialogs_->Confirm("The preset \"" + name + "\" already exists. Do you want to replace it?"))
        return;
    if (!WriteValues(PresetFile(name), OptionValues(false)))
        return dialogs_->ShowError("Cannot save the preset \"" + name + "\"");
    FillPresets(name);
}

void TForm1::Button14Click() {
    const QString name = ComboBox2->currentText();
    if (name.isEmpty() || !dialogs_->Confirm("Do you want to delete the preset \"" + name + "\"?")) return;
    // The list is refilled whether or not the file could be removed, so afterwards no preset is
    // shown.
    if (!QFile::remove(PresetFile(name))) dialogs_->ShowError("Cannot delete the preset \"" + name + "\"");
    FillPresets();
}

} // namespace quorvix
