/*
 * Shows an analysis result (groups of alike documents, plus the loose and skipped ones) as one
 * flat, scrollable list of lines. ResultModel holds the summary and keeps one state per card: its
 * fold flags, cached search keys and filter matches. From these it builds the item list: an
 * optional sentence, then for each shown card a head, its notes and rows when open, and an end.
 * ResultDelegate paints each item as one slice of a rounded card, with fixed heights per kind, and
 * lays text out as coloured runs that shorten file names to fit. ResultView turns clicks, keys and
 * the context menu into folding, opening documents and requests that carry the model's card and
 * row indexes.
 */
#include "tramelo/gui/result_view.hpp"

#include <QCollator>
#include <QDir>
#include <QFontMetrics>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "tramelo/gui/qt_paths.hpp"
#include "tramelo/gui/style.hpp"

namespace tramelo::gui {

namespace {

// Joins the pieces of a row's or head's plain text, and is drawn as its own muted run between the
// painted pieces.
const QString SEPARATOR = QStringLiteral("  ·  ");
// Becomes the list's only sentence when a filter is set and no card has a matching row.
const QString NO_MATCH_TEXT =
    QStringLiteral("Ningún documento se llama así. Prueba con otra parte del nombre o de su carpeta.");
// Before a card's title: the card shows its rows, or they are folded away.
const QString OPEN_MARKER = QStringLiteral("▾");
// Chosen from the model's FoldedRole on each paint, so a fold done by set_open shows once the
// head's dataChanged repaints it.
const QString FOLDED_MARKER = QStringLiteral("▸");
// The pill on the member proposed as its group's final version.
const QString FINAL_BADGE = QStringLiteral("Versión final");
// Before a note under a group's head: the final version's reason, and the warning about a long chain.
const QString REASON_MARKER = QStringLiteral("🏁");
// The delegate picks this marker when the note is the card's chain note, found by comparing
// addresses in note_at.
const QString CHAIN_MARKER = QStringLiteral("🔗");
// The link on a group's head that opens the comparison of its versions.
const QString COMPARE_TEXT = QStringLiteral("¿Qué cambió?");

// Heights of the lines, and the card's inner margins and corner.
constexpr int EMPTY_HEIGHT = 64;
constexpr int HEAD_HEIGHT = 46;
constexpr int ROW_HEIGHT = 25;
// A card's end line is END_HEIGHT + CARD_GAP tall; draw_card_piece closes the outline CARD_GAP
// above its bottom, which leaves the gap blank between cards.
constexpr int END_HEIGHT = 12;
constexpr int CARD_GAP = 10;
constexpr int CARD_PADDING = 16;
constexpr int ROW_INDENT = 14;
// Also used for the outline's corners; a head shorter than this radius would clip its own corners.
constexpr int RADIUS = 12;
// The list keeps clear of the scroll bar on its right.
constexpr int RIGHT_MARGIN = 8;

// The core gives its texts as UTF-8 std::strings.
QString text_of(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// A name the summary carries as the platform's bytes, also when they are not valid UTF-8.
QString name_of(const std::string& name) {
    // Goes through std::filesystem::path so to_qstring can convert the native bytes rather than
    // assume UTF-8.
    return to_qstring(std::filesystem::path(name));
}

// The folder a row's document is in below the analysed folder, closed by a separator; empty for a document
// directly in it.
QString folder_prefix(const core::DocumentRow& row) {
    // For a row in the subfolder "viejos" this gives "viejos/" on POSIX and "viejos\" on Windows,
    // since QDir::separator is the native one.
    return row.folder.empty() ? QString() : name_of(row.folder) + QDir::separator();
}

// Builds the plain-text form of a row for the display, accessible and tooltip roles. It follows
// the order the delegate paints its runs: icon, version, folder and name, final badge, mark,
// decision and the saved note, with pieces after the name joined by SEPARATOR.
QString row_text(const core::DocumentRow& row) {
    QString text = text_of(row.icon) + u' ';
    if (!row.version.empty()) {
        text += text_of(row.version) + u' ';
    }
    text += folder_prefix(row) + name_of(row.name);
    if (row.final) {
        text += SEPARATOR + FINAL_BADGE;
    }
    if (row.mark != core::RowMark::none) {
        text += SEPARATOR + text_of(row.mark_text);
        if (row.mark == core::RowMark::clone) {
            // Only a clone names another document: the IDENTICAL_TO text and the name of the row
            // it duplicates.
            text += u' ' + QString::fromUtf8(core::IDENTICAL_TO) + u' ' + name_of(row.original);
        }
    }
    if (row.decision != core::RowDecision::none) {
        text += SEPARATOR + text_of(row.decision_text);
    }
    if (!row.saved.empty()) {
        text += SEPARATOR + text_of(row.saved);
    }
    return text;
}

// A card's title, its facts and its badge joined by SEPARATOR. For a title "Informe" with one fact
// "3 documentos" and a badge "92 %", this gives icon + " Informe  ·  3 documentos  ·  92 %".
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
    // With by_words, shortening goes through detail::elided_by_words, which keeps whole words;
    // otherwise Qt's middle or right elision is used.
    bool by_words = false;
    // A pill's colour behind the text (a badge); none for plain text.
    QColor pill;
};

// A pill's room on each side of its text.
constexpr int PILL_PADDING = 8;


// The width below which an elidable run is kept whole while longer ones can be shortened instead.
constexpr int KEPT_WHOLE = 96;

// Draws the runs left to right from `x`, shortening the elidable ones (file names) in the middle when the
// line is wider than `right`, so the marks and dates after a long name stay visible.
void draw_runs(QPainter* painter, const QFont& base, std::vector<Run> runs, int x, int right,
               const QRect& line) {
    QFont bold = base;
    bold.setBold(true);
    // A run's width in the font it will be drawn in, plus the pill's padding on both sides when it
    // has a pill.
    auto width_of = [&](const Run& run) {
        return QFontMetrics(run.bold ? bold : base).horizontalAdvance(run.text) +
               (run.pill.isValid() ? 2 * PILL_PADDING : 0);
    };
    // Sums the width of all runs and of the elidable ones; the difference is what cannot give
    // room.
    int total = 0;
    int elidable_width = 0;
    for (const Run& run : runs) {
        total += width_of(run);
        elidable_width += run.elidable ? width_of(run) : 0;
    }
    const int room = right - x;
    // Shortening is planned only when the line overflows and something may be cut. Otherwise the
    // runs go to the drawing loop as they are, and an overflowing last run is cut there at the
    // right edge.
    if (total > room && elidable_width > 0) {
        const int fixed = total - elidable_width;
        // A short run (a subfolder "viejos/") stays whole while the long ones beside it can give the room:
        // cut to "vi…s/" it would no longer tell two rows apart.
        int short_width = 0;
        for (const Run& run : runs) {
            short_width += run.elidable && width_of(run) <= KEPT_WHOLE ? width_of(run) : 0;
        }
        // Short elidable runs are spared only if a longer one remains to cut and at least 2 *
        // KEPT_WHOLE = 192 px are left for the cut runs. Example: room 500, fixed 150, a 300 px
        // name and a 60 px folder: 500 − 150 − 60 = 290 ≥ 192, so the folder stays whole and the
        // name gets the 290.
        const bool keep_short = short_width < elidable_width && room - fixed - short_width >= 2 * KEPT_WHOLE;
        const int cut_width = keep_short ? elidable_width - short_width : elidable_width;
        // Room for the runs being cut, never below 24 px, even when the fixed runs alone overflow.
        const int share = std::max(24, room - fixed - (keep_short ? short_width : 0));
        for (Run& run : runs) {
            if (run.elidable && !(keep_short && width_of(run) <= KEPT_WHOLE)) {
                const int own = width_of(run);
                // Each cut run gets a share in proportion to its own width, at least 12 px.
                // Example: room 400, fixed 150, runs of 300 and 60 px: 400 − 150 − 60 = 190 < 192,
                // so both are cut; share is 250 and the runs get 250·300/360 = 208 and 250·60/360
                // = 41 px.
                const int allowed = std::max(12, share * own / cut_width);
                const QFontMetrics metrics(run.bold ? bold : base);
                run.text = run.by_words ? detail::elided_by_words(run.text, metrics, allowed)
                                        : metrics.elidedText(run.text, Qt::ElideMiddle, allowed);
            }
        }
    }
    // Runs past the right edge are dropped; the run that reaches it is shortened below.
    for (const Run& run : runs) {
        if (x >= right) {
            break;
        }
        painter->setFont(run.bold ? bold : base);
        const QFontMetrics metrics(painter->font());
        if (run.pill.isValid()) {
            // A badge is shown whole or not at all: half a pill reads as a fault.
            const int width = metrics.horizontalAdvance(run.text) + 2 * PILL_PADDING;
            if (x + width > right) {
                break;
            }
            // The pill is 19 px tall, centred on the line; its 9.5 radius makes the ends fully
            // round.
            const QRect pill(x, line.center().y() - 9, width, 19);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(Qt::NoPen);
            painter->setBrush(run.pill);
            painter->drawRoundedRect(pill, 9.5, 9.5);
            painter->restore();
            painter->setPen(run.color);
            painter->drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, run.text);
            // The next run starts right after the pill, which includes its padding.
            x += width;
            continue;
        }
        painter->setPen(run.color);
        // Each plain run may use the whole rest of the line, so only the run that overflows is
        // ended with an ellipsis. x moves on by the width actually shown.
        const QRect box(x, line.top(), right - x, line.height());
        const QString shown = run.by_words ? detail::elided_by_words(run.text, metrics, box.width())
                                           : metrics.elidedText(run.text, Qt::ElideRight, box.width());
        painter->drawText(box, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
        x += metrics.horizontalAdvance(shown);
    }
}

// The part of a card's rounded outline that falls on one line: the top corners on its head, straight
// sides on its rows, the bottom corners on its end. Drawn clipped to the line, so the pieces meet.
void draw_card_piece(QPainter* painter, const QRect& line, ResultItem kind, core::CardKind card) {
    // Pushes the edges that must not curve far past the line, so only the head's top corners and
    // the end's bottom corners come out rounded inside the clip.
    constexpr int FAR = 100000;
    // The half-pixel offset puts the 1 px border on whole pixels; the right edge stops
    // RIGHT_MARGIN short of the line, clear of the scroll bar.
    QRectF outline(line.left() + 0.5, line.top(), line.width() - RIGHT_MARGIN - 1.0, line.height());
    switch (kind) {
        case ResultItem::card_head:
            outline.setBottom(line.top() + FAR);
            outline.setTop(line.top() + 0.5);
            break;
        case ResultItem::card_end:
            outline.setTop(line.top() - FAR);
            // The end closes its outline CARD_GAP above the line's bottom, leaving that strip
            // unpainted as the space before the next card.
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
    // Clipping to the line keeps the parts pushed FAR away from painting over the neighbouring
    // lines.
    painter->setClipRect(line);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(pen);
    painter->setBrush(QColor(COLORS.q(outside_groups ? "surface_alt" : "surface")));
    painter->drawPath(path);
    painter->restore();
}

}  // namespace

// ---- Model ----

QString search_key(const QString& text) {
    // Both the filter text and each row's name go through this key, so they are compared alike. It
    // composes (NFC), folds case, then breaks each non-ASCII character down (NFD) and drops its
    // non-spacing marks: "Canción" becomes "cancion", while "Año" keeps its ñ.
    const QString folded = text.normalized(QString::NormalizationForm_C).toCaseFolded();
    QString key;
    key.reserve(folded.size());
    for (const QChar ch : folded) {
        // Spanish reads ñ as a letter of its own, not an n with an accent.
        if (ch.unicode() < 0x80 || ch == u'ñ') {
            key += ch;
            continue;
        }
        // A character with no decomposition comes back unchanged and is kept whole.
        for (const QChar part : QString(ch).normalized(QString::NormalizationForm_D)) {
            if (part.category() != QChar::Mark_NonSpacing) {
                key += part;
            }
        }
    }
    return key;
}

// Replaces the shown result with one reset. With keep_folds, each card's fold flag is carried over
// by position, but only when the group count and the presence of the loose and skipped cards
// match. A result of another shape starts with its cards' default folds.
void ResultModel::show(core::ResultSummary summary, bool keep_folds) {
    beginResetModel();
    std::vector<bool> kept;
    // The old fold flags are read before the summary is replaced, since _cards points into the old
    // summary.
    if (keep_folds && _summary && _summary->group_cards.size() == summary.group_cards.size() &&
        _summary->loose_card.has_value() == summary.loose_card.has_value() &&
        _summary->skipped_card.has_value() == summary.skipped_card.has_value()) {
        for (const CardState& state : _cards) {
            kept.push_back(state.folded);
        }
    }
    // The card pointers below are taken after the move, so they point into the summary this model
    // holds until the next show or clear.
    _summary = std::move(summary);
    _cards.clear();
    for (const core::Card& card : _summary->group_cards) {
        // The group cards come first in _cards, which _sort relies on when it sorts only the first
        // `groups` entries.
        _cards.push_back({&card});
    }
    for (const std::optional<core::Card>* extra : {&_summary->loose_card, &_summary->skipped_card}) {
        if (*extra) {
            // Thousands of documents without a group would bury what follows them: their card starts
            // folded, its head saying how many it holds.
            _cards.push_back({&**extra, {}, {}, (*extra)->kind == core::CardKind::loose});
        }
    }
    // A further check that the kept flags line up with the new cards one to one.
    if (kept.size() == _cards.size()) {
        for (std::size_t i = 0; i < kept.size(); ++i) {
            _cards[i].folded = kept[i];
        }
    }
    // The order matters: _match fills the matches that _rebuild's card_shown reads, and _sort
    // fills the _order that _rebuild walks.
    _match();
    _sort();
    _rebuild();
    endResetModel();
}

// Leaves no items at all, not even the empty or no-match sentence, since _rebuild returns early
// without a summary.
void ResultModel::clear() {
    beginResetModel();
    _summary.reset();
    _cards.clear();
    _order.clear();
    _items.clear();
    endResetModel();
}

// An unchanged key returns without a reset, so typing spaces around the text or changing only case
// or accents rebuilds nothing.
void ResultModel::set_filter(const QString& text) {
    const QString needle = search_key(text.trimmed());
    if (needle == _needle) {
        return;
    }
    beginResetModel();
    _needle = needle;
    // Each new search starts with every matching card open; the folds made outside a search are
    // kept apart and untouched.
    for (CardState& state : _cards) {
        state.folded_in_search = false;
    }
    // No _sort is needed: a filter changes which cards show, not their order.
    _match();
    _rebuild();
    endResetModel();
}

// Sorting moves only cards, so matches and fold flags stay as they are.
void ResultModel::set_order(ResultOrder order) {
    if (order == _order_kind) {
        return;
    }
    beginResetModel();
    _order_kind = order;
    _sort();
    _rebuild();
    endResetModel();
}

// For each card, lists the row indexes whose key contains the needle. An empty needle leaves every
// match list empty.
void ResultModel::_match() {
    for (CardState& state : _cards) {
        state.matches.clear();
        if (_needle.isEmpty()) {
            continue;
        }
        const std::vector<core::DocumentRow>& rows = state.card->rows;
        // Keys are built once per card; a new CardState from show has none, so they are made on
        // the first search and reused after.
        if (state.keys.size() != rows.size()) {
            state.keys.clear();
            state.keys.reserve(rows.size());
            for (const core::DocumentRow& row : rows) {
                // The key includes the subfolder, so searching a folder's name finds every row in
                // it.
                state.keys.push_back(search_key(folder_prefix(row) + name_of(row.name)));
            }
        }
        for (std::size_t row = 0; row < rows.size(); ++row) {
            if (state.keys[row].contains(_needle)) {
                state.matches.push_back(row);
            }
        }
    }
}

// Lists the cards in display order. Only the group cards, the first `groups` entries, are sorted;
// the loose and skipped cards stay after them in their own order.
void ResultModel::_sort() {
    _order.clear();
    std::size_t groups = 0;
    for (std::size_t i = 0; i < _cards.size(); ++i) {
        _order.push_back(i);
        groups += _cards[i].card->kind == core::CardKind::group ? 1 : 0;
    }
    const auto first = _order.begin();
    const auto last = _order.begin() + static_cast<std::ptrdiff_t>(groups);
    auto size = [this](std::size_t card) { return _cards[card].card->rows.size(); };
    switch (_order_kind) {
        case ResultOrder::most_documents:
            // stable_sort keeps the summary's order among cards of equal size.
            std::stable_sort(first, last, [&](std::size_t a, std::size_t b) { return size(a) > size(b); });
            break;
        case ResultOrder::most_alike:
            // Cards with a similarity come before those without; among them the higher one first,
            // then the larger card on a tie.
            std::stable_sort(first, last, [&](std::size_t a, std::size_t b) {
                const std::optional<double>& sa = _cards[a].card->similarity;
                const std::optional<double>& sb = _cards[b].card->similarity;
                if (sa.has_value() != sb.has_value()) {
                    return sa.has_value();
                }
                if (sa && *sa != *sb) {
                    return *sa > *sb;
                }
                return size(a) > size(b);
            });
            break;
        case ResultOrder::by_name: {
            // Spanish collation in numeric mode and without case, so "Informe 2" comes before
            // "Informe 10" and "acta" sorts with "Acta".
            QCollator collator{QLocale(QLocale::Spanish, QLocale::Spain)};
            collator.setNumericMode(true);
            collator.setCaseSensitivity(Qt::CaseInsensitive);
            // Titles are made for all cards and looked up by card index, which is what _order
            // holds.
            std::vector<QString> titles;
            titles.reserve(_cards.size());
            for (const CardState& state : _cards) {
                titles.push_back(text_of(state.card->title));
            }
            std::stable_sort(first, last, [&](std::size_t a, std::size_t b) {
                return collator.compare(titles[a], titles[b]) < 0;
            });
            break;
        }
    }
}

// While a filter is set, only a card's matching rows are shown.
std::size_t ResultModel::_shown_rows(std::size_t card) const {
    return filtering() ? _cards[card].matches.size() : _cards[card].card->rows.size();
}

// Maps the nth shown line to a row index of the card; without a filter the two are the same.
std::size_t ResultModel::_shown_row(std::size_t card, std::size_t nth) const {
    return filtering() ? _cards[card].matches[nth] : nth;
}

// A card has up to two notes: the final version's reason and the chain warning.
std::size_t ResultModel::note_count(const core::Card& card) {
    return (card.reason.empty() ? 0 : 1) + (card.chain_note.empty() ? 0 : 1);
}

// Note 0 is the reason when there is one, otherwise the chain note. With an empty reason and a
// chain note, note_count is 1 and note 0 gives the chain note. The returned reference lets the
// delegate tell the two apart by address.
const std::string& ResultModel::note_at(const core::Card& card, std::size_t note) {
    return note == 0 && !card.reason.empty() ? card.reason : card.chain_note;
}

// The lines an open card shows below its head: notes first, then rows. A row item carries the
// card's row index, not its place among the shown rows.
std::vector<ResultModel::Item> ResultModel::_open_lines(std::size_t card) const {
    std::vector<Item> lines;
    const std::size_t notes = note_count(*_cards[card].card);
    const std::size_t rows = _shown_rows(card);
    lines.reserve(notes + rows);
    for (std::size_t n = 0; n < notes; ++n) {
        lines.push_back({ResultItem::card_note, card, n});
    }
    for (std::size_t nth = 0; nth < rows; ++nth) {
        lines.push_back({ResultItem::card_row, card, _shown_row(card, nth)});
    }
    return lines;
}

// Flattens the cards into the item list in _order, skipping cards a filter hides. The empty
// sentence, when the summary has one, leads the list.
void ResultModel::_rebuild() {
    _items.clear();
    if (!_summary) {
        return;
    }
    if (_summary->empty_text) {
        _items.push_back({ResultItem::empty});
    }
    bool any = false;
    for (const std::size_t card : _order) {
        if (!card_shown(card)) {
            continue;
        }
        any = true;
        _items.push_back({ResultItem::card_head, card});
        if (is_open(card)) {
            const std::vector<Item> lines = _open_lines(card);
            _items.insert(_items.end(), lines.begin(), lines.end());
        }
        _items.push_back({ResultItem::card_end, card});
    }
    // The no-match sentence appears only when a filter hid every card.
    if (filtering() && !any) {
        _items.push_back({ResultItem::no_match});
    }
}

bool ResultModel::is_open(std::size_t card) const {
    const CardState& state = _cards[card];
    // Searches keep their own fold flag, so folding a card during a search leaves its normal fold
    // as it was.
    return filtering() ? !state.folded_in_search : !state.folded;
}

bool ResultModel::card_shown(std::size_t card) const {
    return !filtering() || !_cards[card].matches.empty();
}

// Folds or opens one card without resetting the model, by inserting or removing only its lines
// after its head. The flag is set first. A card a filter hides has no head line, so only its flag
// changes.
void ResultModel::set_open(std::size_t card, bool open) {
    if (card >= _cards.size() || is_open(card) == open) {
        return;
    }
    CardState& state = _cards[card];
    (filtering() ? state.folded_in_search : state.folded) = !open;
    const int head = head_line(card);
    if (head < 0) {
        return;
    }
    // _open_lines does not read the fold flag, and the matches have not changed since the lines
    // were shown, so when folding it gives the same lines that are now after the head. That count
    // is what gets removed.
    const std::vector<Item> lines = _open_lines(card);
    const int rows = static_cast<int>(lines.size());
    const auto at = _items.begin() + head + 1;
    if (rows > 0 && open) {
        beginInsertRows({}, head + 1, head + rows);
        _items.insert(at, lines.begin(), lines.end());
        endInsertRows();
    } else if (rows > 0) {
        beginRemoveRows({}, head + 1, head + rows);
        _items.erase(at, at + rows);
        endRemoveRows();
    }
    // The head's own line changes too: its marker and accessible description follow the fold.
    emit dataChanged(index(head), index(head));
}

// A linear scan over the items; -1 when the card is hidden by the filter or there is no summary.
int ResultModel::head_line(std::size_t card) const {
    for (std::size_t line = 0; line < _items.size(); ++line) {
        if (_items[line].kind == ResultItem::card_head && _items[line].card == card) {
            return static_cast<int>(line);
        }
    }
    return -1;
}

// Walks the notes and rows right after the head. It gives -1 when the card is hidden or folded, or
// when the row is filtered out.
int ResultModel::row_line(std::size_t card, std::size_t row) const {
    const int head = head_line(card);
    if (head < 0 || !is_open(card)) {
        return -1;
    }
    for (std::size_t line = static_cast<std::size_t>(head) + 1;
         line < _items.size() &&
         (_items[line].kind == ResultItem::card_row || _items[line].kind == ResultItem::card_note);
         ++line) {
        if (_items[line].kind == ResultItem::card_row && _items[line].row == row) {
            return static_cast<int>(line);
        }
    }
    return -1;
}

// Finds where a section chip should take the list: the first shown card of that kind in display
// order, or for clones the first clone row among a group's shown rows.
std::optional<ResultModel::Place> ResultModel::section_place(core::ChipSection section) const {
    for (const std::size_t card : _order) {
        if (!card_shown(card)) {
            continue;
        }
        const core::CardKind kind = _cards[card].card->kind;
        switch (section) {
            // With no section the answer is no place, as soon as any card is shown.
            case core::ChipSection::none:
                return std::nullopt;
            case core::ChipSection::groups:
                if (kind == core::CardKind::group) {
                    return Place{card};
                }
                break;
            case core::ChipSection::loose:
                if (kind == core::CardKind::loose) {
                    return Place{card};
                }
                break;
            case core::ChipSection::skipped:
                if (kind == core::CardKind::skipped) {
                    return Place{card};
                }
                break;
            case core::ChipSection::clones:
                if (kind == core::CardKind::group) {
                    const std::size_t rows = _shown_rows(card);
                    for (std::size_t nth = 0; nth < rows; ++nth) {
                        const std::size_t row = _shown_row(card, nth);
                        if (_cards[card].card->rows[row].mark == core::RowMark::clone) {
                            return Place{card, row};
                        }
                    }
                }
                break;
        }
    }
    return std::nullopt;
}

const core::Card& ResultModel::card(const Item& item) const {
    return *_cards[item.card].card;
}

int ResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_items.size());
}

