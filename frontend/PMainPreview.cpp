// The window's side of the preview: which picture and options it shows, and when it is made
// again, shortly after the selection or an option changes.
#include "PMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include "PreviewPane.h"

namespace quorvix {

namespace {
// Changes closer together than this make one preview.
constexpr int kPreviewDelayMs = 250;
} // namespace

QWidget* TForm1::CreatePreview() {
    Preview = new TPreviewPane(*launcher_, [this] { return converterPath_; }, this);
    previewTimer_ = new QTimer(this);
    previewTimer_->setSingleShot(true);
    connect(previewTimer_, &QTimer::timeout, this, &TForm1::UpdatePreview);
    return Preview;
}

void TForm1::ConnectPreviewHandlers() {
    // A picture picked is shown at once; option changes wait for the next one.
    connect(ListView1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { previewTimer_->start(0); });
    // Every conversion option; where the results go does not change them.
    for (QWidget* group : std::initializer_list<QWidget*>{GroupBox2, GroupBox3, GroupBox4, GroupBox5, GroupBox6,
                                                          GroupBox7, GroupBox8}) {
        for (auto* box : group->findChildren<QCheckBox*>()) connect(box, &QCheckBox::toggled, this, &TForm1::RequestPreview);
        for (auto* radio : group->findChildren<QRadioButton*>())
            connect(radio, &QRadioButton::toggled, this, &TForm1::RequestPreview);
        for (auto* spin : group->findChildren<QSpinBox*>())
            connect(spin, &QSpinBox::valueChanged, this, &TForm1::RequestPreview);
        for (auto* combo : group->findChildren<QComboBox*>())
            connect(combo, &QComboBox::currentIndexChanged, this, &TForm1::RequestPreview);
    }
}

void TForm1::RequestPreview() {
    if (previewTimer_) previewTimer_->start(kPreviewDelayMs);
}

void TForm1::UpdatePreview() {
    // A hidden window shows nothing, and a batch keeps the converters to itself.
    if (!Preview->isVisible()) return;
    if (batchRunning_) return RequestPreview();
    const int row = ListView1->currentIndex().isValid() ? ListView1->currentIndex().row() : -1;
    Preview->Show(row >= 0 ? ListView1->Path(row) : QString(), CurrentOptions(), ComboBox1->currentText());
}

} // namespace quorvix
