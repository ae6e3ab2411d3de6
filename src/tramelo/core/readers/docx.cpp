#include "tramelo/core/readers/docx.hpp"

#include <zip.h>
#include <pugixml.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "tramelo/core/readers/file_bytes.hpp"
#include "tramelo/core/readers/xml_walk.hpp"
#include "tramelo/core/readers/zip_document.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/join.hpp"
#include "tramelo/core/util/utf8.hpp"
#include "tramelo/core/util/zip_handles.hpp"

namespace tramelo::core {

namespace {

constexpr const char* DOCX_DAMAGED = "el DOCX está dañado y no se puede leer";

// Element names of WordprocessingML under whatever prefix the document binds its namespace to.
class WordNames {
public:
    explicit WordNames(std::string prefix) : prefix_(prefix.empty() ? std::string() : prefix + ":") {}

    bool is(const pugi::xml_node& n, std::string_view local) const {
        const std::string_view name = n.name();
        return name.size() == prefix_.size() + local.size() && name.substr(0, prefix_.size()) == prefix_ &&
               name.substr(prefix_.size()) == local;
    }
    std::string qualified(std::string_view local) const { return prefix_ + std::string(local); }

private:
    std::string prefix_;
};

using xml::local_name;
using xml::walk_below;

// Wrappers that only group block content: content controls and custom XML.
bool is_transparent(const WordNames& w, const pugi::xml_node& n) {
    return w.is(n, "sdt") || w.is(n, "sdtContent") || w.is(n, "customXml");
}

void append_run_text(const WordNames& w, const pugi::xml_node& run, std::string& out) {
    for (const pugi::xml_node& c : run.children()) {
        if (c.type() != pugi::node_element) {
            continue;
        }
        if (w.is(c, "t")) {
            for (const pugi::xml_node& t : c.children()) {
                if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) {
                    out += t.value();
                }
            }
        } else if (w.is(c, "tab") || w.is(c, "ptab")) {
            out += '\t';
        } else if (w.is(c, "br") || w.is(c, "cr")) {
            out += '\n';
        } else if (w.is(c, "noBreakHyphen")) {
            out += '-';
        }
    }
}

// A paragraph's visible text: its runs, also inside hyperlinks, fields, inline content controls and
// insertions. Paragraph properties (whose tab stops are not tabs), deleted or moved-away text and the
// fallback copy of alternate content are left out; text boxes live inside runs and are not read.
std::string paragraph_text(const WordNames& w, const pugi::xml_node& p) {
    std::string out;
    walk_below(p, [&](const pugi::xml_node& n) {
        if (w.is(n, "r")) {
            append_run_text(w, n, out);
            return false;
        }
        if (w.is(n, "pPr") || w.is(n, "del") || w.is(n, "moveFrom") || local_name(n) == "Fallback") {
            return false;
        }
        return true;
    });
    return out;
}

// Tables nested deeper than this inside cells are not read: no real document comes near it, and it keeps
// the recursion bounded.
constexpr int MAX_TABLE_NESTING = 32;

bool is_merge_continuation(const WordNames& w, const pugi::xml_node& tc) {
    const pugi::xml_node merge = tc.child(w.qualified("tcPr").c_str()).child(w.qualified("vMerge").c_str());
    if (!merge) {
        return false;
    }
    const pugi::xml_attribute val = merge.attribute(w.qualified("val").c_str());
    return !val || std::string_view(val.value()) == "continue";
}

void append_table_cells(const WordNames& w, const pugi::xml_node& tbl, int depth,
                        std::vector<std::string>& out);

// A cell's paragraphs joined by line breaks; a table nested in the cell adds its cells' text in place.
std::string cell_text(const WordNames& w, const pugi::xml_node& tc, int depth) {
    std::vector<std::string> pieces;
    walk_below(tc, [&](const pugi::xml_node& n) {
        if (w.is(n, "p")) {
            pieces.push_back(paragraph_text(w, n));
            return false;
        }
        if (w.is(n, "tbl")) {
            if (depth < MAX_TABLE_NESTING) {
                append_table_cells(w, n, depth + 1, pieces);
            }
            return false;
        }
        return is_transparent(w, n);
    });
    return join(pieces, "\n");
}

void append_table_cells(const WordNames& w, const pugi::xml_node& tbl, int depth,
                        std::vector<std::string>& out) {
    walk_below(tbl, [&](const pugi::xml_node& row) {
        if (!w.is(row, "tr")) {
            return is_transparent(w, row);
        }
        walk_below(row, [&](const pugi::xml_node& tc) {
            if (!w.is(tc, "tc")) {
                return is_transparent(w, tc);
            }
            // A vertically merged cell is read once, from the cell that starts the merge.
            if (!is_merge_continuation(w, tc)) {
                out.push_back(cell_text(w, tc, depth));
            }
            return false;
        });
        return false;
    });
}

// Parses document.xml in place (the buffer must outlive the call) and returns the text.
std::string text_from_document_xml(char* data, std::size_t size) {
    pugi::xml_document doc;
    // Whitespace-only text is kept when it is an element's only content, as in <w:t xml:space="preserve">
    // </w:t>.
    const pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(data, size, pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!parsed) {
        throw Error(std::string(DOCX_DAMAGED) + " (XML con " + xml::parse_problem(parsed.status) +
                        ", posición " + std::to_string(parsed.offset) + ")",
                    std::string("pugixml: ") + parsed.description());
    }
    const pugi::xml_node root = doc.document_element();
    if (local_name(root) != "document") {
        throw Error("el DOCX no contiene un documento de Word");
    }
    const std::string_view root_name = root.name();
    const auto colon = root_name.find(':');
    const WordNames w(colon == std::string_view::npos ? std::string()
                                                      : std::string(root_name.substr(0, colon)));
    const pugi::xml_node body = root.child(w.qualified("body").c_str());
    if (!body) {
        throw Error("el DOCX no contiene un documento de Word");
    }

    std::vector<std::string> pieces;
    std::vector<pugi::xml_node> tables;
    walk_below(body, [&](const pugi::xml_node& n) {
        if (w.is(n, "p")) {
            pieces.push_back(paragraph_text(w, n));
            return false;
        }
        if (w.is(n, "tbl")) {
            tables.push_back(n);
            return false;
        }
        return is_transparent(w, n);
    });
    // All body paragraphs come first, then the tables' cells, whatever their order in the document.
    for (const pugi::xml_node& tbl : tables) {
        append_table_cells(w, tbl, 0, pieces);
    }

    std::string text = join(pieces, "\n");
    // A numeric character reference may name a surrogate or no character at all.
    if (!utf8::is_valid(text)) {
        return utf8::repair(text);
    }
    return text;
}

const char* const DOCUMENT_XML = "word/document.xml";
const char* const CORE_XML = "docProps/core.xml";

std::string read_document_xml(zip_t* za, std::size_t max_xml_bytes) {
    const zip_int64_t index = detail::locate_zip_entry(za, DOCUMENT_XML);
    if (index < 0) {
        throw Error("el DOCX no contiene un documento de Word (falta word/document.xml)");
    }
    return detail::read_zip_entry(za, index, DOCUMENT_XML, max_xml_bytes, "DOCX");
}

}  // namespace

