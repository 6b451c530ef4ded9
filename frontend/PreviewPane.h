// The preview: the selected picture and, beside it, what the converter makes of it with the
// current options, each with its size in pixels and bytes under it. The result is made by the
// converter into a temporary folder; nothing runs on the window's thread but the bookkeeping.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QGroupBox>
#include <QTemporaryDir>
#include <QThreadPool>

#include "BatchCommand.h"
#include "ConverterLauncher.h"

class QLabel;

namespace quorvix {

class TPreviewPane final : public QGroupBox {
    Q_OBJECT
public:
    // converterPath is asked at each start, so that the window may change its converter.
    TPreviewPane(IConverterLauncher& launcher, std::function<QString()> converterPath, QWidget* parent);
    ~TPreviewPane() override;

    // Shows input converted with options to extension; an empty input clears the pane. While a
    // preview is being made, only the newest request waits for it.
    void Show(const QString& input, const TBatchOptions& options, const QString& extension);
    bool Busy() const { return busy_; }

    QLabel* Image1;    // the picture
    QLabel* Caption1;
    QLabel* Image2;    // the result
    QLabel* Caption2;

signals:
    // The preview of a request is complete (both sides shown, or the error text).
    void Shown();

private:
    struct TRequest {
        QString Input;
        TBatchOptions Options;
        QString Extension;
    };
    void Start(const TRequest& request);
    // Shows a picture file in image and its size in caption; a type Qt does not read is shown
    // through a PNG view the converter makes (viewName, in the temporary folder).
    void ShowFile(const QString& file, QLabel* image, QLabel* caption, const QString& viewName);
    void ShowConvertedView(const QString& file, QLabel* image, const QString& viewName);
    void ShowImage(QLabel* image, const QImage& picture);
    void ResultWritten(const TLaunchResult& result, const QString& output);
    // One part of the request is done; the request is complete when none is left.
    void PartDone();

    IConverterLauncher& launcher_;
    std::function<QString()> converterPath_;
    QTemporaryDir folder_;
    QThreadPool readers_;
    bool busy_ = false;
    int partsLeft_ = 0;
    std::optional<TRequest> waiting_;
};

} // namespace quorvix
