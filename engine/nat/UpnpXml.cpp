/*
 * Wraps pugixml for documents that use namespaces. Parse fills a document owned by the caller, and
 * the lookups then walk its nodes, so that document must outlive every node and name view taken
 * from it. Is and Child compare names through LocalName and NamespaceOf, which makes the prefix a
 * sender chose irrelevant. A failed lookup gives a null node or an empty string, not an exception.
 */
#include "engine/nat/UpnpXml.h"

namespace Zelvano::Upnp::Xml {

bool Parse(pugi::xml_document& document, std::string_view text, std::string& error) {
    // parse_escapes reads "&amp;" and numeric references; without parse_doctype a DOCTYPE is
    // skipped whole, and pugixml never expands an entity declared in one.
    constexpr unsigned kOptions = (pugi::parse_default | pugi::parse_escapes) & ~pugi::parse_doctype;
    // load_buffer works on its own copy, so the text may go away after the call.
    const auto result = document.load_buffer(text.data(), text.size(), kOptions, pugi::encoding_utf8);
    if (!result) {
        error = result.description();
        return false;
    }
    if (!document.document_element()) {
        error = "No document element";
        return false;
    }
    return true;
}

// Turns "u:service" into "service"; a name without a colon comes back whole. The view points into
// the document's memory.
std::string_view LocalName(const pugi::xml_node& element) {
    std::string_view name = element.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string NamespaceOf(const pugi::xml_node& element) {
    const std::string_view name = element.name();
    const auto colon = name.find(':');
    const std::string attribute =
        colon == std::string_view::npos ? std::string("xmlns") : "xmlns:" + std::string(name.substr(0, colon));
    // For "s:Body" this looks for "xmlns:s", for "Body" plain "xmlns". The nearest declaration
    // wins even when its value is empty, and the walk ends at the document node, which is no
    // element.
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent()) {
        if (const auto declaration = node.attribute(attribute.c_str())) {
            return declaration.value();
        }
    }
    return {};
}

bool Is(const pugi::xml_node& element, std::string_view localName, std::string_view namespaceUri) {
    return element.type() == pugi::node_element && LocalName(element) == localName &&
           NamespaceOf(element) == namespaceUri;
}

std::vector<pugi::xml_node> Descendants(const pugi::xml_node& root,
                                        const std::function<bool(const pugi::xml_node&)>& match) {
    std::vector<pugi::xml_node> found;
    // Iterative, so that a deeply nested document cannot exhaust the stack.
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element && match(node)) {
            found.push_back(node);
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Climbs to the nearest ancestor with a next sibling. With root holding a and c, and b
        // inside a, the walk goes a, b, up to a, then c. The test against root keeps it from
        // running on into root's own siblings.
        while (node && node != root && !node.next_sibling()) {
            node = node.parent();
        }
        if (!node || node == root) {
            break;
        }
        node = node.next_sibling();
    }
    return found;
}

// Looks at direct children only. A child with the right name but another namespace is passed over,
// and an empty list of namespaces matches nothing.
pugi::xml_node Child(const pugi::xml_node& element, std::string_view localName,
                     const std::vector<std::string>& namespaces) {
    for (const auto& child : element.children()) {
        if (child.type() != pugi::node_element || LocalName(child) != localName) {
            continue;
        }
        const auto ns = NamespaceOf(child);
        for (const auto& wanted : namespaces) {
            if (ns == wanted) {
                return child;
            }
        }
    }
    return {};
}

std::string Text(const pugi::xml_node& element) {
    std::string text;
    // Joins the element's own text and CDATA pieces and leaves out text inside child elements.
    for (const auto& child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        }
    }
    const auto first = text.find_first_not_of(" \t\r\n");
    // Needed for blank or empty text: substr would throw on a start of npos.
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// One pass over the input, so the ampersands it writes are not escaped again. Quotes stay as they
// are, which makes the result unfit for attribute values.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace Zelvano::Upnp::Xml
