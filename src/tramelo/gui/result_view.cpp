#include "tramelo/gui/result_view.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <filesystem>
#include <utility>

#include "tramelo/gui/qt_paths.hpp"
#include "tramelo/gui/style.hpp"

namespace tramelo::gui {

namespace {

const QString SEPARATOR = QStringLiteral("  ·  ");
const QString STEP_TEXT = QStringLiteral("PASO 2 · REVISA LOS GRUPOS");

// Heights of the lines, and the card's inner margins and corner.
constexpr int STEP_HEIGHT = 30;
constexpr int EMPTY_HEIGHT = 64;
constexpr int HEAD_HEIGHT = 46;
constexpr int ROW_HEIGHT = 25;
constexpr int END_HEIGHT = 12;
constexpr int CARD_GAP = 10;
constexpr int CARD_PADDING = 16;
constexpr int ROW_INDENT = 14;
constexpr int RADIUS = 12;
// The list keeps clear of the scroll bar on its right.
constexpr int RIGHT_MARGIN = 8;

QString text_of(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// A name the summary carries as the platform's bytes, also when they are not valid UTF-8.
QString name_of(const std::string& name) {
    return to_qstring(std::filesystem::path(name));
}

QString row_text(const core::DocumentRow& row) {
    QString text = text_of(row.icon) + u' ' + name_of(row.name);
    if (row.mark != core::RowMark::none) {
        text += SEPARATOR + text_of(row.mark_text);
        if (row.mark == core::RowMark::clone) {
            text += u' ' + QString::fromUtf8(core::IDENTICAL_TO) + u' ' + name_of(row.original);
        }
    }
    if (!row.saved.empty()) {
        text += SEPARATOR + text_of(row.saved);
    }
    return text;
}

QString head_text(const core::Card& card) {
    QStringList parts{text_of(card.icon) + u' ' + text_of(card.title)};
    for (const std::string& fact : card.facts) {
        parts << text_of(fact);
    }
    if (!card.badge.empty()) {
        parts << text_of(card.badge);
    }
    return parts.join(SEPARATOR);
}

// A piece of a line: its text, colour and weight, and whether it may be shortened to fit: a file name in
// its middle, a sentence (a reason) after its last whole word.
struct Run {
    QString text;
    QColor color;
    bool bold = false;
    bool elidable = false;
    bool by_words = false;
};


// Draws the runs left to right from `x`, shortening the elidable ones (file names) in the middle when the
// line is wider than `right`, so the marks and dates after a long name stay visible.
void draw_runs(QPainter* painter, const QFont& base, std::vector<Run> runs, int x, int right,
               const QRect& line) {
    QFont bold = base;
    bold.setBold(true);
    auto width_of = [&](const Run& run) {
        return QFontMetrics(run.bold ? bold : base).horizontalAdvance(run.text);
    };
    int total = 0;
    int elidable_width = 0;
    for (const Run& run : runs) {
        total += width_of(run);
        elidable_width += run.elidable ? width_of(run) : 0;
    }
    const int room = right - x;
    if (total > room && elidable_width > 0) {
        const int fixed = total - elidable_width;
        const int share = std::max(24, room - fixed);
        for (Run& run : runs) {
            if (run.elidable) {
                const int own = width_of(run);
                const int allowed = std::max(12, share * own / elidable_width);
                const QFontMetrics metrics(run.bold ? bold : base);
                run.text = run.by_words ? detail::elided_by_words(run.text, metrics, allowed)
                                        : metrics.elidedText(run.text, Qt::ElideMiddle, allowed);
            }
        }
    }
    for (const Run& run : runs) {
        if (x >= right) {
            break;
        }
        painter->setFont(run.bold ? bold : base);
        painter->setPen(run.color);
        const QRect box(x, line.top(), right - x, line.height());
        const QFontMetrics metrics(painter->font());
        const QString shown = run.by_words ? detail::elided_by_words(run.text, metrics, box.width())
                                           : metrics.elidedText(run.text, Qt::ElideRight, box.width());
        painter->drawText(box, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
        x += QFontMetrics(painter->font()).horizontalAdvance(shown);
    }
}

// The part of a card's rounded outline that falls on one line: the top corners on its head, straight
// sides on its rows, the bottom corners on its end. Drawn clipped to the line, so the pieces meet.
void draw_card_piece(QPainter* painter, const QRect& line, ResultItem kind, core::CardKind card) {
    constexpr int FAR = 100000;
    QRectF outline(line.left() + 0.5, line.top(), line.width() - RIGHT_MARGIN - 1.0, line.height());
    switch (kind) {
        case ResultItem::card_head:
            outline.setBottom(line.top() + FAR);
            outline.setTop(line.top() + 0.5);
            break;
        case ResultItem::card_end:
            outline.setTop(line.top() - FAR);
            outline.setBottom(line.bottom() - CARD_GAP + 0.5);
            break;
        default:
            outline.setTop(line.top() - FAR);
            outline.setBottom(line.bottom() + FAR);
    }
    QPainterPath path;
    path.addRoundedRect(outline, RADIUS, RADIUS);
    // What is outside the groups has a dashed edge on the other surface.
    const bool outside_groups = card != core::CardKind::group;
    QPen pen(COLORS.q("border"));
    pen.setWidthF(1.0);
    pen.setStyle(outside_groups ? Qt::DashLine : Qt::SolidLine);
    painter->save();
    painter->setClipRect(line);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(pen);
    painter->setBrush(QColor(COLORS.q(outside_groups ? "surface_alt" : "surface")));
    painter->drawPath(path);
    painter->restore();
}

}  // namespace

// ---- Model ----

void ResultModel::show(core::ResultSummary summary) {
    beginResetModel();
    _summary = std::move(summary);
    _cards.clear();
    _items.clear();
    if (_summary->empty_text) {
        _items.push_back({ResultItem::empty});
    } else {
        _items.push_back({ResultItem::step});
    }
    auto add_card = [this](const core::Card& card) {
        const std::size_t index = _cards.size();
        _cards.push_back(&card);
        _items.push_back({ResultItem::card_head, index});
        for (std::size_t row = 0; row < card.rows.size(); ++row) {
            _items.push_back({ResultItem::card_row, index, row});
        }
        _items.push_back({ResultItem::card_end, index});
    };
    for (const core::Card& card : _summary->group_cards) {
        add_card(card);
    }
    for (const std::optional<core::Card>* extra : {&_summary->loose_card, &_summary->skipped_card}) {
        if (*extra) {
            add_card(**extra);
        }
    }
    endResetModel();
}

void ResultModel::clear() {
    beginResetModel();
    _summary.reset();
    _cards.clear();
    _items.clear();
    endResetModel();
}

const core::Card& ResultModel::card(const Item& item) const {
    return *_cards[item.card];
}

int ResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_items.size());
}

Qt::ItemFlags ResultModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // The lines that say something can take the keyboard's focus; the card edges and the heading cannot.
    const ResultItem kind = item(index.row()).kind;
    const bool readable = kind == ResultItem::card_head || kind == ResultItem::card_row;
    return readable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Item& it = item(index.row());
    switch (role) {
        case ItemRole:
            return static_cast<int>(it.kind);
        case Qt::ToolTipRole:
            // A line the list had to shorten is read whole here: a long name, a long reason.
            if (it.kind == ResultItem::card_row) {
                return row_text(card(it).rows[it.row]);
            }
            if (it.kind == ResultItem::card_head) {
                return head_text(card(it));
            }
            return {};
        case CardKindRole:
            if (it.kind == ResultItem::step || it.kind == ResultItem::empty) {
                return {};
            }
            switch (card(it).kind) {
                case core::CardKind::group:
                    return QStringLiteral("group");
                case core::CardKind::loose:
                    return QStringLiteral("loose");
                case core::CardKind::skipped:
                    return QStringLiteral("skipped");
            }
            return {};
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            switch (it.kind) {
                case ResultItem::step:
                    return STEP_TEXT;
                case ResultItem::empty:
                    return text_of(*_summary->empty_text);
                case ResultItem::card_head:
                    return head_text(card(it));
                case ResultItem::card_row:
                    return row_text(card(it).rows[it.row]);
                case ResultItem::card_end:
                    return QString();
            }
            return {};
        default:
            return {};
    }
}

