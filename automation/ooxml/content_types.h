#pragma once

// `[Content_Types].xml`: what each part is, and the few entries a save may add.

#include <string>
#include <string_view>
#include <unordered_map>

#include <pugixml.hpp>

namespace kolvard::ooxml {

inline constexpr const char* kContentTypesPart = "[Content_Types].xml";

class ContentTypes {
 public:
  explicit ContentTypes(const std::string& xml);

  // The content type of a part (Override first, then Default by extension); "" if none.
  std::string Of(std::string_view partName) const;

  // Makes sure the part is covered: nothing when a Default or Override already covers it
  // with that type, else an Override is added. Never adds duplicates.
  void Cover(std::string_view partName, const std::string& contentType);
  // Adds a Default for the extension when there is none.
  void EnsureDefault(std::string_view extension, const std::string& contentType);

  bool Changed() const { return changed_; }
  std::string Serialize() const;

 private:
  pugi::xml_document doc_;
  std::unordered_map<std::string, std::string> defaults_;   // lower-case extension -> type
  std::unordered_map<std::string, std::string> overrides_;  // normalised part name -> type
  bool changed_ = false;
};

}  // namespace kolvard::ooxml
