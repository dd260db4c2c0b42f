#include "lib/webdav/multistatus.hpp"

#include <algorithm>
#include <pugixml.hpp>

#include "base/text.hpp"

namespace webdav {

namespace {

// The namespace an element's prefix stands for, from the xmlns attributes
// of the element and the elements around it.
std::string_view namespaceOf(const pugi::xml_node& element) {
  std::string_view name = element.name();
  std::size_t colon = name.find(':');
  std::string attribute = colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node node = element; node; node = node.parent()) {
    if (pugi::xml_attribute declared = node.attribute(attribute.c_str())) return declared.value();
  }
  return {};
}

std::string_view localNameOf(const pugi::xml_node& element) {
  std::string_view name = element.name();
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

Name nameOf(const pugi::xml_node& element) {
  return Name{std::string(namespaceOf(element)), std::string(localNameOf(element))};
}

bool isDav(const pugi::xml_node& node, std::string_view localName) {
  return node.type() == pugi::node_element && localNameOf(node) == localName && namespaceOf(node) == kDav;
}

pugi::xml_node davChild(const pugi::xml_node& parent, std::string_view localName) {
  for (pugi::xml_node node : parent.children()) {
    if (isDav(node, localName)) return node;
  }
  return {};
}

// "HTTP/1.1 200 OK" -> true.
bool statusIsOk(std::string_view statusLine) {
  // Kept as a string: TrimSpace returns a new one, which a view would outlive.
  const std::string text = base::TrimSpace(statusLine);
  std::size_t blank = text.find(' ');
  return blank != std::string::npos && text.substr(blank + 1).starts_with("200");
}

Property propertyOf(const pugi::xml_node& element) {
  Property property{nameOf(element), base::TrimSpace(element.text().as_string()), {}};
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_element) property.children.push_back(nameOf(child));
  }
  return property;
}

// The properties of one prop, the first of each name.
void addProperties(const pugi::xml_node& prop, std::vector<Property>& properties) {
  std::vector<Name> seen;
  for (pugi::xml_node element : prop.children()) {
    if (element.type() != pugi::node_element) continue;
    Name name = nameOf(element);
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    properties.push_back(propertyOf(element));
  }
}

Response responseOf(const pugi::xml_node& response) {
  Response parsed{base::TrimSpace(davChild(response, "href").text().as_string()), {}};
  for (pugi::xml_node propstat : response.children()) {
    if (!isDav(propstat, "propstat") || !statusIsOk(davChild(propstat, "status").text().as_string())) continue;
    addProperties(davChild(propstat, "prop"), parsed.properties);
  }
  return parsed;
}

}  // namespace

base::Result<Multistatus> parseMultistatus(std::string_view body) {
  pugi::xml_document document;
  if (body.empty() || !document.load_buffer(body.data(), body.size())) return base::fail("ответ сервера не XML");
  pugi::xml_node root = document.document_element();
  if (!isDav(root, "multistatus")) return base::fail("ответ сервера не multistatus");
  Multistatus multistatus;
  for (pugi::xml_node response : root.children()) {
    if (isDav(response, "response")) multistatus.responses.push_back(responseOf(response));
  }
  return multistatus;
}

}  // namespace webdav
