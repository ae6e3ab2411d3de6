#pragma once
// «¿Qué cambió?»: the window that shows what changed between two members of a group, by default one version
// against the one before it. Any two can be chosen; the comparison runs in the background, a new choice
// stops the one under way, and the changes are gone through by button or key.
#include <QDialog>
#include <QString>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <vector>

#include "tramelo/gui/comparison_page.hpp"
#include "tramelo/gui/handles.hpp"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QTextDocument;
class QThread;

namespace tramelo::gui {

class CompareWorker;

class ComparisonView : public QDialog {
    Q_OBJECT

public:
    struct Member {
        QString label;  // "v2 · contrato.docx"
        std::filesystem::path path;
    };

    // Compares `members[before]` with `members[after]` at once.
    ComparisonView(const QString& group, std::vector<Member> members, std::size_t before, std::size_t after,
                   QWidget* parent = nullptr);
    ~ComparisonView() override;

    void compare(std::size_t before, std::size_t after);
    // Each member against the one before it, one pair further or back.
    void next_pair();
    void previous_pair();
    void next_change();
    void previous_change();

    bool busy() const { return _running != nullptr; }
    // The change the keyboard is on, from 0; -1 before the first.
    int current_change() const { return _change; }
    int change_count() const { return _page ? static_cast<int>(_page->changes.size()) : 0; }

signals:
    // A comparison was shown, or its failure said.
    void settled();

private:
    struct Running;

    void _start();
    void _on_page(const ComparisonPagePtr& page);
    void _on_failed(const QString& message);
    void _finish(Running* running);
    void _go_to_change(int change);
    void _show_document(QTextDocument* document);
    void _update_buttons();

    std::vector<Member> _members;
    QComboBox* _before = nullptr;
    QComboBox* _after = nullptr;
    QPushButton* _previous_pair = nullptr;
    QPushButton* _next_pair = nullptr;
    QLabel* _summary = nullptr;
    QProgressBar* _progress = nullptr;
    QTextBrowser* _text = nullptr;
    QPushButton* _previous_change = nullptr;
    QPushButton* _next_change = nullptr;
    QLabel* _position = nullptr;

    // The comparison under way, and those stopped but not yet ended. The page shown keeps what was compared
    // and where its changes are; its text has gone to the view.
    Running* _running = nullptr;
    std::vector<std::unique_ptr<Running>> _threads;
    ComparisonPagePtr _page;
    int _change = -1;
};

}  // namespace tramelo::gui
