#pragma once
// Every modal the window opens goes through here, so that tests can answer in advance instead of a user:
// while an answer is queued, the call takes it and shows nothing.
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tramelo/gui/message_icons.hpp"

class QWidget;

namespace tramelo::gui {

class Dialogs {
public:
    // One modal that was asked for while an answer was queued.
    struct Asked {
        // "folder", "file", "text", "question", "critical", "warning", "information", "open" or "show"
        QString kind;
        QString title;
        QString text;  // for a folder dialog, its start folder
        // The names of a box's buttons that were named by what they do, in the order given.
        QStringList buttons = {};
    };
    // Buttons named by what they do ("Mover 44 archivos"), each standing in for a standard button whose
    // role (accept, reject) it keeps.
    using ButtonNames = std::vector<std::pair<QMessageBox::StandardButton, QString>>;

    // Qt's folder dialog; an empty text when the user cancels.
    static QString existing_directory(QWidget* parent, const QString& caption, const QString& dir = {});
    // Qt's dialog for opening one existing file that matches `filter`; an empty text when cancelled. Answered
    // from the same queue as the folder dialog.
    static QString existing_file(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter);
    static QMessageBox::StandardButton question(
        QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton default_button = QMessageBox::NoButton);
    static void critical(QWidget* parent, const QString& title, const QString& text);
    static void warning(QWidget* parent, const QString& title, const QString& text);
    static void information(QWidget* parent, const QString& title, const QString& text);
    // A box of `kind` with the buttons `named`; Esc answers `escape`. The answer is the standard button
    // behind the one pressed.
    static QMessageBox::StandardButton choose(QWidget* parent, MessageKind kind, const QString& title,
                                              const QString& text, const ButtonNames& named,
                                              QMessageBox::StandardButton default_button,
                                              QMessageBox::StandardButton escape);

    // Opens `path` (a folder or a file) with the desktop's own application. While openings are held, it
    // only records an "open" entry with the path as its text.
    static void open_with_desktop(const QString& path);
    // A line of text asked for under `label`, starting as `text`; nothing when the user cancels. Answered
    // from the same queue as the folder dialog (an empty answer there stands for a cancel).
    static std::optional<QString> text_line(QWidget* parent, const QString& title, const QString& label,
                                            const QString& text);
    // Shows `path` selected in its folder, by the desktop's file manager (its FileManager1 service on the
    // session bus); where there is none, opens the folder. While openings are held, it only records a "show"
    // entry with the path as its text.
    static void show_in_folder(const QString& path);
    static void hold_openings(bool held) { openings_held() = held; }

    // Answers for the next folder and file dialogs (an empty text stands for a cancel), first in, first out.
    static void queue_folder(const QString& answer) { folders().push_back(answer); }
    // Answers for the next message boxes, first in, first out; Ok serves to close a critical or
    // information box.
    static void queue_button(QMessageBox::StandardButton answer) { buttons().push_back(answer); }
    // The modals answered from the queues, oldest first.
    static const std::vector<Asked>& asked() { return asked_list(); }
    // Forgets the queued answers and the record.
    static void reset();

private:
    static std::deque<QString>& folders();
    static std::deque<QMessageBox::StandardButton>& buttons();
    static std::vector<Asked>& asked_list();
    static bool& openings_held();
    // Takes the next queued button, recording the modal; false when none is queued.
    static bool take_button(const Asked& asked, QMessageBox::StandardButton& answer);
};

namespace detail {
// The folder dialog existing_directory shows: folders only, starting at `dir`, with sizes and dates in the
// default locale when it is the toolkit's own dialog rather than the desktop's.
std::unique_ptr<QFileDialog> folder_dialog(QWidget* parent, const QString& caption, const QString& dir);
// The message box the calls above show for a `kind` message: the program's own icon in the current theme,
// the standard buttons named in Spanish, `default_button` chosen when given.
std::unique_ptr<QMessageBox> message_box(QWidget* parent, MessageKind kind, const QString& title,
                                         const QString& text, QMessageBox::StandardButtons shown,
                                         QMessageBox::StandardButton default_button);
}  // namespace detail

}  // namespace tramelo::gui