namespace detail {

std::string docx_text_from_bytes(std::string_view bytes, std::size_t max_xml_bytes) {
    return docx_from_bytes(bytes, max_xml_bytes).text;
}

DocumentDates docx_dates_from_core_xml(std::string_view core_xml) {
    DocumentDates dates;
    pugi::xml_document doc;
    if (!doc.load_buffer(core_xml.data(), core_xml.size())) {
        return dates;
    }
    // The properties are the root's children; their prefixes are the writer's choice.
    return xml::property_dates(doc.document_element(), "modified", "created");
}

Extracted docx_from_bytes(std::string_view bytes, std::size_t max_xml_bytes) {
    ZipArchiveHandle za = open_zip_document(bytes, "DOCX");
    std::string xml = read_document_xml(za.get(), max_xml_bytes);
    const std::optional<std::string> core = read_small_zip_entry(za.get(), CORE_XML, MAX_DOCX_CORE_XML_BYTES);
    za.reset();
    Extracted out{text_from_document_xml(xml.data(), xml.size()), {}};
    if (core) {
        out.dates = docx_dates_from_core_xml(*core);
    }
    return out;
}

std::string docx_text_from_xml(std::string_view document_xml) {
    std::string copy(document_xml);
    return text_from_document_xml(copy.data(), copy.size());
}

}  // namespace detail

std::string extract_docx(const std::filesystem::path& path) {
    return read_docx(path).text;
}

Extracted read_docx(const std::filesystem::path& path) {
    return detail::within_memory([&] { return detail::docx_from_bytes(detail::read_file_bytes(path)); });
}

}  // namespace tramelo::core
