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
enum class ResultItem {
    step,       // "PASO 2 · REVISA LOS GRUPOS"
    empty,      // the sentence said when there are no groups
    card_head,  // a card's icon, title, facts and badge
    card_row,   // one document of a card
    card_end,   // the closing edge of a card and the gap before the next
};

class ResultModel : public QAbstractListModel {
    Q_OBJECT

public:
    // Roles beyond Qt's own: what an item is, and the kind of card it belongs to.
    enum Role { ItemRole = Qt::UserRole + 1, CardKindRole };

    using QAbstractListModel::QAbstractListModel;

    // Shows `summary` (its empty text, group cards, loose card and the card of what the search passed
    // over); replaces whatever was shown.
    void show(core::ResultSummary summary);
    void clear();
    bool empty() const { return _items.empty(); }
    const core::ResultSummary* summary() const { return _summary ? &*_summary : nullptr; }

    int rowCount(const QModelIndex& parent = {}) const override;
    // DisplayRole: the line's whole text as the user reads it (screen readers and tests read it too).
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    struct Item {
        ResultItem kind;
        // The card (in the order shown) and the document row, where they apply.
        std::size_t card = 0;
        std::size_t row = 0;
    };
    const Item& item(int index) const { return _items[static_cast<std::size_t>(index)]; }
    const core::Card& card(const Item& item) const;

private:
    std::optional<core::ResultSummary> _summary;
    // The summary's cards in the order shown: the group cards, then the loose and the skipped card.
    std::vector<const core::Card*> _cards;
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
};

class ResultView : public QListView {
    Q_OBJECT

public:
    explicit ResultView(QWidget* parent = nullptr);
    ResultModel* result_model() const { return _model; }

private:
    ResultModel* _model;
};

}  // namespace tramelo::gui
