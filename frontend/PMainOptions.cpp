// The conversion options of the window: their groups, which fields apply, and the options as the
// batch reads them for a row.
#include "PMain.h"

#include <algorithm>
#include <climits>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "FormControls.h"

namespace quorvix {

namespace {
// The values are indexed in step with the bit-depth captions and BitDepthButtons: button i stands
// for kBitDepths[i]. Entry 0 means the depth is left unchanged, and CurrentOptions never reads it
// from a button.
constexpr std::array<int, 8> kBitDepths{0, 1, 4, 8, 15, 16, 24, 32};

// The target types and which of them take a quality or a lossless choice.
struct TTargetType {
    // Extension is both the combo box caption and the text ConvertRow passes to OutputPathFor.
    const char* Extension;
    // Quality decides whether the quality field is enabled for this type.
    bool Quality;
    // Lossless decides whether the lossless box is enabled. When it is checked, the quality field
    // is disabled again.
    bool Lossless;
};
// ComboBox1 is filled from this array in order, so a combo index and an array index name the same
// type. Adding a type here also adds it to the combo box.
constexpr std::array<TTargetType, 9> kTargetTypes{{
    {".bmp", false, false},
    {".jpg", true, false},
    {".gif", false, false},
    {".png", false, false},
    {".webp", true, true},
    {".avif", true, false},
    {".heic", true, false},
    {".tif", false, false},
    {".jxl", true, true},
}};

const TTargetType& TargetType(int index) {
    // The index is clamped into the array. The -1 that an empty combo box reports selects the
    // first entry, and a too-large index selects the last.
    return kTargetTypes[static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(kTargetTypes.size()) - 1))];
}
} // namespace

// The second radio button has no caption of its own: the directory field beside it serves as its
// text. The field starts out at the user's home folder.
QGroupBox* TForm1::CreateTargetDirectoryGroup() {
    GroupBox1 = Named(new QGroupBox(" Target directory ", this), "GroupBox1");
    auto* layout = new QGridLayout(GroupBox1);
    RadioButton1 = Named(new QRadioButton("Use same as input file", GroupBox1), "RadioButton1");
    RadioButton1->setChecked(true);
    RadioButton2 = Named(new QRadioButton(GroupBox1), "RadioButton2");
    Edit1 = Named(new QLineEdit(QDir::homePath(), GroupBox1), "Edit1");
    Button6 = Named(new QPushButton("...", GroupBox1), "Button6");
    Button6->setFixedWidth(32);
    CheckBox11 = Named(new QCheckBox("Keep folder structure", GroupBox1), "CheckBox11");
    CheckBox5 = Named(new QCheckBox("Overwrite without confirmation", GroupBox1), "CheckBox5");
    CheckBox7 = Named(new QCheckBox("Delete after conversion", GroupBox1), "CheckBox7");
    RadioButton1->setToolTip("Write each result into the folder of its picture");
    RadioButton2->setToolTip("Write all results into the folder named here");
    Edit1->setToolTip("The folder for all results; it is created after a question when missing");
    Button6->setToolTip("Choose the folder for all results");
    CheckBox11->setToolTip("Put pictures from subfolders of an added folder into the same subfolders here");
    CheckBox5->setToolTip("Replace existing results without asking (-ow)");
    CheckBox7->setToolTip("Delete each picture once its result is written (-d)");
    // Row 0 holds "same as input" across all three columns. Row 1 holds the radio button, the
    // field and its browse button. "Keep folder structure" sits under the field, and the last two
    // boxes span the full width.
    layout->addWidget(RadioButton1, 0, 0, 1, 3);
    layout->addWidget(RadioButton2, 1, 0);
    layout->addWidget(Edit1, 1, 1);
    layout->addWidget(Button6, 1, 2);
    layout->addWidget(CheckBox11, 2, 1, 1, 2);
    layout->addWidget(CheckBox5, 3, 0, 1, 3);
    layout->addWidget(CheckBox7, 4, 0, 1, 3);
    // Only the field's column grows with the window.
    layout->setColumnStretch(1, 1);
    return GroupBox1;
}