// Only card lines can be selected, so the keyboard's focus skips the ends and the sentences.
Qt::ItemFlags ResultModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // The cards' lines can take the keyboard's focus; their edges and the sentences cannot.
    const ResultItem kind = item(index.row()).kind;
    const bool readable =
        kind == ResultItem::card_head || kind == ResultItem::card_row || kind == ResultItem::card_note;
    return readable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
    // Also rejects a stale index from a view that has not yet caught up with a removal.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Item& it = item(index.row());
    switch (role) {
        case ItemRole:
            return static_cast<int>(it.kind);
        case FoldedRole:
            if (it.kind == ResultItem::card_head) {
                // Only a head answers; other lines give an empty variant.
                return !is_open(it.card);
            }
            return {};
        case Qt::ToolTipRole:
            // A line the list had to shorten is read whole here: a long name, a long reason.
            if (it.kind == ResultItem::card_row) {
                const core::DocumentRow& row = card(it).rows[it.row];
                // The final's reason where the final is: a pointer that rests on the badge reads why.
                return row.final ? row_text(row) + u'\n' + text_of(card(it).reason) : row_text(row);
            }
            if (it.kind == ResultItem::card_note) {
                return text_of(note_at(card(it), it.row));
            }
            if (it.kind == ResultItem::card_head) {
                return head_text(card(it));
            }
            return {};
        case CardKindRole:
            if (it.kind == ResultItem::empty || it.kind == ResultItem::no_match) {
                return {};
            }
            // The kind as a fixed string for the view's styling and for anything reading the
            // model's roles.
            switch (card(it).kind) {
                case core::CardKind::group:
                    return QStringLiteral("group");
                case core::CardKind::loose:
                    return QStringLiteral("loose");
                case core::CardKind::skipped:
                    return QStringLiteral("skipped");
            }
            return {};
        case Qt::AccessibleDescriptionRole:
            if (it.kind == ResultItem::card_head) {
                // Tells a screen reader the card's state and that Space toggles it, as
                // keyPressEvent does.
                return is_open(it.card) ? QStringLiteral("Desplegado. Espacio lo pliega.")
                                        : QStringLiteral("Plegado. Espacio lo despliega.");
            }
            return {};
        case Qt::DisplayRole:
        // The accessible text is the same one-line text as the display, including the parts the
        // delegate paints as separate runs.
        case Qt::AccessibleTextRole:
            switch (it.kind) {
                case ResultItem::empty:
                    return text_of(*_summary->empty_text);
                case ResultItem::no_match:
                    return NO_MATCH_TEXT;
                case ResultItem::card_head:
                    return head_text(card(it));
                case ResultItem::card_row:
                    return row_text(card(it).rows[it.row]);
                case ResultItem::card_note:
                    return text_of(note_at(card(it), it.row));
                case ResultItem::card_end:
                    // An end line has no text; it draws only the card's bottom edge.
                    return QString();
            }
            return {};
        default:
            return {};
    }
}

