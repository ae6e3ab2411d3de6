#pragma once
// What the comparison window shows of two documents: their text as one column, removed words struck
// through, added ones underlined, each in its colour, and where each change starts. Built as a text document
// off the interface thread, so a pair of long documents never holds the window still while it is set out.
#include <QColor>
#include <QString>
#include <QTextDocument>
#include <cstddef>
#include <memory>
#include <vector>

#include "tramelo/core/analysis/comparison.hpp"

namespace tramelo::gui {

struct ComparisonColors {
    QColor text;
    QColor muted;
    QColor removed;
    QColor removed_back;
    QColor added;
    QColor added_back;
};

// Unchanged words kept on each side of a change; a longer unchanged stretch is shown folded, saying how many
// words it holds.
inline constexpr std::size_t CONTEXT_WORDS = 30;
// Words of one change shown before the rest of it is folded: a text replaced whole would otherwise fill the
// window with what one line says ("[… 4.312 palabras más …]").
inline constexpr std::size_t CHANGE_WORDS_SHOWN = 600;
// Characters shown in all: past them the page says how many changes are left out, so that setting out the
// page stays quick whatever the documents' length.
inline constexpr std::size_t PAGE_CHARACTERS = 400'000;

struct ComparisonPage {
    core::Comparison comparison;
    // "+3 párrafos, −1, 27 palabras cambiadas (+15 −12); parecido 94%".
    QString summary;
    // Owned by the page until a view takes it; it lives on the thread that made it until moved.
    std::unique_ptr<QTextDocument> document;
    // Where each change shown starts and ends in the document.
    struct Span {
        int start = 0;
        int end = 0;
    };
    std::vector<Span> changes;
    // Changes the page had no room for.
    std::size_t left_out = 0;
};

// Sets out `comparison` as a page in `colors`; the document belongs to the calling thread.
ComparisonPage comparison_page(core::Comparison comparison, const ComparisonColors& colors);

}  // namespace tramelo::gui
