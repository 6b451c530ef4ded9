// The main window: the picture list, the conversion options and the batch run that starts the
// silent converter once per listed picture.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPersistentModelIndex>
#include <QVariantMap>
#include <QWidget>

#include "BatchCommand.h"
#include "ConverterLauncher.h"
#include "DeskDialogs.h"
#include "PictureListView.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;

namespace quorvix {

struct TOptionBinding;  // a remembered option and its control (PMainSettings.cpp)
class TPreviewPane;
class TThumbnails;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Without dialogs or launcher the window uses Qt's dialogs and starts real processes.
    explicit TForm1(std::unique_ptr<IDeskDialogs> dialogs = nullptr,
                    std::unique_ptr<IConverterLauncher> launcher = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, named as the user documentation names them; owned by the window.
    QFrame* Panel2;
    QLabel* Label1;
    TPictureListView* ListView1;
    QPushButton* Button1;
    QPushButton* Button10;  // "Add folder..."
    QCheckBox* CheckBox10;  // "Include subfolders"
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button8;
    QPushButton* Button9;
    QPushButton* Button5;
    QPushButton* Button7;
    QPushButton* Button11;  // "Stop", during a batch
    QPushButton* Button12;  // "Retry failed", after a batch with failures
    QSpinBox* SpinEdit5;  // "Parallel conversions"
    QGroupBox* GroupBox1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QLineEdit* Edit1;
    QPushButton* Button6;
    QCheckBox* CheckBox5;
    QCheckBox* CheckBox7;
    QCheckBox* CheckBox11;  // "Keep folder structure", with an own target directory
    QGroupBox* GroupBox2;
    QRadioButton* RadioButton15;  // "Keep size", the default
    QRadioButton* RadioButton3;
    QSpinBox* SpinEdit1;
    QSpinBox* SpinEdit2;
    QRadioButton* RadioButton4;
    QSpinBox* SpinEdit3;
    QWidget* Panel1;
    QRadioButton* RadioButton5;
    QRadioButton* RadioButton6;
    QCheckBox* CheckBox6;
    QWidget* Panel4;              // "Quality:" of resizing and rotation
    QRadioButton* RadioButton16;  // "fast": whole source pixels
    QRadioButton* RadioButton17;  // "best": Lanczos filter, the default
    QGroupBox* GroupBox3;
    QComboBox* ComboBox1;
    QSpinBox* SpinEdit6;    // "Quality:", 0 for each format's default
    QCheckBox* CheckBox14;  // "Lossless"
    QGroupBox* GroupBox4;
    QCheckBox* CheckBox1;
    QSpinBox* SpinEdit4;
    QGroupBox* GroupBox5;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox3;
    QCheckBox* CheckBox4;
    QCheckBox* CheckBox8;
    QGroupBox* GroupBox6;
    QCheckBox* CheckBox9;
    QFrame* Panel3;
    QPushButton* Button2;
    QGroupBox* GroupBox7;
    std::array<QRadioButton*, 8> BitDepthButtons;  // RadioButton7 ("No changes") to RadioButton14
    QGroupBox* GroupBox8;
    QCheckBox* CheckBox12;  // "Keep metadata"
    QCheckBox* CheckBox13;  // "Turn by orientation"
    QGroupBox* GroupBox9;   // " Presets "
    QComboBox* ComboBox2;   // the saved presets
    QPushButton* Button13;  // "Save..." a preset
    QPushButton* Button14;  // "Delete" the preset shown
    TPreviewPane* Preview;
    QProgressBar* ProgressBar1;

    // Handlers of the buttons.
    void Button1Click();  // add images
    void Button2Click();  // choose the fill colour
    void Button3Click();  // remove the selected row
    void Button4Click();  // remove all rows
    void Button5Click();  // run the batch
    void Button6Click();  // browse for the target directory
    void Button7Click();  // close the window
    void Button8Click();  // save the list
    void Button9Click();  // load a list
    void Button10Click(); // add a folder
    void Button11Click(); // stop the batch
    void Button12Click(); // convert the failed rows of the last batch again
    void Button13Click(); // save the options as a preset
    void Button14Click(); // delete the preset shown
    // The close question; true when the window may close.
    bool FormClose();

    // Adds the files as "Add images..." does: a row per file with its size, type and file size;
    // the first file that cannot be read stops the adding with an error box.
    void AddPictures(const QStringList& paths);
    // Adds files as AddPictures does and the pictures of folders as "Add folder..." does.
    void AddPaths(const QStringList& paths);
    // Adds the pictures of a folder (and of its subfolders when "Include subfolders" is checked).
    // Unreadable pictures keep a row with their path only and are reported together at the end.
    void AddFolder(const QString& folder);

    // Sets the options, the target directory and the geometry of the last session, and saves
    // them when the window closes from then on. Without it the window remembers nothing.
    void LoadSettings();
    void SaveSettings();
    // Sets the conversion options of a saved preset.
    void PickPreset(const QString& name);

    TThumbnails& Thumbnails() { return *thumbnails_; }

    TColor Panel3Color() const { return panel3Color_; }
    void SetPanel3Color(TColor color);
    // The options of the window as the batch reads them for a row.
    TBatchOptions CurrentOptions() const;
    // The dialog filter built from the picture container's registrations.
    QStringList PictureNameFilters() const;

    // The converter started per row; QuorvixHush beside this program unless set.
    const QString& ConverterPath() const { return converterPath_; }
    void SetConverterPath(const QString& path) { converterPath_ = path; }
    bool BatchRunning() const { return batchRunning_; }
    // Lines of the closing message for a batch whose listed inputs failed.
    static QString FailureReport(const QString& headline, const QStringList& inputs);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct TBatchState;

    // The frame (PMain.cpp): the window is built group by group.
    void CreateControls();
    QFrame* CreateBanner();
    QLayout* CreateRunRow();
    void ConnectHandlers();

    // The picture list (PMainList.cpp).
    QLayout* CreateListGroup();
    // Keys of the list (Delete, Ctrl+A, Ctrl+O) and sorting by a click on a column header.
    void ConnectListHandlers();
    // Sorts by the column, except while a batch or an adding reads the rows by their place.
    void SortList(int column);

    // The options (PMainOptions.cpp).
    QGroupBox* CreateTargetDirectoryGroup();
    QGroupBox* CreateSizeGroup();
    QLayout* CreateTypeAndRotationGroups();
    QGroupBox* CreateEffectsGroup();
    QGroupBox* CreateColorGroup();
    QGroupBox* CreateBitDepthGroup();
    QGroupBox* CreateMetadataGroup();
    // Enables the fields that belong to the checked options.
    void UpdateEnabledFields();

    // Settings and presets (PMainSettings.cpp).
    QGroupBox* CreatePresetGroup();
    // The remembered options; withTarget adds the target directory group, the subfolder choice and
    // the parallel conversions to the conversion options a preset holds.
    std::vector<TOptionBinding> OptionBindings(bool withTarget);
    QVariantMap OptionValues(bool withTarget);
    void ApplyOptionValues(const QVariantMap& values);
    // Lists the saved presets, showing current (none when empty or not found).
    void FillPresets(const QString& current = {});

    // The preview (PMainPreview.cpp): made again shortly after the selection or an option changes.
    QWidget* CreatePreview();
    void ConnectPreviewHandlers();
    void RequestPreview();
    void UpdatePreview();

    // The batch run (PMainBatch.cpp).
    // Converts the rows still listed, in their order.
    void RunBatch(const std::vector<QPersistentModelIndex>& rows);
    // Start, Stop and Retry failed as the batch's state allows.
    void UpdateBatchButtons();
    // Asks for and creates the own target directory; empty when the batch must not start.
    std::optional<std::string> OwnTargetDirectory();
    // Starts the converter for one row, or skips the row when the user keeps an existing output.
    void ConvertRow(int row, std::string& targetDirectory, TBatchState& batch);
    // Waits, keeping the window painted, until ready() holds; user input waits in the queue.
    void WaitUntil(TBatchState& batch, const std::function<bool()>& ready);
    void ConversionEnded(TBatchState& batch, const TLaunchResult& result, const QString& input,
                         const std::string& output, const QPersistentModelIndex& row);
    void SelectRows(const std::vector<QPersistentModelIndex>& rows);

    std::unique_ptr<IDeskDialogs> dialogs_;
    std::unique_ptr<IConverterLauncher> launcher_;
    QString converterPath_;
    TColor panel3Color_ = SystemColor(COLOR_BTNFACE);
    bool batchRunning_ = false;
    bool stopRequested_ = false;  // the window closes: no further row starts
    TBatchState* batch_ = nullptr;  // the batch running now
    std::vector<QPersistentModelIndex> failedRows_;  // of the last batch
    bool adding_ = false;
    bool rememberSettings_ = false;
    QTimer* previewTimer_ = nullptr;
    TThumbnails* thumbnails_ = nullptr;
};

} // namespace quorvix
