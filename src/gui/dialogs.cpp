#include "gui/dialogs.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace polychoric::gui {

FileDialogAnswer qt_file_dialog(QWidget* parent, const FileDialogRequest& request)
{
    QFileDialog dialog(parent);
    if (!request.title.isEmpty()) {
        dialog.setWindowTitle(request.title);
    }
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(request.filters);
    if (!request.folder.isEmpty()) {
        dialog.setDirectory(request.folder);
    }
    dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return {dialog.selectedFiles().front(), dialog.selectedNameFilter()};
}

void qt_message_box(QWidget* parent, MessageKind kind, const QString& text)
{
    const QMessageBox::Icon icon = kind == MessageKind::Error     ? QMessageBox::Critical
                                   : kind == MessageKind::Warning ? QMessageBox::Warning
                                                                  : QMessageBox::NoIcon;
    // No caption, as the run's messages have none; the icon tells a failure
    // from a notice.
    QMessageBox box(icon, QString(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool qt_confirm(QWidget* parent, const QString& text, QuestionHandle& handle)
{
    QMessageBox box(QMessageBox::Question, QString(), text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    handle.close = [&box]() { box.done(QMessageBox::No); };
    const bool yes = box.exec() == QMessageBox::Yes;
    handle.close = nullptr;
    return yes;
}

QString with_default_suffix(const QString& path, const QString& suffix)
{
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) {
        return path;
    }
    return path.endsWith('.') ? path + suffix : path + "." + suffix;
}

}  // namespace polychoric::gui
