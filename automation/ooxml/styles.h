#pragma once

// The styles part: which cell formats show dates, and the look a newly linked cell gets
// (its own look plus the built-in "Hyperlink" cell style).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

namespace kolvard::ooxml {

// True when a number format code shows a date or a time (first section only).
bool IsDateFormatCode(std::string_view code);
bool IsBuiltinDateFormat(std::int32_t numFmtId);

class Styles {
 public:
  // A workbook without a styles part: every cell has the default look.
  Styles() = default;
  Styles(const std::string& xml, std::string partName);
  // A stylesheet for a workbook that has none, holding only the default look; it becomes
  // a part of the package only once a link needs the hyperlink look (Changed()).
  static Styles NewPart(std::string partName, bool strict);

  bool Exists() const { return exists_; }
  const std::string& PartName() const { return partName_; }
  bool IsDateXf(std::int64_t xf) const {
    return xf >= 0 && static_cast<std::size_t>(xf) < dateXf_.size() && dateXf_[static_cast<std::size_t>(xf)];
  }

  // Whether a cell of format `xf` is locked once its sheet is protected: what the
  // format's <protection> says, locked when it says nothing (as every cell is by default).
  bool IsLockedXf(std::uint32_t xf) const;

  // The cell format to give a cell whose format is `xf` when it becomes a hyperlink:
  // same number format, fill, border, alignment and protection, underlined font in the
  // theme's hyperlink colour, parent style "Hyperlink". Appends what is missing, reuses
  // what exists.
  std::uint32_t HyperlinkXfFor(std::uint32_t xf);

  bool Changed() const { return changed_; }
  std::string Serialize() const;

 private:
  void IndexFormats();
  // Gives a stylesheet that lacks them the default font, fills, borders and cell format,
  // which the hyperlink look is derived from.
  void EnsureDefaults();
  std::uint32_t HyperlinkStyleXf();
  // The index of an entry equal to `entry` in a section, appending a copy when there is none.
  std::uint32_t FindOrAppend(std::string_view sectionName, pugi::xml_node entry, std::vector<pugi::xml_node>& entries,
                             std::unordered_map<std::string, std::uint32_t>& index);
  std::uint32_t FindOrAppendFont(pugi::xml_node font);
  std::uint32_t FindOrAppendCellXf(pugi::xml_node xf);
  pugi::xml_node Section(std::string_view local, bool create);

  std::string partName_;
  bool exists_ = false;
  // Without a theme there is no theme colour 10: new parts name the colour itself.
  bool themeColour_ = true;
  pugi::xml_document doc_;
  std::string prefix_;  // namespace prefix of the part's elements, with colon
  std::vector<bool> dateXf_;
  std::vector<pugi::xml_node> fonts_;
  std::vector<pugi::xml_node> cellXfs_;
  std::vector<pugi::xml_node> styleXfs_;
  std::unordered_map<std::string, std::uint32_t> fontIndex_;  // canonical form -> index
  std::unordered_map<std::string, std::uint32_t> xfIndex_;    // canonical form -> index
  std::unordered_map<std::uint32_t, std::uint32_t> derived_;  // xf -> its hyperlink xf
  std::int64_t hyperlinkStyleXf_ = -1;
  bool changed_ = false;
};

}  // namespace kolvard::ooxml
