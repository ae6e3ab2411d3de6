#include "tramelo/core/readers/odt.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <optional>
#include <vector>

#include "tramelo/core/readers/file_bytes.hpp"
#include "tramelo/core/readers/xml_walk.hpp"
#include "tramelo/core/readers/zip_document.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/join.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {

namespace {

using xml::local_name;
using xml::walk_below;
using xml::walk_nodes_below;

constexpr const char* ODT_DAMAGED = "el ODT está dañado y no se puede leer";
constexpr const char* ODT_NOT_TEXT = "el ODT no contiene un documento de texto";
const char* const CONTENT_XML = "content.xml";
const char* const META_XML = "meta.xml";
const char* const MANIFEST_XML = "META-INF/manifest.xml";

// Tables nested deeper than this inside cells are not read, as in a DOCX: it keeps the recursion bounded.
constexpr int MAX_TABLE_NESTING = 32;

// The prefixes content.xml binds the OpenDocument namespaces to. Writers declare them all on the root; one
// left undeclared there keeps its usual prefix.
struct OdfNames {
    std::string office = "office:";
    std::string text = "text:";
    std::string table = "table:";
    std::string draw = "draw:";

    explicit OdfNames(const pugi::xml_node& root) {
        for (const pugi::xml_attribute& a : root.attributes()) {
            const std::string_view name = a.name();
            if (!name.starts_with("xmlns")) {
                continue;
            }
            std::string prefix;
            if (name.size() > 6 && name[5] == ':') {
                prefix = std::string(name.substr(6)) + ":";
            } else if (name.size() != 5) {
                continue;
            }
            const std::string_view uri = a.value();
            if (uri == "urn:oasis:names:tc:opendocument:xmlns:office:1.0") {
                office = prefix;
            } else if (uri == "urn:oasis:names:tc:opendocument:xmlns:text:1.0") {
                text = prefix;
            } else if (uri == "urn:oasis:names:tc:opendocument:xmlns:table:1.0") {
                table = prefix;
            } else if (uri == "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0") {
                draw = prefix;
            }
        }
    }
};

bool named(const pugi::xml_node& n, const std::string& prefix, std::string_view local) {
    const std::string_view name = n.name();
    return name.size() == prefix.size() + local.size() && name.starts_with(prefix) &&
           name.substr(prefix.size()) == local;
}

bool in_namespace(const pugi::xml_node& n, const std::string& prefix) {
    const std::string_view name = n.name();
    return !prefix.empty() && name.starts_with(prefix);
}

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

class ContentReader {
public:
    ContentReader(const OdfNames& names, std::size_t spaces_allowed)
        : n_(names), spaces_left_(spaces_allowed) {}

    bool is_paragraph(const pugi::xml_node& e) const {
        return named(e, n_.text, "p") || named(e, n_.text, "h");
    }
    bool is_table(const pugi::xml_node& e) const { return named(e, n_.table, "table"); }

    // Wrappers that only group block content, as content controls do in a DOCX: lists, sections, indexes.
    bool is_transparent(const pugi::xml_node& e) const {
        static constexpr std::string_view WRAPPERS[] = {
            "list",         "list-item",   "list-header",        "numbered-paragraph", "section",
            "index-body",   "index-title", "table-of-content",   "illustration-index", "table-index",
            "object-index", "user-index",  "alphabetical-index", "bibliography",
        };
        return in_namespace(e, n_.text) &&
               std::find(std::begin(WRAPPERS), std::end(WRAPPERS), local_name(e)) != std::end(WRAPPERS);
    }

