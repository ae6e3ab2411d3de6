#include "tramelo/gui/dialogs.hpp"

#include <QFileDialog>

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

QMessageBox::StandardButton Dialogs::question(QWidget* parent, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons_shown,
                                              QMessageBox::StandardButton default_button) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (take_button({QStringLiteral("question"), title, text}, answer)) {
        return answer;
    }
    return QMessageBox::question(parent, title, text, buttons_shown, default_button);
}

void Dialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (take_button({QStringLiteral("critical"), title, text}, answer)) {
        return;
    }
    QMessageBox::critical(parent, title, text);
}

void Dialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (take_button({QStringLiteral("information"), title, text}, answer)) {
        return;
    }
    QMessageBox::information(parent, title, text);
}

}  // namespace tramelo::gui