QGroupBox* TForm1::CreateSizeGroup() {
    GroupBox2 = Named(new QGroupBox(" Target image size ", this), "GroupBox2");
    auto* layout = new QGridLayout(GroupBox2);
    RadioButton15 = Named(new QRadioButton("Keep size", GroupBox2), "RadioButton15");
    RadioButton15->setChecked(true);
    RadioButton3 = Named(new QRadioButton("Pixels:", GroupBox2), "RadioButton3");
    SpinEdit1 = SpinEdit(GroupBox2, "SpinEdit1", INT_MIN, INT_MAX, 1024);
    SpinEdit2 = SpinEdit(GroupBox2, "SpinEdit2", INT_MIN, INT_MAX, 768);
    RadioButton4 = Named(new QRadioButton("Percent:", GroupBox2), "RadioButton4");
    SpinEdit3 = SpinEdit(GroupBox2, "SpinEdit3", INT_MIN, INT_MAX, 100);
    RadioButton15->setToolTip("Keep each picture's own size");
    RadioButton3->setToolTip("Resize to the width and height given here (-s WxH)");
    SpinEdit1->setToolTip("Width in pixels");
    SpinEdit2->setToolTip("Height in pixels");
    RadioButton4->setToolTip("Resize by the percentage given here (-s N%)");
    SpinEdit3->setToolTip("Percentage of the picture's size");
    // The group is a four-column grid. "Keep size" spans all four columns, the pixel row is width,
    // "x", height, and the percent row is value and "%".
    layout->addWidget(RadioButton15, 0, 0, 1, 4);
    layout->addWidget(RadioButton3, 1, 0);
    layout->addWidget(SpinEdit1, 1, 1);
    layout->addWidget(new QLabel("x", GroupBox2), 1, 2);
    layout->addWidget(SpinEdit2, 1, 3);
    layout->addWidget(RadioButton4, 2, 0);
    layout->addWidget(SpinEdit3, 2, 1);
    layout->addWidget(new QLabel("%", GroupBox2), 2, 2);

    // Stretch and cut/extend sit in their own panel, so they exclude only each other.
    Panel1 = Named(new QWidget(GroupBox2), "Panel1");
    // Zero margins keep the panel's buttons in line with the grid's other rows.
    auto* operationLayout = new QHBoxLayout(Panel1);
    operationLayout->setContentsMargins(0, 0, 0, 0);
    // Qt makes radio buttons exclusive among siblings with the same parent. Parenting these two to
    // Panel1 keeps them apart from the three size buttons, which are children of GroupBox2.
    RadioButton5 = Named(new QRadioButton("Strech", Panel1), "RadioButton5");
    RadioButton5->setChecked(true);
    RadioButton6 = Named(new QRadioButton("Cut / Extend", Panel1), "RadioButton6");
    RadioButton5->setToolTip("Stretch the picture to the new size (-x s)");
    RadioButton6->setToolTip("Cut the picture or extend it with the fill colour to the new size (-x c)");
    operationLayout->addWidget(RadioButton5);
    operationLayout->addWidget(RadioButton6);
    operationLayout->addStretch();
    layout->addWidget(Panel1, 3, 0, 1, 4);
    // The checkbox belongs to GroupBox2, but it is placed in the shared last row built below.
    CheckBox6 = Named(new QCheckBox("Propotional", GroupBox2), "CheckBox6");
    CheckBox6->setToolTip("Keep the picture's proportions: the height follows the width (-x ...p)");

    // How resizing and rotation compute new pixels, on the proportional row so that nothing moves.
    Panel4 = Named(new QWidget(GroupBox2), "Panel4");
    // Parenting fast and best to Panel4 gives them their own exclusive group, apart from the size
    // and stretch buttons.
    auto* qualityLayout = new QHBoxLayout(Panel4);
    qualityLayout->setContentsMargins(0, 0, 0, 0);
    RadioButton16 = Named(new QRadioButton("fast", Panel4), "RadioButton16");
    RadioButton17 = Named(new QRadioButton("best", Panel4), "RadioButton17");
    // "best" starts checked, so CurrentOptions reports BestQuality until the user picks "fast".
    RadioButton17->setChecked(true);
    RadioButton16->setToolTip("Resize and rotate with whole source pixels: quickest, but fine patterns alias");
    RadioButton17->setToolTip("Resize and rotate with the Lanczos filter (-filter lanczos)");
    qualityLayout->addWidget(new QLabel("Quality:", Panel4));
    qualityLayout->addWidget(RadioButton16);
    qualityLayout->addWidget(RadioButton17);
    // "Proportional" sits at the left and the quality choice at the right of one row, which spans
    // all four grid columns.
    auto* lastRow = new QHBoxLayout();
    lastRow->addWidget(CheckBox6);
    lastRow->addStretch();
    lastRow->addWidget(Panel4);
    layout->addLayout(lastRow, 4, 0, 1, 4);
    return GroupBox2;
}