    // A paragraph's visible text. White space in its text collapses to one space, as the format says and as
    // a word processor shows it; text:s, text:tab and text:line-break are the kept spaces, tabs and breaks.
    // Notes, comments and drawings (text boxes among them) are left out, as a DOCX's are.
    std::string paragraph(const pugi::xml_node& p) {
        std::string out;
        bool spaced = true;      // no collapsed space at a paragraph's start
        bool collapsed = false;  // whether the last character is a collapsed space
        walk_nodes_below(p, [&](const pugi::xml_node& node) {
            if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
                for (const char* c = node.value(); *c != '\0'; ++c) {
                    if (!is_xml_space(*c)) {
                        out += *c;
                        spaced = false;
                        collapsed = false;
                    } else if (!spaced) {
                        out += ' ';
                        spaced = true;
                        collapsed = true;
                    }
                }
                return false;
            }
            if (node.type() != pugi::node_element) {
                return false;
            }
            if (named(node, n_.text, "s")) {
                add_spaces(out, node);
                spaced = true;
                collapsed = false;
                return false;
            }
            if (named(node, n_.text, "tab")) {
                out += '\t';
                spaced = true;
                collapsed = false;
                return false;
            }
            if (named(node, n_.text, "line-break")) {
                out += '\n';
                spaced = true;
                collapsed = false;
                return false;
            }
            if (named(node, n_.text, "note") || named(node, n_.office, "annotation") ||
                in_namespace(node, n_.draw)) {
                return false;
            }
            return true;
        });
        // A collapsed space at the end is the writer's layout, not text.
        if (collapsed) {
            out.pop_back();
        }
        return out;
    }

    void append_table_cells(const pugi::xml_node& tbl, int depth, std::vector<std::string>& out) {
        walk_below(tbl, [&](const pugi::xml_node& row) {
            if (!named(row, n_.table, "table-row")) {
                return named(row, n_.table, "table-header-rows") || named(row, n_.table, "table-rows") ||
                       named(row, n_.table, "table-row-group");
            }
            // A covered cell is the hidden part of a merged one, read once from the cell that spans it.
            for (const pugi::xml_node& cell : row.children()) {
                if (named(cell, n_.table, "table-cell")) {
                    out.push_back(cell_text(cell, depth));
                }
            }
            return false;
        });
    }

private:
    // text:s stands for text:c spaces. The count is the writer's word: all of them together may add no more
    // than the part's own size, so a few bytes cannot ask for gigabytes of spaces.
    void add_spaces(std::string& out, const pugi::xml_node& s) {
        const unsigned long long asked = s.attribute((n_.text + "c").c_str()).as_ullong(1);
        const std::size_t count = static_cast<std::size_t>(std::min<unsigned long long>(asked, spaces_left_));
        out.append(count, ' ');
        spaces_left_ -= count;
    }

    // A cell's paragraphs joined by line breaks; a table nested in the cell adds its cells' text in place.
    std::string cell_text(const pugi::xml_node& cell, int depth) {
        std::vector<std::string> pieces;
        walk_below(cell, [&](const pugi::xml_node& e) {
            if (is_paragraph(e)) {
                pieces.push_back(paragraph(e));
                return false;
            }
            if (is_table(e)) {
                if (depth < MAX_TABLE_NESTING) {
                    append_table_cells(e, depth + 1, pieces);
                }
                return false;
            }
            return is_transparent(e);
        });
        return join(pieces, "\n");
    }

    const OdfNames& n_;
    std::size_t spaces_left_;
};

