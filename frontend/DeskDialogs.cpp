/*
 * Implements the window's questions with Qt's file, colour and input dialogs and message boxes,
 * each parented to the owner widget. Methods returning an optional pass the answer through Chosen,
 * so a cancelled dialog, which Qt reports as an empty string, and an empty answer both become
 * nullopt.
 */
#include "DeskDialogs.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace quorvix {

namespace {
// A filter in Qt's "description (patterns)" form, shared by saving and loading a list.
const QString kListFilter = QStringLiteral("*.txt (*.txt)");

std::optional<QString> Chosen(const QString& name) {
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}
} // namespace

QStringList TQtDeskDialogs::OpenPictures(const QStringList& nameFilters) {
    // Qt separates filters with ";;", so each entry of nameFilters becomes one choice in the
    // dialog's filter box.
    return QFileDialog::getOpenFileNames(owner_, QStringLiteral("Open"), QString(), nameFilters.join(";;"));
}

std::optional<QString> TQtDeskDialogs::SaveListName() {
    // The name is used as typed: no extension is added.
    QFileDialog dialog(owner_, QStringLiteral("Save As"), QString(), kListFilter);
    // A dialog object is used instead of getSaveFileName so that the accept mode and the file mode
    // can be set; AnyFile allows a name that does not exist yet.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Cancel, or an accepted dialog with no selection, yields nullopt.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return Chosen(dialog.selectedFiles().first());
}

std::optional<QString> TQtDeskDialogs::OpenListName() {
    return Chosen(QFileDialog::getOpenFileName(owner_, QStringLiteral("Open"), QString(), kListFilter));
}

std::optional<TColor> TQtDeskDialogs::ChooseColor() {
    // A cancelled colour dialog returns an invalid colour, which becomes nullopt.
    const QColor color = QColorDialog::getColor(Qt::black, owner_);
    if (!color.isValid()) return std::nullopt;
    return RGB(static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
               static_cast<std::uint8_t>(color.blue()));
}

std::optional<QString> TQtDeskDialogs::SelectDirectory(const QString& caption) {
    return Chosen(QFileDialog::getExistingDirectory(owner_, caption, QString(), QFileDialog::ShowDirsOnly));
}

std::optional<QString> TQtDeskDialogs::AskText(const QString& caption, const QString& label) {
    bool accepted = false;
    const QString text = QInputDialog::getText(owner_, caption, label, QLineEdit::Normal, QString(), &accepted);
    // A dialog accepted with an empty line still yields nullopt, the same as Cancel.
    return accepted ? Chosen(text) : std::nullopt;
}

bool TQtDeskDialogs::Confirm(const QString& text) {
    // Closing the box without choosing Yes counts as No.
    return QMessageBox::question(owner_, QStringLiteral("Confirm"), text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void TQtDeskDialogs::ShowMessage(const QString& text) {
    QMessageBox::information(owner_, QCoreApplication::applicationName(), text);
}

void TQtDeskDialogs::ShowError(const QString& text) {
    QMessageBox::critical(owner_, QCoreApplication::applicationName(), text);
}

} // namespace quorvix