QLayout* TForm1::CreateTypeAndRotationGroups() {
    auto* column = new QVBoxLayout();
    GroupBox3 = Named(new QGroupBox(" Target type ", this), "GroupBox3");
    auto* typeLayout = new QVBoxLayout(GroupBox3);
    ComboBox1 = Named(new QComboBox(GroupBox3), "ComboBox1");
    // The items follow kTargetTypes, so ComboBox1's current index is what TargetType and
    // UpdateEnabledFields use to look up a type's quality and lossless flags.
    for (const TTargetType& type : kTargetTypes) ComboBox1->addItem(type.Extension);
    // The first type, ".bmp", is preselected, and it takes neither quality nor lossless.
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setToolTip("The file type of the results");
    typeLayout->addWidget(ComboBox1);
    auto* qualityLayout = new QHBoxLayout();
    auto* qualityLabel = Named(new QLabel("Quality:", GroupBox3), "Label3");
    // 0 shows as "Default": no -q, each format keeps its own default quality.
    SpinEdit6 = SpinEdit(GroupBox3, "SpinEdit6", 0, 100, 0);
    // A QSpinBox shows its special value text while at its minimum. With a range starting at 0,
    // the value 0 appears as "Default".
    SpinEdit6->setSpecialValueText("Default");
    // Focus requests through the label go to the quality field.
    qualityLabel->setBuddy(SpinEdit6);
    CheckBox14 = Named(new QCheckBox("Lossless", GroupBox3), "CheckBox14");
    SpinEdit6->setToolTip("Quality of JPEG, WebP, AVIF, HEIC and JPEG XL results, 1 to 100 (-q)");
    CheckBox14->setToolTip("Lossless WebP and JPEG XL results (-lossless)");
    qualityLayout->addWidget(qualityLabel);
    qualityLayout->addWidget(SpinEdit6);
    typeLayout->addLayout(qualityLayout);
    typeLayout->addWidget(CheckBox14);
    column->addWidget(GroupBox3);

    GroupBox4 = Named(new QGroupBox(" Rotation ", this), "GroupBox4");
    auto* rotationLayout = new QHBoxLayout(GroupBox4);
    CheckBox1 = Named(new QCheckBox("Rotate by", GroupBox4), "CheckBox1");
    // The angle field is only enabled while "Rotate by" is checked, as set in UpdateEnabledFields.
    SpinEdit4 = SpinEdit(GroupBox4, "SpinEdit4", 0, 360, 0);
    CheckBox1->setToolTip("Rotate each picture (-r)");
    SpinEdit4->setToolTip("Angle in degrees, 0 to 360");
    rotationLayout->addWidget(CheckBox1);
    rotationLayout->addWidget(SpinEdit4);
    rotationLayout->addWidget(new QLabel("degree", GroupBox4));
    column->addWidget(GroupBox4);
    column->addStretch();
    return column;
}

// Both boxes start checked, so by default metadata is kept and pictures are turned upright.
QGroupBox* TForm1::CreateMetadataGroup() {
    GroupBox8 = Named(new QGroupBox(" Metadata ", this), "GroupBox8");
    auto* layout = new QVBoxLayout(GroupBox8);
    CheckBox12 = Named(new QCheckBox("Keep metadata", GroupBox8), "CheckBox12");
    CheckBox13 = Named(new QCheckBox("Turn by orientation", GroupBox8), "CheckBox13");
    CheckBox12->setChecked(true);
    CheckBox13->setChecked(true);
    CheckBox12->setToolTip("Keep EXIF, XMP, IPTC, comments and the colour profile; off removes them (-strip)");
    CheckBox13->setToolTip("Turn each picture upright as its orientation says; off keeps the stored rows (-noautorotate)");
    layout->addWidget(CheckBox12);
    layout->addWidget(CheckBox13);
    layout->addStretch();
    return GroupBox8;
}

