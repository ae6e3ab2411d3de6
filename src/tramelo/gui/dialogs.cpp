/*
 * Routes every modal through static queues so that tests can answer ahead of time. Each dialog
 * first checks its queue: folder, file and text answers share one deque of strings, and
 * message-box answers share one deque of buttons. When an answer is waiting, the dialog pops it,
 * appends an Asked record and returns without showing anything. Only when its queue is empty does
 * the real Qt dialog run, built through the detail helpers with Spanish button texts and the
 * program's own icon. The queues, the record and the hold flag are function-local statics shared
 * by every caller until reset clears them.
 */
#include "tramelo/gui/dialogs.hpp"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QInputDialog>
#include <QUrl>
#include <QFileDialog>
#include <QIcon>
#include <utility>

#include "tramelo/gui/spanish.hpp"
#include "tramelo/gui/style.hpp"

namespace tramelo::gui {

// Function-local static, built on the first call, then the one queue that folder, file and text
// dialogs all draw from.
std::deque<QString>& Dialogs::folders() {
    static std::deque<QString> queue;
    return queue;
}

// The queue that question, critical, warning, information and choose all draw from, in call order.
std::deque<QMessageBox::StandardButton>& Dialogs::buttons() {
    static std::deque<QMessageBox::StandardButton> queue;
    return queue;
}

// Grows by one entry for each modal answered from a queue and each held opening; only reset
// empties it.
std::vector<Dialogs::Asked>& Dialogs::asked_list() {
    static std::vector<Asked> list;
    return list;
}

void Dialogs::reset() {
    folders().clear();
    buttons().clear();
    asked_list().clear();
    // Also releases held openings, so after a reset real dialogs are shown and real applications
    // launched again.
    openings_held() = false;
}

bool& Dialogs::openings_held() {
    static bool held = false;
    return held;
}

void Dialogs::open_with_desktop(const QString& path) {
    if (openings_held()) {
        // The title stays empty; the path travels in the text field.
        asked_list().push_back({QStringLiteral("open"), {}, path});
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

std::optional<QString> Dialogs::text_line(QWidget* parent, const QString& title, const QString& label,
                                          const QString& text) {
    // Shares the folder queue, so an answer queued for a folder dialog is taken by whichever of
    // the three string dialogs runs first.
    if (!folders().empty()) {
        QString answer = folders().front();
        folders().pop_front();
        asked_list().push_back({QStringLiteral("text"), title, text});
        // The entry is recorded before the empty check, so a queued cancel still shows up in
        // asked(); for example, queue_folder("") makes this call return nullopt.
        return answer.isEmpty() ? std::nullopt : std::optional<QString>(answer);
    }
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextValue(text);
    dialog.setOkButtonText(QStringLiteral("Aceptar"));
    dialog.setCancelButtonText(QStringLiteral("Cancelar"));
    // Any close other than Aceptar, Esc included, counts as a cancel.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.textValue();
}

void Dialogs::show_in_folder(const QString& path) {
    if (openings_held()) {
        asked_list().push_back({QStringLiteral("show"), {}, path});
        return;
    }
    // Computed before the asynchronous call so that the lambda can carry its own copy for the
    // fallback.
    const QString folder = QFileInfo(path).absolutePath();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The item goes as a fully encoded file URL in a one-element list; the empty string fills the
    // call's second argument.
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Asked without waiting: a desktop without a file manager on the bus answers with an error, and the
    // folder is opened instead.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000));
    // The watcher is also the context object, so the connection ends with it; the call above gives
    // up after 3000 ms, which also lands here as an error.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        if (watcher->isError()) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        }
        // Deferred deletion, because the watcher is still emitting finished while this runs.
        watcher->deleteLater();
    });
}

// Only a successful take records the modal; with an empty queue, neither answer nor the record is
// touched.
bool Dialogs::take_button(const Asked& asked, QMessageBox::StandardButton& answer) {
    if (buttons().empty()) {
        return false;
    }
    answer = buttons().front();
    buttons().pop_front();
    asked_list().push_back(asked);
    return true;
}

QString Dialogs::existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
    if (!folders().empty()) {
        QString answer = folders().front();
        folders().pop_front();
        // The start folder is recorded in the text field.
        asked_list().push_back({QStringLiteral("folder"), caption, dir});
        return answer;
    }
    const std::unique_ptr<QFileDialog> dialog = detail::folder_dialog(parent, caption, dir);
    // value(0) yields an empty string when nothing was selected, the same as a cancel.
    return dialog->exec() == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
}

