#pragma once

// XML for the UPnP side, on pugixml: one parse of UTF-8 text with character and numeric references
// read and no DOCTYPE kept (nothing of a DTD is ever expanded: an unknown entity stays literal
// text), and namespace-qualified lookups resolved by hand (pugixml has no namespaces): a prefix is
// looked up on the element and its ancestors, an unprefixed name takes the nearest default xmlns.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace Zelvano::Upnp::Xml {

// False (with a reason) when the text is no well-formed document.
bool Parse(pugi::xml_document& document, std::string_view text, std::string& error);

std::string_view LocalName(const pugi::xml_node& element);
// The namespace URI of the element's name; empty when it has none.
std::string NamespaceOf(const pugi::xml_node& element);

bool Is(const pugi::xml_node& element, std::string_view localName, std::string_view namespaceUri);

// Every element below root (root excluded) that matches, in document order.
std::vector<pugi::xml_node> Descendants(const pugi::xml_node& root,
                                        const std::function<bool(const pugi::xml_node&)>& match);
// The first child element with that local name whose namespace is one of the given ones.
pugi::xml_node Child(const pugi::xml_node& element, std::string_view localName,
                     const std::vector<std::string>& namespaces);
// The element's text content, white space trimmed at both ends.
std::string Text(const pugi::xml_node& element);

// Text escaped for element content ("&", "<", ">").
std::string Escape(std::string_view text);

}  // namespace Zelvano::Upnp::Xml