// The four effects are independent checkboxes in a 2x2 grid, so any combination can be chosen.
QGroupBox* TForm1::CreateEffectsGroup() {
    GroupBox5 = Named(new QGroupBox(" Effects ", this), "GroupBox5");
    auto* layout = new QGridLayout(GroupBox5);
    CheckBox2 = Named(new QCheckBox("Sepia", GroupBox5), "CheckBox2");
    CheckBox3 = Named(new QCheckBox("Invert", GroupBox5), "CheckBox3");
    CheckBox4 = Named(new QCheckBox("Grey scale", GroupBox5), "CheckBox4");
    CheckBox8 = Named(new QCheckBox("Emboss", GroupBox5), "CheckBox8");
    CheckBox2->setToolTip("Brown old-photo tones (-e s)");
    CheckBox3->setToolTip("Invert the colours (-e i)");
    CheckBox4->setToolTip("Grey tones only (-e b)");
    CheckBox8->setToolTip("Emboss the picture (-e e)");
    layout->addWidget(CheckBox2, 0, 0);
    layout->addWidget(CheckBox3, 0, 1);
    layout->addWidget(CheckBox4, 1, 0);
    layout->addWidget(CheckBox8, 1, 1);
    return GroupBox5;
}

QGroupBox* TForm1::CreateColorGroup() {
    GroupBox6 = Named(new QGroupBox(" Color ", this), "GroupBox6");
    auto* layout = new QHBoxLayout(GroupBox6);
    CheckBox9 = Named(new QCheckBox("Use fill color", GroupBox6), "CheckBox9");
    Panel3 = Named(new QFrame(GroupBox6), "Panel3");
    // The sunken frame with an auto-filled background paints its palette's Window colour, which is
    // how SetPanel3Color shows the fill colour.
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel3->setFixedSize(40, 22);
    Panel3->setAutoFillBackground(true);
    Button2 = Named(new QPushButton("Change", GroupBox6), "Button2");
    CheckBox9->setToolTip("Fill the areas a rotation or an extension adds with the colour shown beside (-c)");
    Panel3->setToolTip("The fill colour");
    Button2->setToolTip("Choose the fill colour");
    layout->addWidget(CheckBox9);
    layout->addWidget(Panel3);
    layout->addWidget(Button2);
    layout->addStretch();
    // This runs last because SetPanel3Color paints Panel3 and so needs it to exist. It also shows
    // the colour held in panel3Color_ from the start.
    SetPanel3Color(panel3Color_);
    return GroupBox6;
}

QGroupBox* TForm1::CreateBitDepthGroup() {
    GroupBox7 = Named(new QGroupBox(" Bit depth ", this), "GroupBox7");
    auto* layout = new QGridLayout(GroupBox7);
    static constexpr std::array<const char*, 8> captions{"No changes", "1", "4", "8", "15", "16", "24", "32"};
    // Button 0 spans the top row. The rest fill four columns from row 1: for i = 1 to 4 the row is
    // 1 and the column is i - 1, and for i = 6 ("24") the row is 1 + 5 / 4 = 2 and the column is 5
    // % 4 = 1.
    for (std::size_t i = 0; i < BitDepthButtons.size(); ++i) {
        auto* radio = new QRadioButton(captions[i], GroupBox7);
        // The object names count on from 7, so button 0 is "RadioButton7" and button 7 is
        // "RadioButton14".
        radio->setObjectName(QString("RadioButton%1").arg(7 + i));
        BitDepthButtons[i] = radio;
        radio->setToolTip(i == 0 ? QString("Keep each picture's bit depth")
                                 : QString("Write %1 bits per pixel (-bit %1)").arg(kBitDepths[i]));
        if (i == 0)
            layout->addWidget(radio, 0, 0, 1, 4);
        else
            layout->addWidget(radio, 1 + static_cast<int>(i - 1) / 4, static_cast<int>(i - 1) % 4);
    }
    // "No changes" starts checked, so BitDepth stays 0 until a depth is chosen.
    BitDepthButtons[0]->setChecked(true);
    return GroupBox7;
}

