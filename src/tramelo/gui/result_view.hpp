#pragma once
// The groups of a result as one scrolling list: a model over the shared result summary, a delegate that
// paints the cards, and the view. No widget is made per document, so a result of tens of thousands of
// documents shows as fast as one of ten, and only what is on screen is ever painted.
#include <QAbstractListModel>
#include <QFontMetrics>
#include <QListView>
#include <QStyledItemDelegate>
#include <cstddef>
#include <optional>
#include <vector>

#include "tramelo/core/presentation/summary.hpp"

namespace tramelo::gui {

// One line of the list.
// The list's heading, "PASO 2 · REVISA LOS GRUPOS", stands above it, beside the search.
enum class ResultItem {
    empty,      // the sentence said when there are no groups
    no_match,   // the sentence said when the search matches no document
    card_head,  // a card's fold marker, icon, title, facts and badge
    card_note,  // under an open group's head: why its final version is that one, or that its ends differ
    card_row,   // one document of a card
    card_end,   // the closing edge of a card and the gap before the next
};

// How the group cards follow each other; the loose card and the card of what was passed over always come
// after the groups. The analysis gives the groups largest first, equal sizes in the order of their first
// document in the folder, which is what `most_documents` keeps.
enum class ResultOrder {
    most_documents,  // larger groups first, then as the analysis gave them
    most_alike,      // higher average similarity first (groups without one last), then larger
    by_name,         // by the group's name, as a Spanish reader sorts it ("grupo 2" before "grupo 10")
};

// The words of a search as the list compares them: case and accents left out (ñ stays ñ).
QString search_key(const QString& text);

class ResultModel : public QAbstractListModel {
    Q_OBJECT

public:
    // Roles beyond Qt's own: what an item is, the kind of card it belongs to, and whether a card's head
    // shows its card folded.
    enum Role { ItemRole = Qt::UserRole + 1, CardKindRole, FoldedRole };

    using QAbstractListModel::QAbstractListModel;

    // Shows `summary` (its empty text, group cards, loose card and the card of what the search passed
    // over); replaces whatever was shown. The search and the order stay; every card takes its first fold
    // (the loose card folded, the others open) unless `keep_folds` and the summary has the same cards as
    // the one it replaces: the same result shown again.
    void show(core::ResultSummary summary, bool keep_folds = false);
    void clear();
    bool empty() const { return _items.empty(); }
    const core::ResultSummary* summary() const { return _summary ? &*_summary : nullptr; }

    // Shows only the documents whose name or folder below the analysed one contains `text`, ignoring case
    // and accents, and the cards that hold them, open; an empty `text` shows everything again, each card
    // folded as it was before the search.
    void set_filter(const QString& text);
    bool filtering() const { return !_needle.isEmpty(); }
    void set_order(ResultOrder order);
    ResultOrder order() const { return _order_kind; }

    // The summary's cards, by their place in it: the group cards, then the loose and the skipped card.
    std::size_t card_count() const { return _cards.size(); }
    const core::Card& card_at(std::size_t card) const { return *_cards[card].card; }
    // Whether the card shows its rows (during a search, a fold lasts until the search changes).
    bool is_open(std::size_t card) const;
    void set_open(std::size_t card, bool open);
    void toggle(std::size_t card) { set_open(card, !is_open(card)); }
    // Whether the search leaves the card on show.
    bool card_shown(std::size_t card) const;
    // The line of the card's head, or of one of its rows; -1 while the search hides it or the card is
    // folded.
    int head_line(std::size_t card) const;
    int row_line(std::size_t card, std::size_t row) const;

    // Where a chip's section starts among what the search shows, in the order shown: the first group card,
    // the first clone's row, the loose card or the card of what was passed over.
    struct Place {
        std::size_t card = 0;
        std::optional<std::size_t> row;
    };
    std::optional<Place> section_place(core::ChipSection section) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    // DisplayRole: the line's whole text as the user reads it (screen readers and tests read it too).
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    struct Item {
        ResultItem kind;
        // The card (by its place in the summary) and the document row, or for a note which one (the
        // reason, then the chain's), where they apply.
        std::size_t card = 0;
        std::size_t row = 0;
    };
    const Item& item(int index) const { return _items[static_cast<std::size_t>(index)]; }
    const core::Card& card(const Item& item) const;
    // A card's notes, in the order shown: the reason for its final version, then the chain's note. Read in
    // place, as the list asks for them at every layout and paint.
    static std::size_t note_count(const core::Card& card);
    static const std::string& note_at(const core::Card& card, std::size_t note);

private:
    struct CardState {
        const core::Card* card = nullptr;
        // What the search compares for each row: its folder and name, by search_key; made at the first
        // search.
        std::vector<QString> keys;
        // The rows the search matches, in order.
        std::vector<std::size_t> matches;
        // Folded as the user left it, and while the current search lasts.
        bool folded = false;
        bool folded_in_search = false;
    };

