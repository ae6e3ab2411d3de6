#pragma once
// What the readers of XML inside documents (a DOCX's parts, a PDF's XMP metadata) share: names without the
// writer's choice of prefix, and a walk that hostile nesting cannot turn into a stack overflow.
#include <pugixml.hpp>

#include <string_view>

namespace tramelo::core::xml {

inline std::string_view local_name(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

inline std::string_view local_name(const pugi::xml_node& n) {
    return local_name(std::string_view(n.name()));
}

// Visits the descendants of `root` in document order without recursion, so that hostile nesting cannot
// exhaust the stack. `visit` returns whether to go below the node it was given.
template <typename Visit>
void walk_below(const pugi::xml_node& root, Visit&& visit) {
    pugi::xml_node n = root.first_child();
    while (n) {
        if (n.type() == pugi::node_element && visit(n) && n.first_child()) {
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

}  // namespace tramelo::core::xml