QString Dialogs::existing_file(QWidget* parent, const QString& caption, const QString& dir,
                               const QString& filter) {
    if (!folders().empty()) {
        QString answer = folders().front();
        folders().pop_front();
        asked_list().push_back({QStringLiteral("file"), caption, dir});
        return answer;
    }
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Parented to the dialog on the stack, so it goes when the dialog does.
    dialog.setProxyModel(new DefaultLocaleFileDetails(&dialog));
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

namespace detail {

std::unique_ptr<QFileDialog> folder_dialog(QWidget* parent, const QString& caption, const QString& dir) {
    auto dialog = std::make_unique<QFileDialog>(parent, caption, dir);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // The dialog owns its proxy.
    dialog->setProxyModel(new DefaultLocaleFileDetails(dialog.get()));
    return dialog;
}

// The interface is Spanish whether or not the toolkit's own translations are installed, so the standard
// buttons are named here.
std::unique_ptr<QMessageBox> message_box(QWidget* parent, MessageKind kind, const QString& title,
                                         const QString& text, QMessageBox::StandardButtons shown,
                                         QMessageBox::StandardButton default_button) {
    // Built without an icon; the pixmap set next replaces it, drawn for the box's device pixel
    // ratio.
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, title, text, shown, parent);
    box->setIconPixmap(message_icon(kind, COLORS, box->devicePixelRatio()));
    const std::pair<QMessageBox::StandardButton, const char*> names[] = {
        {QMessageBox::Yes, "Sí"}, {QMessageBox::No, "No"}, {QMessageBox::Ok, "Aceptar"}};
    for (const auto& [which, name] : names) {
        // button() gives null for a standard button not in shown, so only buttons on display are
        // renamed.
        if (QAbstractButton* b = box->button(which)) {
            b->setText(QString::fromUtf8(name));
            // The toolkit's stock button pictures would clash with the program's own icon.
            b->setIcon(QIcon());
        }
    }
    // NoButton leaves the default to Qt's own choice.
    if (default_button != QMessageBox::NoButton) {
        box->setDefaultButton(default_button);
    }
    return box;
}

}  // namespace detail

namespace {

QMessageBox::StandardButton show_box(QWidget* parent, MessageKind kind, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons shown,
                                     QMessageBox::StandardButton default_button) {
    const std::unique_ptr<QMessageBox> box =
        detail::message_box(parent, kind, title, text, shown, default_button);
    // exec returns the standard button that was pressed, cast back into the answer.
    return static_cast<QMessageBox::StandardButton>(box->exec());
}

}  // namespace

QMessageBox::StandardButton Dialogs::question(QWidget* parent, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons_shown,
                                              QMessageBox::StandardButton default_button) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    // With a button queued the box is never built, and the queued button need not be one of
    // buttons_shown.
    if (take_button({QStringLiteral("question"), title, text}, answer)) {
        return answer;
    }
    return show_box(parent, MessageKind::question, title, text, buttons_shown, default_button);
}

void Dialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    // Any queued button stands for closing the box; its value is not used.
    if (take_button({QStringLiteral("critical"), title, text}, answer)) {
        return;
    }
    show_box(parent, MessageKind::critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void Dialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (take_button({QStringLiteral("warning"), title, text}, answer)) {
        return;
    }
    show_box(parent, MessageKind::warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void Dialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (take_button({QStringLiteral("information"), title, text}, answer)) {
        return;
    }
    show_box(parent, MessageKind::information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

namespace {

QString kind_name(MessageKind kind) {
    switch (kind) {
        case MessageKind::question:
            return QStringLiteral("question");
        case MessageKind::information:
            return QStringLiteral("information");
        case MessageKind::warning:
            return QStringLiteral("warning");
        case MessageKind::critical:
            return QStringLiteral("critical");
    }
    // Reached only for a value outside the four enumerators, giving an empty kind.
    return {};
}

}  // namespace

QMessageBox::StandardButton Dialogs::choose(QWidget* parent, MessageKind kind, const QString& title,
                                            const QString& text, const ButtonNames& named,
                                            QMessageBox::StandardButton default_button,
                                            QMessageBox::StandardButton escape) {
    QMessageBox::StandardButtons shown;
    QStringList names;
    // Each pair adds its button to the shown set and its name to the record, keeping the given
    // order.
    for (const auto& [which, name] : named) {
        shown |= which;
        names << name;
    }
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (take_button({kind_name(kind), title, text, names}, answer)) {
        return answer;
    }
    // message_box first names Yes, No and Ok in Spanish; the loop below overrides those with the
    // caller's names.
    const std::unique_ptr<QMessageBox> box = detail::message_box(parent, kind, title, text, shown, default_button);
    for (const auto& [which, name] : named) {
        if (QAbstractButton* b = box->button(which)) {
            b->setText(name);
            b->setIcon(QIcon());
        }
    }
    // Esc answers with this button instead of Qt's own pick.
    box->setEscapeButton(escape);
    return static_cast<QMessageBox::StandardButton>(box->exec());
}

}  // namespace tramelo::gui