    // Rows of `card` the search leaves on show.
    std::size_t _shown_rows(std::size_t card) const;
    std::size_t _shown_row(std::size_t card, std::size_t nth) const;
    // The lines an open card shows below its head: its notes, then the rows the search leaves.
    std::vector<Item> _open_lines(std::size_t card) const;
    void _match();
    void _sort();
    void _rebuild();

    std::optional<core::ResultSummary> _summary;
    std::vector<CardState> _cards;
    // The cards in the order shown.
    std::vector<std::size_t> _order;
    ResultOrder _order_kind = ResultOrder::most_documents;
    QString _needle;
    std::vector<Item> _items;
};

// Paints each line of the list as part of its card, in the live palette's colours; every kind of line has
// a fixed height, so the view never measures text to lay the list out.
namespace detail {
// The whole words of `text` that fit in `width` with an ellipsis after them: a word cut through reads as
// another word ("doc…nto").
QString elided_by_words(const QString& text, const QFontMetrics& metrics, int width);
}  // namespace detail

class ResultDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static int height_of(ResultItem kind);
    // Where a group card's head line `line` shows its «¿Qué cambió?» link; null where it shows none (a card
    // that is no group of two or more, or a line too narrow to keep its title beside it).
    static QRect compare_button(const QRect& line, const core::Card& card, const QFont& font);
};

// What a line of a group card asks of the groups before organising.
enum class RowAction {
    take_out,          // the document leaves its group, organised with those without one
    leave_out,         // the document stays where it is
    put_back,          // either undone
    leave_group_out,   // the whole group stays where it is
    include_group,     // undone
    rename_group,      // its folder gets another name
    apart_from,        // the document is no version of another member (`other`)
    apart_from_group,  // nor of any other member
};

// The list: a click on a card's head folds or unfolds the card, as Space or Enter do on the head the
// keyboard is on; Left folds it and Right unfolds it. A note is read whole by a click, Space or Enter. The
// head's «¿Qué cambió?», Ctrl+D on any line of a group, or its context menu ask for the group's comparison.
// A document's row opens by a double click or Enter, and its context menu also shows it in its folder.
class ResultView : public QListView {
    Q_OBJECT

public:
    explicit ResultView(QWidget* parent = nullptr);
    ResultModel* result_model() const { return _model; }
    // Puts `line` at the top of the list, as far as the list scrolls, and the keyboard on it.
    void go_to(int line);
    // Lays out every line now, so that a place far down the list can be gone to or kept.
    void lay_out_whole();

signals:
    // The comparison of a group (by its card's place in the summary): from a document's row, that document
    // against the version before it; from elsewhere in the card (`row` -1), its first two versions.
    void compare_requested(int card, int row);
    // A document's row asks for the document opened by the desktop's application (a double click, Enter, or
    // the context menu), or shown in its folder (the context menu).
    void open_requested(const QString& path);
    void show_requested(const QString& path);
    // A decision about a group card (by its place in the summary) or one of its rows (-1 for the card),
    // from the context menu or its keys: Supr takes a document out of its group or puts it back, and leaves
    // a group out or includes it again; F2 renames a group's folder. `other` is the row of the document it
    // is kept apart from, -1 otherwise.
    void action_requested(tramelo::gui::RowAction action, int card, int row, int other);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Asks for the comparison of the group the line `index` belongs to; false for a line of no group of two.
    bool _request_comparison(const QModelIndex& index);
    // Shows a note's whole text beside its line, where a pointer's tooltip would.
    void _show_note(const QModelIndex& index);
    // The document of a row line, as a path the desktop can take; empty for any other line.
    QString _document_at(const QModelIndex& index) const;

    ResultModel* _model;
    QPoint _pressed_at;
};

}  // namespace tramelo::gui
