/*
 * Asks the Filter Manager for the loaded file-system filters and answers with their names as JSON
 * text. The first find call opens a search handle, and later calls refill the same buffer, so each
 * name is copied out before the next call overwrites it. The text is put together only after the
 * handle is closed. The request itself is not read.
 */
#include "commonservice/MinifilterWorker.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Platform/Filter/FltUser.h"
#include "Platform/Text/CodePage.h"

namespace {

constexpr DWORD kBufferSize = 1024;

std::u16string NameOf(const BYTE* buffer) {
  // FilterNameLength counts bytes and the name needs no NUL: a length of 6 gives three characters.
  const auto* record = reinterpret_cast<const FILTER_FULL_INFORMATION*>(buffer);
  const auto* name = reinterpret_cast<const char16_t*>(buffer + offsetof(FILTER_FULL_INFORMATION, FilterNameBuffer));
  return std::u16string(name, record->FilterNameLength / sizeof(char16_t));
}

// A name as a JSON string: quoted, with its quotes, backslashes and control
// characters escaped and invalid text replaced.
std::string Quoted(const std::u16string& name) {
  return nlohmann::json(Platform::Utf16ToUtf8(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

INT32 F8B2D7A4C9E5F1A3::Run(const nlohmann::json&, CommonServiceResponse& response) {
  alignas(FILTER_FULL_INFORMATION) BYTE buffer[kBufferSize];
  DWORD returned = 0;
  HANDLE search = nullptr;
  HRESULT result = FilterFindFirst(FilterFullInformation, buffer, kBufferSize, &returned, &search);
  if (result < 0) {
    response.errorMsg = "FilterFindFirst failed";
    response.status = result;
    return result;
  }
  std::vector<std::u16string> names;
  // FilterFindFirst has already filled the buffer, so its record is stored before the next one is
  // asked for. The end of the list is a negative result too and ends the loop.
  do {
    names.push_back(NameOf(buffer));
    result = FilterFindNext(search, FilterFullInformation, buffer, kBufferSize, &returned);
  } while (result >= 0);
  FilterFindClose(search);

  // Built by hand because the library's compact output puts no space after a comma. The names a
  // and b give {"filters":["a", "b"]}.
  std::string text = "{\"filters\":[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += Quoted(names[i]);
  }
  text += "]}";
  response.responseData = std::move(text);
  response.status = 0;
  return 0;
}
