// The questions and dialogs of the window behind one interface, so that tests can answer them.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "platform/Types.h"

class QWidget;

namespace quorvix {

class IDeskDialogs {
public:
    virtual ~IDeskDialogs() = default;
    // Picture files to add, in the dialog's order; empty when cancelled.
    virtual QStringList OpenPictures(const QStringList& nameFilters) = 0;
    virtual std::optional<QString> SaveListName() = 0;
    virtual std::optional<QString> OpenListName() = 0;
    virtual std::optional<TColor> ChooseColor() = 0;
    virtual std::optional<QString> SelectDirectory(const QString& caption) = 0;
    // A line of text, such as a preset's name; empty when cancelled.
    virtual std::optional<QString> AskText(const QString& caption, const QString& label) = 0;
    // A Yes/No question; true for Yes.
    virtual bool Confirm(const QString& text) = 0;
    virtual void ShowMessage(const QString& text) = 0;
    virtual void ShowError(const QString& text) = 0;
};

// The Qt dialogs and message boxes, owned by the window they belong to.
class TQtDeskDialogs final : public IDeskDialogs {
public:
    explicit TQtDeskDialogs(QWidget* owner) : owner_(owner) {}
    QStringList OpenPictures(const QStringList& nameFilters) override;
    std::optional<QString> SaveListName() override;
    std::optional<QString> OpenListName() override;
    std::optional<TColor> ChooseColor() override;
    std::optional<QString> SelectDirectory(const QString& caption) override;
    std::optional<QString> AskText(const QString& caption, const QString& label) override;
    bool Confirm(const QString& text) override;
    void ShowMessage(const QString& text) override;
    void ShowError(const QString& text) override;

private:
    QWidget* owner_;
};

} // namespace quorvix
