/*
 * Turns a core::Comparison into a QTextDocument for display. PageWriter does the formatting:
 * plain, struck-through removed, underlined added and italic fold marks. write_page walks the
 * changes in order. It shortens long unchanged stretches to context around the changes, records
 * the document range each run of changes covers, and stops with a closing note once the page grows
 * past PAGE_CHARACTERS. comparison_page fills the summary, the document and the ranges, and keeps
 * the comparison itself.
 */
#include "tramelo/gui/comparison_page.hpp"

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <string_view>

#include "tramelo/core/presentation/messages.hpp"

namespace tramelo::gui {

namespace {

// Takes the size explicitly, so a view that is not null-terminated converts correctly.
QString text_of(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Writes words into the page, one paragraph a block, counting what it has written.
class PageWriter {
public:
    PageWriter(QTextDocument& document, const ComparisonColors& colors) : _cursor(&document) {
        _plain.setForeground(colors.text);
        _removed.setForeground(colors.removed);
        _removed.setBackground(colors.removed_back);
        // Struck through and underlined, not only coloured: the marks must read without telling red
        // from green.
        _removed.setFontStrikeOut(true);
        _added.setForeground(colors.added);
        _added.setBackground(colors.added_back);
        _added.setFontUnderline(true);
        _fold.setForeground(colors.muted);
        _fold.setFontItalic(true);
        QTextBlockFormat block;
        block.setBottomMargin(8);
        _cursor.setBlockFormat(block);
        // One edit for the whole page: outside an edit, each insertion lays out its paragraph again to place
        // the cursor, which makes a long paragraph cost the square of its length.
        _cursor.beginEditBlock();
    }
    // Ending the edit block here means the document is only laid out as a whole once the writer
    // goes out of scope at the end of write_page.
    ~PageWriter() { _cursor.endEditBlock(); }
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // A character offset into the document; write_page records change ranges with it.
    int position() const { return _cursor.position(); }

    // The space before a word: a new paragraph where it holds a line break, else one space, none at the start.
    // A space inside a change takes the change's marks, so that the change reads as one stretch.
    void space(std::string_view space, const QTextCharFormat* format = nullptr) {
        if (space.find('\n') != std::string_view::npos) {
            if (!_cursor.atBlockStart()) {
                _cursor.insertBlock();
            }
        } else if (!space.empty() && !_cursor.atBlockStart()) {
            _cursor.insertText(QStringLiteral(" "), format != nullptr ? *format : _plain);
        }
    }

    // Writes words[from, to). Spaces between the words take the run's format. The first word's
    // space is written plain, or skipped when the caller has already written it outside the marks.
    void words(const std::vector<core::ChangeWord>& words, std::size_t from, std::size_t to, core::ChangeKind kind,
               bool space_before_first = true) {
        const QTextCharFormat& format = kind == core::ChangeKind::removed ? _removed
                                        : kind == core::ChangeKind::added ? _added
                                                                          : _plain;
        for (std::size_t k = from; k < to; ++k) {
            if (k > from) {
                space(words[k].space, &format);
            } else if (space_before_first) {
                space(words[k].space);
            }
            _cursor.insertText(text_of(words[k].word), format);
        }
    }

    // Writes the "[… count …]" marker in the muted italic format, separated by a plain space
    // unless a paragraph starts here.
    void fold(std::size_t words, const char* singular, const char* plural) {
        if (!_cursor.atBlockStart()) {
            _cursor.insertText(QStringLiteral(" "), _plain);
        }
        _cursor.insertText(QStringLiteral("[… ") + QString::fromStdString(core::counted(words, singular, plural)) +
                               QStringLiteral(" …]"),
                           _fold);
    }

    // Always opens a new paragraph, so the note never shares a line with the last word.
    void note(const QString& text) {
        _cursor.insertBlock();
        _cursor.insertText(text, _fold);
    }

private:
    QTextCursor _cursor;
    QTextCharFormat _plain;
    QTextCharFormat _removed;
    QTextCharFormat _added;
    QTextCharFormat _fold;
};

// Declared here so comparison_page can call it, while its definition stays below.
void write_page(ComparisonPage& page, const core::Comparison& comparison, const ComparisonColors& colors);

}  // namespace

ComparisonPage comparison_page(core::Comparison comparison, const ComparisonColors& colors) {
    ComparisonPage page;
    page.summary = QString::fromStdString(core::comparison_summary_text(comparison));
    page.document = std::make_unique<QTextDocument>();
    page.document->setUndoRedoEnabled(false);
    write_page(page, comparison, colors);
    // Moved only after write_page, which reads the comparison while it writes.
    page.comparison = std::move(comparison);
    return page;
}

namespace {

void write_page(ComparisonPage& page, const core::Comparison& comparison, const ComparisonColors& colors) {
    PageWriter writer(*page.document, colors);

    const std::vector<core::TextChange>& changes = comparison.changes;
    bool in_change = false;
    for (std::size_t k = 0; k < changes.size(); ++k) {
        const core::TextChange& change = changes[k];
        const std::vector<core::ChangeWord> words = core::words_of_change(change.text);
        const std::size_t n = words.size();
        if (n == 0) {
            continue;
        }
        // Unchanged text closes any run of changes, so the next change starts a new range.
        if (change.kind == core::ChangeKind::equal) {
            in_change = false;
            const bool first = k == 0;
            const bool last = k + 1 == changes.size();
            // Folding needs at least CONTEXT_WORDS + 6 words, so a fold always hides six or more.
            // The first stretch keeps only its tail, next to the first change, and the last
            // stretch keeps only its head.
            if (first && n > CONTEXT_WORDS + 5) {
                writer.fold(n - CONTEXT_WORDS, "palabra sin cambios", "palabras sin cambios");
                writer.words(words, n - CONTEXT_WORDS, n, change.kind);
            } else if (last && n > CONTEXT_WORDS + 5) {
                writer.words(words, 0, CONTEXT_WORDS, change.kind);
                writer.fold(n - CONTEXT_WORDS, "palabra sin cambios", "palabras sin cambios");
            } else if (!first && !last && n > 2 * CONTEXT_WORDS + 5) {
                writer.words(words, 0, CONTEXT_WORDS, change.kind);
                writer.fold(n - 2 * CONTEXT_WORDS, "palabra sin cambios", "palabras sin cambios");
                writer.words(words, n - CONTEXT_WORDS, n, change.kind);
            } else {
                writer.words(words, 0, n, change.kind);
            }
            continue;
        }
        if (!in_change) {
            // The limit is checked only where a run begins, so a run that has started is always
            // written in full and the page may end somewhat past PAGE_CHARACTERS.
            if (static_cast<std::size_t>(writer.position()) > PAGE_CHARACTERS) {
                // Every change still to come starts after an unchanged stretch, or is this one.
                for (std::size_t rest = k; rest < changes.size(); ++rest) {
                    // Counts runs, not changes. For kinds equal, removed, added, equal, added
                    // stopping at index 1, indices 1 and 4 start runs, so left_out is 2.
                    const bool starts = changes[rest].kind != core::ChangeKind::equal &&
                                        (rest == k || changes[rest - 1].kind == core::ChangeKind::equal);
                    page.left_out += starts ? 1 : 0;
                }
                break;
            }
            // The space before a change stays outside its marks.
            writer.space(words.front().space);
            // Starts an empty range at the current position; its end is set after each change of
            // the run is written.
            page.changes.push_back({writer.position(), writer.position()});
            in_change = true;
        } else {
            // A removed part followed directly by an added part stays in the same range, with the
            // plain space between them inside it.
            writer.space(words.front().space);
        }
        // Shortens a change only when more than 50 words would be hidden; otherwise it is shown
        // whole.
        const std::size_t shown = n > CHANGE_WORDS_SHOWN + 50 ? CHANGE_WORDS_SHOWN : n;
        writer.words(words, 0, shown, change.kind, /*space_before_first=*/false);
        if (shown < n) {
            writer.fold(n - shown, change.kind == core::ChangeKind::removed ? "palabra más borrada"
                                                                              : "palabra más añadida",
                        change.kind == core::ChangeKind::removed ? "palabras más borradas"
                                                                 : "palabras más añadidas");
        }
        page.changes.back().end = writer.position();
    }
    if (page.left_out > 0) {
        writer.note(QStringLiteral("[") +
                    QString::fromStdString(core::counted(page.left_out, "cambio más no cabe", "cambios más no caben")) +
                    QStringLiteral(" en esta vista; la línea de órdenes «tramelo --diff» los muestra todos.]"));
    }
}

}  // namespace

}  // namespace tramelo::gui