void TForm1::UpdateEnabledFields() {
    // The directory field, its browse button and "Keep folder structure" only apply when results
    // go to a folder of their own.
    const bool ownDirectory = RadioButton2->isChecked();
    for (QWidget* field : std::initializer_list<QWidget*>{Edit1, Button6, CheckBox11}) field->setEnabled(ownDirectory);
    const bool pixels = RadioButton3->isChecked();
    SpinEdit1->setEnabled(pixels);
    SpinEdit2->setEnabled(pixels);
    SpinEdit3->setEnabled(RadioButton4->isChecked());
    // How to reach a new size matters only when one is asked for.
    const bool resize = !RadioButton15->isChecked();
    Panel1->setEnabled(resize);
    CheckBox6->setEnabled(resize);
    SpinEdit4->setEnabled(CheckBox1->isChecked());
    // The fast/best choice stays usable while either a resize or a rotation is chosen, since it
    // governs both.
    Panel4->setEnabled(resize || CheckBox1->isChecked());
    // Quality and lossless only for the types that use them; lossless output has no quality.
    const TTargetType& type = TargetType(ComboBox1->currentIndex());
    CheckBox14->setEnabled(type.Lossless);
    // For example, .webp with Lossless checked disables the quality field, .jpg enables quality
    // but not lossless, and .bmp enables neither.
    SpinEdit6->setEnabled(type.Quality && !(type.Lossless && CheckBox14->isChecked()));
}

void TForm1::SetPanel3Color(TColor color) {
    // The colour is kept as given, while only the displayed swatch goes through ColorToRGB. Each
    // change also asks for a new preview.
    panel3Color_ = color;
    const TColor rgb = ColorToRGB(color);
    QPalette palette = Panel3->palette();
    palette.setColor(QPalette::Window, QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)));
    Panel3->setPalette(palette);
    RequestPreview();
}

// The options are read from the widgets at the moment of the call. The batch calls this once per
// row as that row starts, so a change made during a batch applies to the rows started after it.
TBatchOptions TForm1::CurrentOptions() const {
    TBatchOptions options;
    options.OverwriteWithoutConfirmation = CheckBox5->isChecked();
    options.DeleteAfterConversion = CheckBox7->isChecked();
    options.Rotate = CheckBox1->isChecked();
    options.Angle = SpinEdit4->value();
    options.Size = RadioButton15->isChecked()  ? TTargetSize::Keep
                   : RadioButton3->isChecked() ? TTargetSize::Pixels
                                               : TTargetSize::Percent;
    options.Width = SpinEdit1->value();
    options.Height = SpinEdit2->value();
    options.Percent = SpinEdit3->value();
    options.Stretch = RadioButton5->isChecked();
    options.Proportional = CheckBox6->isChecked();
    options.Sepia = CheckBox2->isChecked();
    options.Invert = CheckBox3->isChecked();
    options.GreyScale = CheckBox4->isChecked();
    options.Emboss = CheckBox8->isChecked();
    options.UseFillColor = CheckBox9->isChecked();
    options.FillColor = panel3Color_;
    options.BitDepth = 0;
    for (std::size_t i = 1; i < BitDepthButtons.size(); ++i)
        if (BitDepthButtons[i]->isChecked()) options.BitDepth = kBitDepths[i];
    options.KeepMetadata = CheckBox12->isChecked();
    options.AutoOrient = CheckBox13->isChecked();
    // A field disabled for the chosen type contributes 0 or false. For example, a quality of 80
    // left set before switching to .png gives Quality 0, and Lossless checked before switching to
    // .jpg gives false.
    options.Quality = SpinEdit6->isEnabled() ? SpinEdit6->value() : 0;
    options.Lossless = CheckBox14->isEnabled() && CheckBox14->isChecked();
    options.BestQuality = RadioButton17->isChecked();
    return options;
}

void TForm1::Button2Click() {
    // Cancelling the colour dialog leaves the colour and the preview as they are.
    if (const auto color = dialogs_->ChooseColor()) SetPanel3Color(*color);
}

void TForm1::Button6Click() {
    // The chosen folder is written with the platform's own separators. Cancelling leaves the field
    // unchanged.
    if (const auto directory = dialogs_->SelectDirectory("Select a directory"))
        Edit1->setText(QDir::toNativeSeparators(*directory));
}

} // namespace quorvix
