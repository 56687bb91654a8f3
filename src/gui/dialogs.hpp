// The dialogs and message boxes the windows open, as replaceable functions.
// A window calls its members of these types, which default to Qt's dialogs;
// tests put recorders in their place and so drive a run without a person.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace polychoric::gui {

struct FileDialogRequest {
    QString title;        // empty: the platform's own ("Open", "Save As")
    QStringList filters;  // "Text File (*.txt)", ...; the first is selected
    QString fileName;     // shown in the name box when the dialog opens
    bool save = false;    // a save dialog (asks before replacing a file)
    QString folder;       // where the dialog opens; empty: the platform's choice
};

struct FileDialogAnswer {
    QString path;    // empty when the user cancelled
    QString filter;  // the filter selected when the user accepted
};

using FileDialog = std::function<FileDialogAnswer(QWidget* parent, const FileDialogRequest&)>;

enum class MessageKind { Information, Warning, Error };
using MessageBox = std::function<void(QWidget* parent, MessageKind, const QString& text)>;

// A yes-or-no question; true for yes. While it is open, the dialog puts in
// handle.close a way to end it as if answered no: the asker calls it when
// the question no longer holds (the run it asks about has finished).
struct QuestionHandle {
    std::function<void()> close;
};
using Confirm = std::function<bool(QWidget* parent, const QString& text, QuestionHandle& handle)>;

FileDialogAnswer qt_file_dialog(QWidget* parent, const FileDialogRequest& request);
void qt_message_box(QWidget* parent, MessageKind kind, const QString& text);
bool qt_confirm(QWidget* parent, const QString& text, QuestionHandle& handle);

// The name with "." and suffix added when it has no extension, as a Windows
// save dialog adds the selected filter's extension.
QString with_default_suffix(const QString& path, const QString& suffix);

}  // namespace polychoric::gui
