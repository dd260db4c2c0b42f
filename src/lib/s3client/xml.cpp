/*
 * Reads S3's answers with pugixml and writes the one document that completes a multipart upload.
 * Each parser loads the body into a document of its own, looks at the root or its direct children
 * by local name, and copies the text into strings before the document is destroyed. A missing
 * element reads as empty text, so callers meet an empty string rather than a failure unless the
 * parser checks for it.
 */
#include "lib/s3client/xml.hpp"

#include <pugixml.hpp>
#include <sstream>

#include "base/text.hpp"

namespace s3client {

namespace {

constexpr std::size_t kBodyExcerpt = 200;

// load_buffer copies the bytes, so the body stays unchanged. Any parse error counts as no
// document, even when pugixml built part of the tree before it.
bool load(pugi::xml_document& document, std::string_view body) {
  return !body.empty() && document.load_buffer(body.data(), body.size());
}

// S3's documents carry a namespace on the root; names are compared without it.
std::string_view localName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Looks at direct children only and returns the first match. Without one it returns pugixml's null
// node, on which text().as_string() gives "", so callers chain the calls unchecked.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node node : parent.children()) {
    if (node.type() == pugi::node_element && localName(node) == name) return node;
  }
  return {};
}

}  // namespace

std::optional<ServiceError> parseError(std::string_view body) {
  pugi::xml_document document;
  if (!load(document, body)) return std::nullopt;
  pugi::xml_node root = document.document_element();
  if (localName(root) != "Error") return std::nullopt;
  // A root named Error is enough: an absent Code, Message or Region is left empty.
  return ServiceError{child(root, "Code").text().as_string(), child(root, "Message").text().as_string(),
                      child(root, "Region").text().as_string()};
}

base::Error answerError(long status, std::string_view body) {
  if (auto error = parseError(body)) {
    // Avoids a dangling colon: status 403 with the code AccessDenied and no message ends after the
    // code.
    if (error->Message.empty()) return base::Error::make("S3 ответил %d %s", status, error->Code);
    return base::Error::make("S3 ответил %d %s: %s", status, error->Code, error->Message);
  }
  // Cut before trimming, so a body that starts with 200 blanks leaves no excerpt and only the
  // status is reported.
  std::string excerpt = base::TrimSpace(body.substr(0, kBodyExcerpt));
  if (excerpt.empty()) return base::Error::make("S3 ответил %d", status);
  return base::Error::make("S3 ответил %d: %s", status, excerpt);
}

std::optional<std::string> parseLocation(std::string_view body) {
  pugi::xml_document document;
  if (!load(document, body)) return std::nullopt;
  pugi::xml_node root = document.document_element();
  if (localName(root) != "LocationConstraint") return std::nullopt;
  return std::string(root.text().as_string());
}

base::Result<std::string> parseUploadId(std::string_view body) {
  pugi::xml_document document;
  std::string uploadId;
  // The root's name is not checked. A malformed body, an absent UploadId and an empty one all
  // leave uploadId empty and end in the same error.
  if (load(document, body)) uploadId = child(document.document_element(), "UploadId").text().as_string();
  if (uploadId.empty()) return base::fail("в ответе S3 нет идентификатора составной загрузки (UploadId)");
  return uploadId;
}

std::string completeMultipartBody(const std::vector<std::string>& etags) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("CompleteMultipartUpload");
  root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
  // The position alone decides the part number: etags[0] becomes part 1, so the caller's vector
  // must be in part order without gaps.
  for (std::size_t i = 0; i < etags.size(); ++i) {
    pugi::xml_node part = root.append_child("Part");
    part.append_child("PartNumber").text().set(static_cast<unsigned long long>(i + 1));
    part.append_child("ETag").text().set(etags[i].c_str());
  }
  std::ostringstream out;
  // format_raw leaves out indentation and line breaks; pugixml still writes the XML declaration in
  // front.
  document.save(out, "", pugi::format_raw);
  return out.str();
}

}  // namespace s3client
