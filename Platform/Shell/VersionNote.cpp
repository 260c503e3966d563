/*
 * Looks up a key in the version note of an ELF file by walking its section table and reading the
 * note sections one at a time. A module handle is first turned into its file's native path, so
 * both entry points share the same search. The first matching note that has the key ends the
 * search.
 */
#include "Platform/Shell/VersionNote.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "Platform/Win32/Module.h"
#include "Platform/Win32/PathMap.h"

namespace Platform {

namespace {

// sizeof counts the NUL as well, which gives the 11 that the note stores as its name size.
constexpr char kOwner[] = "KelmoDrive";
constexpr std::uint64_t kMaxNoteSection = 1 << 20;

std::optional<std::string> ValueIn(const std::string& description, const std::string& key) {
  std::size_t at = 0;
  while (at < description.size()) {
    std::size_t end = description.find('\0', at);
    if (end == std::string::npos) end = description.size();
    std::string entry = description.substr(at, end - at);
    if (entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 && entry[key.size()] == '=')
      return entry.substr(key.size() + 1);
    at = end + 1;
  }
  return std::nullopt;
}

// Walks the notes of one section's bytes.
std::optional<std::string> FindInNotes(const std::vector<char>& notes, const std::string& key) {
  std::size_t at = 0;
  while (at + 12 <= notes.size()) {
    std::uint32_t nameSize, descriptionSize, type;
    std::memcpy(&nameSize, &notes[at], 4);
    std::memcpy(&descriptionSize, &notes[at + 4], 4);
    std::memcpy(&type, &notes[at + 8], 4);
    std::size_t name = at + 12;
    // Name and description are padded to 4 bytes: a name of 11 takes 12, so the description starts
    // 24 bytes after the note's start.
    std::size_t description = name + (static_cast<std::size_t>(nameSize) + 3) / 4 * 4;
    std::size_t next = description + (static_cast<std::size_t>(descriptionSize) + 3) / 4 * 4;
    // The sizes come from the file, so they are checked before the bytes are touched.
    if (description > notes.size() || description + descriptionSize > notes.size()) return std::nullopt;
    if (type == kVersionNoteType && nameSize == sizeof(kOwner) && std::memcmp(&notes[name], kOwner, sizeof(kOwner)) == 0) {
      std::string text(&notes[description], descriptionSize);
      if (auto value = ValueIn(text, key)) return value;
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadVersionValueFromFile(const std::string& nativePath, const std::string& key) {
  std::ifstream in(nativePath, std::ios::binary);
  if (!in) return std::nullopt;
  Elf64_Ehdr header;
  if (!in.read(reinterpret_cast<char*>(&header), sizeof(header))) return std::nullopt;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr))
    return std::nullopt;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  in.seekg(static_cast<std::streamoff>(header.e_shoff));
  if (!in.read(reinterpret_cast<char*>(sections.data()),
               static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))))
    return std::nullopt;
  for (const Elf64_Shdr& section : sections) {
    // The limit of 1 MiB bounds the buffer allocated from a size the file states.
    if (section.sh_type != SHT_NOTE || section.sh_size == 0 || section.sh_size > kMaxNoteSection) continue;
    std::vector<char> notes(section.sh_size);
    // A short read in an earlier round leaves the fail state set, and the seek would then fail
    // too.
    in.clear();
    in.seekg(static_cast<std::streamoff>(section.sh_offset));
    if (!in.read(notes.data(), static_cast<std::streamsize>(notes.size()))) continue;
    if (auto value = FindInNotes(notes, key)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> ReadVersionValue(HMODULE module, const std::string& key) {
  WCHAR path[4096];
  DWORD length = GetModuleFileNameW(module, path, 4096);
  // A length that fills the buffer means the path was cut off.
  if (length == 0 || length >= 4096) return std::nullopt;
  std::string native;
  if (ToNativePath(std::u16string_view(path, length), native) != 0) return std::nullopt;
  return ReadVersionValueFromFile(native, key);
}

}  // namespace Platform