namespace detail {

QString elided_by_words(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    const QString ellipsis = QStringLiteral("…");
    QString kept;
    for (const QString& word : text.split(u' ')) {
        const QString longer = kept.isEmpty() ? word : kept + u' ' + word;
        if (metrics.horizontalAdvance(longer + ellipsis) > width) {
            break;
        }
        kept = longer;
    }
    return kept + ellipsis;
}

}  // namespace detail

// ---- Delegate ----

int ResultDelegate::height_of(ResultItem kind) {
    switch (kind) {
        case ResultItem::step:
            return STEP_HEIGHT;
        case ResultItem::empty:
            return EMPTY_HEIGHT;
        case ResultItem::card_head:
            return HEAD_HEIGHT;
        case ResultItem::card_row:
            return ROW_HEIGHT;
        case ResultItem::card_end:
            return END_HEIGHT + CARD_GAP;
    }
    return ROW_HEIGHT;
}

QSize ResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto kind = static_cast<ResultItem>(index.data(ResultModel::ItemRole).toInt());
    return {option.rect.width() > 0 ? option.rect.width() : 200, height_of(kind)};
}

void ResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    const auto* model = qobject_cast<const ResultModel*>(index.model());
    if (model == nullptr) {
        return;
    }
    const ResultModel::Item& it = model->item(index.row());
    const QRect line = option.rect;
    const QColor muted(COLORS.q("muted"));
    const QColor text(COLORS.q("text"));
    QFont font = option.font;

    painter->save();
    switch (it.kind) {
        case ResultItem::step: {
            QFont step = font;
            step.setPixelSize(11);
            step.setWeight(QFont::ExtraBold);
            step.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
            painter->setFont(step);
            painter->setPen(muted);
            painter->drawText(line.adjusted(2, 0, 0, -4), Qt::AlignLeft | Qt::AlignBottom, STEP_TEXT);
            break;
        }
        case ResultItem::empty:
            painter->setPen(muted);
            painter->setFont(font);
            painter->drawText(line.adjusted(20, 0, -20, 0),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                              index.data(Qt::DisplayRole).toString());
            break;
        case ResultItem::card_head:
        case ResultItem::card_row:
        case ResultItem::card_end: {
            const core::Card& card = model->card(it);
            draw_card_piece(painter, line, it.kind, card.kind);
            const int left = line.left() + CARD_PADDING;
            int right = line.right() - RIGHT_MARGIN - CARD_PADDING;
            const QRect content(line.left(), it.kind == ResultItem::card_head ? line.top() + 6 : line.top(),
                                line.width(),
                                it.kind == ResultItem::card_head ? line.height() - 6 : line.height());
            if (it.kind == ResultItem::card_head) {
                if (!card.badge.empty()) {
                    // The group's similarity as a pill at the right end of its head.
                    QFont pill_font = font;
                    pill_font.setBold(true);
                    const QString badge = text_of(card.badge);
                    const int width = QFontMetrics(pill_font).horizontalAdvance(badge) + 24;
                    const QRect pill(right - width, content.center().y() - 11, width, 22);
                    painter->setRenderHint(QPainter::Antialiasing, true);
                    painter->setPen(Qt::NoPen);
                    painter->setBrush(QColor(COLORS.q("accent_soft")));
                    painter->drawRoundedRect(pill, 11, 11);
                    painter->setFont(pill_font);
                    painter->setPen(QColor(COLORS.q("accent_on_soft")));
                    painter->drawText(pill, Qt::AlignCenter, badge);
                    right = pill.left() - 10;
                }
                QFont title_font = font;
                title_font.setPixelSize(14);
                std::vector<Run> runs{{text_of(card.icon) + QStringLiteral("  "), text},
                                      {text_of(card.title), text, true, true}};
                for (const std::string& fact : card.facts) {
                    runs.push_back({SEPARATOR + text_of(fact), muted});
                }
                draw_runs(painter, title_font, std::move(runs), left, right, content);
            } else if (it.kind == ResultItem::card_row) {
                const core::DocumentRow& row = card.rows[it.row];
                const bool outside_groups = card.kind != core::CardKind::group;
                std::vector<Run> runs{{text_of(row.icon) + u' ', text},
                                      {name_of(row.name), outside_groups ? muted : text, false, true}};
                const QColor warn(COLORS.q("warn"));
                switch (row.mark) {
                    case core::RowMark::similarity:
                        runs.push_back({SEPARATOR, muted});
                        runs.push_back({text_of(row.mark_text), QColor(COLORS.q("accent"))});
                        break;
                    case core::RowMark::clone:
                        runs.push_back({SEPARATOR, muted});
                        runs.push_back({text_of(row.mark_text), warn, true});
                        runs.push_back({u' ' + QString::fromUtf8(core::IDENTICAL_TO) + u' ', muted});
                        runs.push_back({name_of(row.original), muted, false, true});
                        break;
                    case core::RowMark::unreadable:
                    case core::RowMark::skipped:
                        runs.push_back({SEPARATOR, muted});
                        runs.push_back({text_of(row.mark_text), warn, false, true, true});
                        break;
                    case core::RowMark::none:
                        break;
                }
                if (!row.saved.empty()) {
                    runs.push_back({SEPARATOR + text_of(row.saved), muted});
                }
                draw_runs(painter, font, std::move(runs), left + ROW_INDENT, right, content);
            }
            // The keyboard's place in the list, where the user can see it.
            if ((option.state & QStyle::State_HasFocus) && it.kind != ResultItem::card_end) {
                QPen focus(QColor(COLORS.q("focus")));
                focus.setWidth(2);
                painter->setPen(focus);
                painter->setBrush(Qt::NoBrush);
                painter->setRenderHint(QPainter::Antialiasing, true);
                painter->drawRoundedRect(QRectF(line).adjusted(4, 2, -RIGHT_MARGIN - 4, -2), 6, 6);
            }
            break;
        }
    }
    painter->restore();
}

// ---- View ----

ResultView::ResultView(QWidget* parent) : QListView(parent), _model(new ResultModel(this)) {
    setObjectName(QStringLiteral("resultsView"));
    setModel(_model);
    setItemDelegate(new ResultDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(false);
    // Lines are laid out from their kinds' fixed heights in batches, never all measured up front.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setAccessibleName(QStringLiteral("Grupos de documentos parecidos"));
}

}  // namespace tramelo::gui