std::string text_from_content_xml(char* data, std::size_t size) {
    pugi::xml_document doc;
    // Whitespace-only text between two spans is a space the reader sees, so it is kept for the collapsing.
    const pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(data, size, pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) {
        throw Error(std::string(ODT_DAMAGED) + " (XML con " + xml::parse_problem(parsed.status) +
                        ", posición " + std::to_string(parsed.offset) + ")",
                    std::string("pugixml: ") + parsed.description());
    }
    const pugi::xml_node root = doc.document_element();
    if (local_name(root) != "document-content") {
        throw Error(ODT_NOT_TEXT);
    }
    const OdfNames names(root);
    // A spreadsheet or a presentation under an .odt name has a body, but no text in it.
    const pugi::xml_node text =
        root.child((names.office + "body").c_str()).child((names.office + "text").c_str());
    if (!text) {
        throw Error(ODT_NOT_TEXT);
    }

    ContentReader reader(names, size);
    std::vector<std::string> pieces;
    std::vector<pugi::xml_node> tables;
    walk_below(text, [&](const pugi::xml_node& n) {
        if (reader.is_paragraph(n)) {
            pieces.push_back(reader.paragraph(n));
            return false;
        }
        if (reader.is_table(n)) {
            tables.push_back(n);
            return false;
        }
        return reader.is_transparent(n);
    });
    // Paragraphs first, then the tables' cells, as the DOCX reader orders them: a document kept in both
    // formats then reads the same.
    for (const pugi::xml_node& tbl : tables) {
        reader.append_table_cells(tbl, 0, pieces);
    }

    std::string out = join(pieces, "\n");
    // A numeric character reference may name a surrogate or no character at all.
    if (!utf8::is_valid(out)) {
        return utf8::repair(out);
    }
    return out;
}

// Whether the manifest says content.xml is encrypted: ODF encrypts the parts themselves, not the ZIP, so
// libzip would hand over bytes that only look damaged.
bool content_encrypted(const std::string& manifest) {
    pugi::xml_document doc;
    if (!doc.load_buffer(manifest.data(), manifest.size())) {
        return false;
    }
    bool encrypted = false;
    walk_below(doc.document_element(), [&](const pugi::xml_node& n) {
        if (local_name(n) != "file-entry") {
            return false;
        }
        for (const pugi::xml_attribute& a : n.attributes()) {
            if (local_name(std::string_view(a.name())) == "full-path" &&
                std::string_view(a.value()) == CONTENT_XML) {
                for (const pugi::xml_node& c : n.children()) {
                    encrypted = encrypted || local_name(c) == "encryption-data";
                }
            }
        }
        return false;
    });
    return encrypted;
}

}  // namespace

namespace detail {

DocumentDates odt_dates_from_meta_xml(std::string_view meta_xml) {
    DocumentDates dates;
    pugi::xml_document doc;
    if (!doc.load_buffer(meta_xml.data(), meta_xml.size())) {
        return dates;
    }
    for (const pugi::xml_node& meta : doc.document_element().children()) {
        if (meta.type() == pugi::node_element && local_name(meta) == "meta") {
            const DocumentDates found = xml::property_dates(meta, "date", "creation-date");
            dates.modified = dates.modified ? dates.modified : found.modified;
            dates.created = dates.created ? dates.created : found.created;
        }
    }
    return dates;
}

Extracted odt_from_bytes(std::string_view bytes, std::size_t max_xml_bytes) {
    ZipArchiveHandle za = open_zip_document(bytes, "ODT");
    const zip_int64_t index = locate_zip_entry(za.get(), CONTENT_XML);
    if (index < 0) {
        throw Error("el ODT no contiene un documento de texto (falta content.xml)");
    }
    const std::optional<std::string> manifest =
        read_small_zip_entry(za.get(), MANIFEST_XML, MAX_ODT_SIDE_XML_BYTES);
    if (manifest && content_encrypted(*manifest)) {
        throw Error("el ODT está protegido con contraseña y no se puede leer");
    }
    std::string xml = read_zip_entry(za.get(), index, CONTENT_XML, max_xml_bytes, "ODT");
    const std::optional<std::string> meta = read_small_zip_entry(za.get(), META_XML, MAX_ODT_SIDE_XML_BYTES);
    za.reset();
    Extracted out{text_from_content_xml(xml.data(), xml.size()), {}};
    if (meta) {
        out.dates = odt_dates_from_meta_xml(*meta);
    }
    return out;
}

std::string odt_text_from_xml(std::string_view content_xml) {
    std::string copy(content_xml);
    return text_from_content_xml(copy.data(), copy.size());
}

}  // namespace detail

Extracted read_odt(const std::filesystem::path& path) {
    return detail::within_memory([&] { return detail::odt_from_bytes(detail::read_file_bytes(path)); });
}

}  // namespace tramelo::core
