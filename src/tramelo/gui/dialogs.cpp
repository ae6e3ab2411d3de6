#include "tramelo/gui/dialogs.hpp"

#include <QAbstractButton>
#include <QFileDialog>
#include <utility>

namespace tramelo::gui {

std::deque<QString>& Dialogs::folders() {
    static std::deque<QString> queue;
    return queue;
}

std::deque<QMessageBox::StandardButton>& Dialogs::buttons() {
    static std::deque<QMessageBox::StandardButton> queue;
    return queue;
}

std::vector<Dialogs::Asked>& Dialogs::asked_list() {
    static std::vector<Asked> list;
    return list;
}

void Dialogs::reset() {
    folders().clear();
    buttons().clear();
    asked_list().clear();
}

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
        asked_list().push_back({QStringLiteral("folder"), caption, dir});
        return answer;
    }
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

namespace {

// The interface is Spanish whether or not the toolkit's own translations are installed, so the standard
// buttons are named here.
QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons shown,
                                     QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, title, text, shown, parent);
    const std::pair<QMessageBox::StandardButton, const char*> names[] = {
        {QMessageBox::Yes, "Sí"}, {QMessageBox::No, "No"}, {QMessageBox::Ok, "Aceptar"}};
    for (const auto& [which, name] : names) {
        if (QAbstractButton* b = box.button(which)) {
            b->setText(QString::fromUtf8(name));
        }
    }
    if (default_button != QMessageBox::NoButton) {
        box.setDefaultButton(default_button);
    }
    const int result = box.exec();
    return static_cast<QMessageBox::StandardButton>(result);
}

}  // namespace

QMessageBox::StandardButton Dialogs::question(QWidget* parent, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons_shown,
                                              QMessageBox::StandardButton default_button) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (take_button({QStringLiteral("question"), title, text}, answer)) {
        return answer;
    }
    return show_box(parent, QMessageBox::Question, title, text, buttons_shown, default_button);
}

void Dialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (take_button({QStringLiteral("critical"), title, text}, answer)) {
        return;
    }
    show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void Dialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (take_button({QStringLiteral("warning"), title, text}, answer)) {
        return;
    }
    show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void Dialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (take_button({QStringLiteral("information"), title, text}, answer)) {
        return;
    }
    show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

}  // namespace tramelo::gui
