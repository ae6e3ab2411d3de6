#pragma once
// What the readers of XML inside documents (the parts of a DOCX or an ODT, a PDF's XMP metadata) share:
// names without the writer's choice of prefix, and a walk that hostile nesting cannot turn into a stack
// overflow.
#include <pugixml.hpp>

#include <string_view>

#include "tramelo/core/readers/document_dates.hpp"

namespace tramelo::core::xml {

inline std::string_view local_name(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

inline std::string_view local_name(const pugi::xml_node& n) {
    return local_name(std::string_view(n.name()));
}

// Visits the descendants of `root` in document order without recursion, so that hostile nesting cannot
// exhaust the stack: text nodes as well as elements, for mixed content such as an ODT's paragraphs. `visit`
// is asked about every node and returns whether to go below it; only an element's answer matters.
template <typename Visit>
void walk_nodes_below(const pugi::xml_node& root, Visit&& visit) {
    pugi::xml_node n = root.first_child();
    while (n) {
        if (visit(n) && n.type() == pugi::node_element && n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != root && !n.next_sibling()) {
            n = n.parent();
        }
        if (n == root) {
            break;
        }
        n = n.next_sibling();
    }
}

// The same walk over elements only: `visit` is asked about each element, and returns whether to go below it.
template <typename Visit>
void walk_below(const pugi::xml_node& root, Visit&& visit) {
    walk_nodes_below(root, [&visit](const pugi::xml_node& n) { return n.type() == pugi::node_element && visit(n); });
}

// What went wrong in a part that is not well formed, in Spanish, for the reader's message.
inline const char* parse_problem(pugi::xml_parse_status status) {
    switch (status) {
        case pugi::status_out_of_memory:
            return "memoria insuficiente";
        case pugi::status_unrecognized_tag:
            return "etiqueta no reconocida";
        case pugi::status_bad_pi:
            return "instrucción de procesamiento mal formada";
        case pugi::status_bad_comment:
            return "comentario mal formado";
        case pugi::status_bad_cdata:
            return "sección CDATA mal formada";
        case pugi::status_bad_doctype:
            return "declaración DOCTYPE mal formada";
        case pugi::status_bad_pcdata:
            return "texto mal formado";
        case pugi::status_bad_start_element:
            return "etiqueta de apertura mal formada";
        case pugi::status_bad_attribute:
            return "atributo mal formado";
        case pugi::status_bad_end_element:
            return "etiqueta de cierre mal formada";
        case pugi::status_end_element_mismatch:
            return "etiqueta de cierre que no corresponde";
        case pugi::status_no_document_element:
            return "no hay elemento raíz";
        default:
            return "error interno del analizador";
    }
}

// The dates among the child elements of `properties`, where an office format keeps its document's
// properties: the first `modified` and `created` (local names, W3CDTF text) each give one.
inline DocumentDates property_dates(const pugi::xml_node& properties, std::string_view modified,
                                    std::string_view created) {
    DocumentDates dates;
    for (const pugi::xml_node& n : properties.children()) {
        if (n.type() != pugi::node_element) {
            continue;
        }
        const std::string_view name = local_name(n);
        if (name == modified && !dates.modified) {
            dates.modified = parse_w3cdtf(n.text().get());
        } else if (name == created && !dates.created) {
            dates.created = parse_w3cdtf(n.text().get());
        }
    }
    return dates;
}

}  // namespace tramelo::core::xml