namespace detail {

// Shortens a sentence by whole words: it adds words while the text plus "…" fits. Example: "falta
// la última página" at a width that fits "falta la…" but not "falta la última…" gives "falta la…".
// When even the first word does not fit, only "…" is left.
QString elided_by_words(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    const QString ellipsis = QStringLiteral("…");
    QString kept;
    // Words are split on single spaces; two spaces in a row add an empty word, which keeps the
    // space.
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

namespace {

// The similarity badge is drawn in the bold form of the view's font, and badge_rect measures it in
// the same font.
QFont badge_font(const QFont& font) {
    QFont bold = font;
    bold.setBold(true);
    return bold;
}

// Where a group's similarity pill sits on its head.
QRect badge_rect(const QRect& line, const core::Card& card, const QFont& font) {
    // The pill sits at the right end of the head's content and is 24 px wider than its text. It is
    // 22 px tall and centred in the part below the head's 6 px top inset. With HEAD_HEIGHT 46 its
    // middle is top + 26, so it spans top + 15 to top + 37.
    const int right = line.right() - RIGHT_MARGIN - CARD_PADDING;
    const int width = QFontMetrics(badge_font(font)).horizontalAdvance(text_of(card.badge)) + 24;
    const int middle = line.top() + 6 + (line.height() - 6) / 2;
    return {right - width, middle - 11, width, 22};
}

}  // namespace

// Where the comparison link sits on a group's head, left of the badge when there is one. A null
// rect means no link. paint and the view's click handler both use this rect, so the hit test
// matches what is drawn.
QRect ResultDelegate::compare_button(const QRect& line, const core::Card& card, const QFont& font) {
    // A comparison needs at least two versions, so single rows and the cards outside groups get no
    // link.
    if (card.kind != core::CardKind::group || card.rows.size() < 2) {
        return {};
    }
    int right = line.right() - RIGHT_MARGIN - CARD_PADDING;
    if (!card.badge.empty()) {
        right = badge_rect(line, card, font).left() - 10;
    }
    const int width = QFontMetrics(font).horizontalAdvance(COMPARE_TEXT) + 8;
    const int middle = line.top() + 6 + (line.height() - 6) / 2;
    // Too narrow a window keeps the title instead: the comparison is also in the context menu and on Ctrl+D.
    if (right - width < line.left() + CARD_PADDING + 160) {
        return {};
    }
    return {right - width, middle - 11, width, 22};
}

// Each kind has one fixed height, so the list never measures text to lay lines out.
int ResultDelegate::height_of(ResultItem kind) {
    switch (kind) {
        case ResultItem::empty:
        case ResultItem::no_match:
            return EMPTY_HEIGHT;
        case ResultItem::card_head:
            return HEAD_HEIGHT;
        case ResultItem::card_row:
        case ResultItem::card_note:
            return ROW_HEIGHT;
        case ResultItem::card_end:
            return END_HEIGHT + CARD_GAP;
    }
    return ROW_HEIGHT;
}

QSize ResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto kind = static_cast<ResultItem>(index.data(ResultModel::ItemRole).toInt());
    // 200 px stands in for the width while the view has not given one; the height depends only on
    // the kind.
    return {option.rect.width() > 0 ? option.rect.width() : 200, height_of(kind)};
}

void ResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    // Items of any other model are left unpainted.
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
        case ResultItem::empty:
        case ResultItem::no_match:
            painter->setPen(muted);
            painter->setFont(font);
            painter->drawText(line.adjusted(20, 0, -20, 0),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                              index.data(Qt::DisplayRole).toString());
            break;
        case ResultItem::card_head:
        case ResultItem::card_row:
        case ResultItem::card_note:
        case ResultItem::card_end: {
            const core::Card& card = model->card(it);
            draw_card_piece(painter, line, it.kind, card.kind);
            const int left = line.left() + CARD_PADDING;
            int right = line.right() - RIGHT_MARGIN - CARD_PADDING;
            // A head's text is drawn 6 px below its top, in the same area badge_rect and
            // compare_button centre on.
            const QRect content(line.left(), it.kind == ResultItem::card_head ? line.top() + 6 : line.top(),
                                line.width(),
                                it.kind == ResultItem::card_head ? line.height() - 6 : line.height());
            if (it.kind == ResultItem::card_head) {
                if (!card.badge.empty()) {
                    // The group's similarity as a pill at the right end of its head.
                    const QRect pill = badge_rect(line, card, font);
                    painter->setRenderHint(QPainter::Antialiasing, true);
                    painter->setPen(Qt::NoPen);
                    painter->setBrush(QColor(COLORS.q("accent_soft")));
                    painter->drawRoundedRect(pill, 11, 11);
                    painter->setFont(badge_font(font));
                    painter->setPen(QColor(COLORS.q("accent_on_soft")));
                    painter->drawText(pill, Qt::AlignCenter, text_of(card.badge));
                    // The title and facts must stop 10 px before the pill.
                    right = pill.left() - 10;
                }
                if (const QRect button = compare_button(line, card, font); !button.isNull()) {
                    // A link: it opens the comparison, where the rest of the head folds the card.
                    QFont link_font = font;
                    link_font.setUnderline(true);
                    painter->setFont(link_font);
                    painter->setPen(QColor(COLORS.q("accent")));
                    painter->drawText(button, Qt::AlignCenter | Qt::TextSingleLine, COMPARE_TEXT);
                    // The head's runs stop 6 px before the link, so the title does not run under
                    // it.
                    right = button.left() - 6;
                }
                QFont title_font = font;
                title_font.setPixelSize(14);
                const bool folded = index.data(ResultModel::FoldedRole).toBool();
                // A title that fits in half the line stays whole; the facts after it are cut at the line's
                // end instead, where the tooltip reads them whole.
                QFont title_bold = title_font;
                title_bold.setBold(true);
                // The title may be shortened only when it takes more than half the room. A shorter
                // one stays whole, and the facts after it are cut by words at the line's end.
                const bool long_title =
                    QFontMetrics(title_bold).horizontalAdvance(text_of(card.title)) > (right - left) / 2;
                std::vector<Run> runs{{(folded ? FOLDED_MARKER : OPEN_MARKER) + QStringLiteral("  "), muted},
                                      {text_of(card.icon) + QStringLiteral("  "), text},
                                      {text_of(card.title), text, true, long_title}};
                for (std::size_t f = 0; f < card.facts.size(); ++f) {
                    runs.push_back({SEPARATOR, muted});
                    runs.push_back({text_of(card.facts[f]), muted, false, false, true});
                }
                draw_runs(painter, title_font, std::move(runs), left, right, content);
            } else if (it.kind == ResultItem::card_note) {
                // The chain's note warns; the final's reason informs.
                const bool chain = &ResultModel::note_at(card, it.row) == &card.chain_note;
                std::vector<Run> runs{{(chain ? CHAIN_MARKER : REASON_MARKER) + QStringLiteral("  "), text},
                                      {index.data(Qt::DisplayRole).toString(), muted, false, true, true}};
                draw_runs(painter, font, std::move(runs), left + ROW_INDENT, right, content);
            } else if (it.kind == ResultItem::card_row) {
                const core::DocumentRow& row = card.rows[it.row];
                const bool outside_groups = card.kind != core::CardKind::group;
                std::vector<Run> runs{{text_of(row.icon) + u' ', text}};
                if (!row.version.empty()) {
                    runs.push_back({text_of(row.version) + u' ', muted, true});
                }
                if (!row.folder.empty()) {
                    // The subfolder, quieter than the name it leads to.
                    runs.push_back({folder_prefix(row), muted, false, true});
                }
                // A document the organisation will not put in this group reads quieter, as the loose ones do.
                const bool staying_out = outside_groups || row.decision != core::RowDecision::none || card.left_out;
                // The name is elidable, and so is the folder, so a long path shrinks in the middle
                // while the badge and marks after it stay.
                runs.push_back({name_of(row.name), staying_out ? muted : text, false, true});
                if (row.final) {
                    runs.push_back({QStringLiteral("  "), text});
                    // The badge is not elidable: draw_runs shows a pill whole or not at all.
                    runs.push_back({FINAL_BADGE, QColor(COLORS.q("success_on_soft")), true, false, false,
                                    QColor(COLORS.q("success_soft"))});
                }
                const QColor warn(COLORS.q("warn"));
                switch (row.mark) {
                    case core::RowMark::similarity:
                        runs.push_back({SEPARATOR, muted});
                        // Whom it is most alike may name a long document: it gives way, by whole words, before
                        // the row's own name does.
                        runs.push_back({text_of(row.mark_text), QColor(COLORS.q("accent")), false, true, true});
                        break;
                    case core::RowMark::clone:
                        runs.push_back({SEPARATOR, muted});
                        runs.push_back({text_of(row.mark_text), warn, true});
                        runs.push_back({u' ' + QString::fromUtf8(core::IDENTICAL_TO) + u' ', muted});
                        // The clone's original name is elidable like the row's own name and shares
                        // the room with it.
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
                if (row.decision != core::RowDecision::none) {
                    runs.push_back({SEPARATOR, muted});
                    runs.push_back({text_of(row.decision_text), warn, true});
                }
                if (!row.saved.empty()) {
                    runs.push_back({SEPARATOR, muted});
                    runs.push_back({text_of(row.saved), muted, false, true, true});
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

namespace {

// Whether a line is part of a card (its head, a note, a row or its end), rather than a sentence of the list.
bool is_card_line(ResultItem kind) {
    // Empty and no-match lines are the list's sentences; every other kind has a card behind it.
    return kind != ResultItem::empty && kind != ResultItem::no_match;
}

}  // namespace

// The model and delegate are created with the view as parent. The view shows one line per model
// item with its fixed height, scrolls by pixel and never scrolls sideways.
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
    // Each new result goes back to batched layout, since lay_out_whole may have switched to a
    // single pass for the previous one.
    connect(_model, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { setLayoutMode(QListView::Batched); });
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (!index.isValid()) {
            return;
        }
        const ResultModel::Item& it = _model->item(index.row());
        if (it.kind == ResultItem::card_head) {
            // clicked gives only the index, so the press position saved in mousePressEvent decides
            // whether the link was hit. Both are in viewport coordinates, like visualRect.
            if (ResultDelegate::compare_button(visualRect(index), _model->card(it), font()).contains(_pressed_at)) {
                _request_comparison(index);
                return;
            }
            _model->toggle(it.card);
        } else if (it.kind == ResultItem::card_note) {
            // A clicked note shows its full text as a tooltip, since the line may have cut it.
            _show_note(index);
        }
    });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // Only a row with a path has a document to open; double clicks on heads, notes and ends do
        // nothing here.
        if (const QString path = _document_at(index); !path.isEmpty()) {
            emit open_requested(path);
        }
    });
}

