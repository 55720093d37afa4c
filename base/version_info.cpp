/*
 * Finds a named section in an ELF file and reads version strings from it, under function names
 * like those of the Windows version API. A caller takes the size from GetFileVersionInfoSize,
 * hands a block of that size to GetFileVersionInfo and then asks VerQueryValue for one text at a
 * time. The two file functions each search the section table anew, and no state is kept between
 * calls.
 */
#include "base/version_info.h"

#include <elf.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>

#include "base/text.h"

namespace kolvard {

namespace {

struct SectionPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

template <typename T>
bool ReadAt(std::ifstream& in, std::uint64_t offset, T& out) {
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(&out), sizeof out);
  return static_cast<bool>(in);
}

// Finds the version section in a 64-bit little-endian ELF file.
std::optional<SectionPlace> FindVersionSection(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return std::nullopt;
  Elf64_Ehdr header{};
  if (!ReadAt(in, 0, header)) return std::nullopt;
  // The entry size must equal sizeof(Elf64_Shdr) because the offsets below are counted in it, and
  // the index of the name table must lie within the section table.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= header.e_shnum) {
    return std::nullopt;
  }
  Elf64_Shdr names{};
  if (!ReadAt(in, header.e_shoff + std::uint64_t{header.e_shstrndx} * sizeof(Elf64_Shdr), names)) {
    return std::nullopt;
  }
  const std::string wanted = kVersionSectionName;
  for (std::uint16_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section{};
    if (!ReadAt(in, header.e_shoff + std::uint64_t{i} * sizeof(Elf64_Shdr), section)) return std::nullopt;
    if (section.sh_name >= names.sh_size || section.sh_type == SHT_NOBITS) continue;
    // One character longer than the name, so that the closing NUL is compared too and a longer
    // name with the same beginning does not match.
    std::string name(wanted.size() + 1, '\0');
    in.seekg(static_cast<std::streamoff>(names.sh_offset + section.sh_name));
    in.read(name.data(), static_cast<std::streamsize>(name.size()));
    if (!in) {
      // A short read at the end of the file leaves the stream failed, and the ReadAt for the next
      // section would fail with it.
      in.clear();
      continue;
    }
    if (std::memcmp(name.data(), wanted.c_str(), wanted.size() + 1) == 0) {
      if (section.sh_size > 16 * 1024 * 1024) return std::nullopt;  // not ours, whatever it is
      return SectionPlace{section.sh_offset, section.sh_size};
    }
  }
  return std::nullopt;
}

bool EqualsIgnoringCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return a[i] == '\0' && i == b.size();
}

}  // namespace

// Linux paths may be far longer than 260 characters, and a cut path would name another
// file, so none is cut.
std::string ModuleFileName() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path without an error and adds no NUL; a result that fills the buffer
    // may be cut, so it is read again into twice the space.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::uint32_t GetFileVersionInfoSize(const std::string& fileName) {
  const auto place = FindVersionSection(fileName);
  return place ? static_cast<std::uint32_t>(place->size) : 0;
}

bool GetFileVersionInfo(const std::string& fileName, std::vector<char>& block) {
  const auto place = FindVersionSection(fileName);
  if (!place) return false;
  std::ifstream in(fileName, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(place->offset));
  const auto count = std::min<std::uint64_t>(place->size, block.size());
  in.read(block.data(), static_cast<std::streamsize>(count));
  return static_cast<bool>(in);
}

std::optional<std::string> VerQueryValue(const std::vector<char>& block, const std::string& path) {
  if (block.size() < sizeof kVersionBlockMagic ||
      std::memcmp(block.data(), kVersionBlockMagic, sizeof kVersionBlockMagic) != 0) {
    return std::nullopt;
  }
  const char* p = block.data() + sizeof kVersionBlockMagic;
  const char* end = block.data() + block.size();
  auto nextText = [&](const char*& at) -> const char* {
    // The search stops at the end of the block, so a text without its NUL yields null instead of
    // being read past it.
    const void* nul = std::memchr(at, '\0', static_cast<size_t>(end - at));
    if (!nul) return nullptr;
    const char* text = at;
    at = static_cast<const char*>(nul) + 1;
    return text;
  };
  // After the magic come key and value texts by turns, each ended by a NUL; an empty key ends the
  // list, and the first matching key wins.
  while (p < end) {
    const char* key = nextText(p);
    if (!key || *key == '\0') break;
    if (p >= end) break;
    const char* value = nextText(p);
    if (!value) break;
    if (EqualsIgnoringCase(key, path)) return std::string(value);
  }
  return std::nullopt;
}

std::string MakeVersionBlock(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<VersionEntry> views;
  views.reserve(entries.size());
  for (const auto& [path, value] : entries) views.push_back({path, value});
  // The first call, given no buffer, supplies the size; the second fills the block.
  std::string block(WriteVersionBlock(views, nullptr), '\0');
  WriteVersionBlock(views, block.data());
  return block;
}

}  // namespace kolvard
