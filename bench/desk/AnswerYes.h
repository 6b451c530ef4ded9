// The window's dialogs for the desk benchmarks: every question answered Yes, nothing chosen, the
// last message and error kept.
#pragma once

#include "frontend/DeskDialogs.h"

namespace quorvix::bench {

class TAnswerYes final : public IDeskDialogs {
public:
    QString Message;
    QString Error;
    QStringList OpenPictures(const QStringList&) override { return {}; }
    std::optional<QString> SaveListName() override { return std::nullopt; }
    std::optional<QString> OpenListName() override { return std::nullopt; }
    std::optional<TColor> ChooseColor() override { return std::nullopt; }
    std::optional<QString> SelectDirectory(const QString&) override { return std::nullopt; }
    std::optional<QString> AskText(const QString&, const QString&) override { return std::nullopt; }
    bool Confirm(const QString&) override { return true; }
    void ShowMessage(const QString& text) override { Message = text; }
    void ShowError(const QString& text) override { Error = text; }
};

} // namespace quorvix::bench