// The path of the document a row line stands for; empty for any other line and for a row without a
// path.
QString ResultView::_document_at(const QModelIndex& index) const {
    if (!index.isValid() || _model->item(index.row()).kind != ResultItem::card_row) {
        return {};
    }
    const ResultModel::Item& it = _model->item(index.row());
    const std::filesystem::path& path = _model->card(it).rows[it.row].path;
    return path.empty() ? QString() : to_qstring(path);
}

// Asks for a comparison of the card the line belongs to. A row sends its own index, so the
// comparison can start from that version; any other card line sends -1. It returns false when
// there is nothing to compare, which lets Ctrl+D fall through to the list.
bool ResultView::_request_comparison(const QModelIndex& index) {
    if (!index.isValid()) {
        return false;
    }
    const ResultModel::Item& it = _model->item(index.row());
    if (!is_card_line(it.kind)) {
        return false;
    }
    const core::Card& card = _model->card(it);
    if (card.kind != core::CardKind::group || card.rows.size() < 2) {
        return false;
    }
    emit compare_requested(static_cast<int>(it.card), it.kind == ResultItem::card_row ? static_cast<int>(it.row) : -1);
    return true;
}

void ResultView::_show_note(const QModelIndex& index) {
    const QRect line = visualRect(index);
    // The tooltip opens below the line, lined up with the note's indented text; passing the line's
    // rect keeps it while the pointer stays on that line.
    QToolTip::showText(viewport()->mapToGlobal(line.bottomLeft() + QPoint(CARD_PADDING + ROW_INDENT, 0)),
                       index.data(Qt::ToolTipRole).toString(), viewport(), line);
}

void ResultView::mousePressEvent(QMouseEvent* event) {
    // Saved before the base class handles the press, so it is set by the time clicked is emitted.
    _pressed_at = event->position().toPoint();
    QListView::mousePressEvent(event);
}

void ResultView::contextMenuEvent(QContextMenuEvent* event) {
    // A menu opened from the keyboard acts on the current line and opens under it instead of at
    // the pointer.
    const QModelIndex index =
        event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid()) {
        return;
    }
    const ResultModel::Item& it = _model->item(index.row());
    if (!is_card_line(it.kind)) {
        return;
    }
    const core::Card& card = _model->card(it);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("resultMenu"));
    if (const QString path = _document_at(index); !path.isEmpty()) {
        QAction* open = menu.addAction(QStringLiteral("Abrir"));
        open->setObjectName(QStringLiteral("openAction"));
        open->setShortcut(QKeySequence(Qt::Key_Return));
        // The path is copied into the lambda, so the action still has it after the menu's line is
        // gone.
        connect(open, &QAction::triggered, this, [this, path] { emit open_requested(path); });
        QAction* show = menu.addAction(QStringLiteral("Mostrar en la carpeta"));
        show->setObjectName(QStringLiteral("showAction"));
        connect(show, &QAction::triggered, this, [this, path] { emit show_requested(path); });
    }
    const int card_index = static_cast<int>(it.card);
    // Builds the slot for a menu action: it emits action_requested with this card, the given row
    // and an optional second row, -1 when unused.
    const auto act = [this, card_index](RowAction action, int row, int other = -1) {
        return [this, action, card_index, row, other] { emit action_requested(action, card_index, row, other); };
    };
    if (card.kind == core::CardKind::group && it.kind == ResultItem::card_row) {
        const core::DocumentRow& row = card.rows[it.row];
        const int row_index = static_cast<int>(it.row);
        menu.addSeparator();
        // A row with no decision can be taken out or left where it is. A decided row offers only
        // putting it back, which Delete also does in keyPressEvent.
        if (row.decision == core::RowDecision::none) {
            QAction* take = menu.addAction(QStringLiteral("Sacar del grupo"));
            take->setObjectName(QStringLiteral("takeOutAction"));
            take->setShortcut(QKeySequence(Qt::Key_Delete));
            connect(take, &QAction::triggered, this, act(RowAction::take_out, row_index));
            QAction* leave = menu.addAction(QStringLiteral("Dejarlo donde está"));
            leave->setObjectName(QStringLiteral("leaveOutAction"));
            connect(leave, &QAction::triggered, this, act(RowAction::leave_out, row_index));
        } else {
            QAction* back = menu.addAction(QStringLiteral("Devolverlo al grupo"));
            back->setObjectName(QStringLiteral("putBackAction"));
            back->setShortcut(QKeySequence(Qt::Key_Delete));
            connect(back, &QAction::triggered, this, act(RowAction::put_back, row_index));
        }
        QMenu* apart = menu.addMenu(QStringLiteral("No es el mismo documento que…"));
        apart->setObjectName(QStringLiteral("apartMenu"));
        // Offers every other row of the group; the object name and the emitted second row both use
        // the other row's index in the card.
        for (std::size_t other = 0; other < card.rows.size(); ++other) {
            if (other == it.row) {
                continue;
            }
            const core::DocumentRow& o = card.rows[other];
            QString label = name_of(o.name);
            if (!o.version.empty()) {
                label = text_of(o.version) + QStringLiteral(" · ") + label;
            }
            QAction* one = apart->addAction(label);
            one->setObjectName(QStringLiteral("apartFrom%1").arg(other));
            connect(one, &QAction::triggered, this, act(RowAction::apart_from, row_index, static_cast<int>(other)));
        }
        apart->addSeparator();
        QAction* all = apart->addAction(QStringLiteral("…ninguno de los otros del grupo"));
        all->setObjectName(QStringLiteral("apartFromGroup"));
        connect(all, &QAction::triggered, this, act(RowAction::apart_from_group, row_index));
    }
    // Group-wide actions appear on the group's head, notes and end; Delete and F2 do the same in
    // keyPressEvent.
    if (card.kind == core::CardKind::group && it.kind != ResultItem::card_row) {
        menu.addSeparator();
        QAction* group = menu.addAction(card.left_out ? QStringLiteral("Incluir el grupo al ordenar")
                                                      : QStringLiteral("Dejar el grupo donde está"));
        group->setObjectName(card.left_out ? QStringLiteral("includeGroupAction") : QStringLiteral("leaveGroupOutAction"));
        group->setShortcut(QKeySequence(Qt::Key_Delete));
        connect(group, &QAction::triggered, this,
                act(card.left_out ? RowAction::include_group : RowAction::leave_group_out, -1));
        QAction* rename = menu.addAction(QStringLiteral("Cambiar el nombre de la carpeta…"));
        rename->setObjectName(QStringLiteral("renameGroupAction"));
        rename->setShortcut(QKeySequence(Qt::Key_F2));
        connect(rename, &QAction::triggered, this, act(RowAction::rename_group, -1));
    }
    // The same condition as _request_comparison, so the menu never offers a comparison that would
    // be refused.
    if (card.kind == core::CardKind::group && card.rows.size() >= 2) {
        if (!menu.isEmpty()) {
            menu.addSeparator();
        }
        QAction* compare = menu.addAction(it.kind == ResultItem::card_row
                                              ? QStringLiteral("¿Qué cambió respecto a la versión anterior?")
                                              : QStringLiteral("¿Qué cambió?"));
        compare->setObjectName(QStringLiteral("compareAction"));
        compare->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
        connect(compare, &QAction::triggered, this, [this, index] { _request_comparison(index); });
    }
    if (menu.isEmpty()) {
        return;
    }
    // The line the menu acts on becomes current, so the list shows which one it is.
    setCurrentIndex(index);
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : viewport()->mapToGlobal(visualRect(index).bottomLeft() + QPoint(CARD_PADDING, 0));
    menu.exec(at);
}

// Out-of-range lines are ignored. The list is laid out whole first, so scrollTo can find the
// line's place and the scroll range reaches it.
void ResultView::go_to(int line) {
    if (line < 0 || line >= _model->rowCount()) {
        return;
    }
    const QModelIndex index = _model->index(line);
    lay_out_whole();
    setCurrentIndex(index);
    scrollTo(index, QAbstractItemView::PositionAtTop);
}

void ResultView::lay_out_whole() {
    if (layoutMode() == QListView::Batched) {
        // The batches lay the lines out while the list is idle, and the scroll range grows with them: a
        // place gone to needs its line, and the range to reach it, now. Until the next result the list is
        // laid out whole, which its fixed heights make quick.
        setLayoutMode(QListView::SinglePass);
    }
    // Runs any pending layout now instead of waiting for the event loop.
    executeDelayedItemsLayout();
}

void ResultView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    // The keypad flag is dropped so that Enter and Delete on the numeric keypad count as plain
    // keys.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Ctrl+D is handled first, on any card line; when it is refused the key goes on to the checks
    // below and the list.
    if (event->key() == Qt::Key_D && modifiers == Qt::ControlModifier && _request_comparison(current)) {
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_F2) && modifiers == Qt::NoModifier &&
        current.isValid()) {
        const ResultModel::Item& it = _model->item(current.row());
        // Delete and F2 act only on the lines of a group; on other lines the list receives them.
        if (is_card_line(it.kind) && _model->card(it).kind == core::CardKind::group) {
            const core::Card& card = _model->card(it);
            const int card_index = static_cast<int>(it.card);
            // F2 renames the group from any of its lines.
            if (event->key() == Qt::Key_F2) {
                emit action_requested(RowAction::rename_group, card_index, -1, -1);
            } else if (it.kind == ResultItem::card_row) {
                // Delete on a row toggles between taking it out and putting it back, as the
                // context menu does.
                const bool decided = card.rows[it.row].decision != core::RowDecision::none;
                emit action_requested(decided ? RowAction::put_back : RowAction::take_out, card_index,
                                      static_cast<int>(it.row), -1);
            } else {
                // Delete on a head, note or end toggles whether the whole group is left out.
                emit action_requested(card.left_out ? RowAction::include_group : RowAction::leave_group_out,
                                      card_index, -1, -1);
            }
            event->accept();
            return;
        }
    }
    // Return or Enter opens a row's document; on other lines the checks below or the list get the
    // key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        if (const QString path = _document_at(current); !path.isEmpty()) {
            emit open_requested(path);
            event->accept();
            return;
        }
    }
    // Space or Return on a note shows its full text.
    if (current.isValid() && _model->item(current.row()).kind == ResultItem::card_note &&
        modifiers == Qt::NoModifier &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        _show_note(current);
        event->accept();
        return;
    }
    // On a head, Space, Return and Enter toggle the card, Left folds it and Right opens it;
    // set_open ignores a request for the state the card is already in.
    if (current.isValid() && _model->item(current.row()).kind == ResultItem::card_head &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        const std::size_t card = _model->item(current.row()).card;
        switch (event->key()) {
            case Qt::Key_Space:
            case Qt::Key_Return:
            case Qt::Key_Enter:
                _model->toggle(card);
                event->accept();
                return;
            case Qt::Key_Left:
                _model->set_open(card, false);
                event->accept();
                return;
            case Qt::Key_Right:
                _model->set_open(card, true);
                event->accept();
                return;
            default:
                break;
        }
    }
    // Every other key, including the arrows off a head, goes to QListView for its usual moving
    // about.
    QListView::keyPressEvent(event);
}

}  // namespace tramelo::gui
