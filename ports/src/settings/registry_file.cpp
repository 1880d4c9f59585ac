/*
 * Looks up one value in registry export text by reading it from top to bottom, as an import would
 * apply it. Later lines override earlier ones, and a deletion of the key or the value undoes what
 * was found before it.
 */
#include "ports/registry_file.h"

#include <string>

#include "base/ascii_text.h"
#include "settings/registry_encoding.h"
#include "settings/registry_syntax.h"

namespace tandril::posix {

bool FindRegistryValue(std::string_view fileText, std::string_view keyPath,
                       std::string_view valueName, std::vector<std::uint8_t> &data,
                       RegistryDataForm *form) {
  using namespace registry;
  data.clear();
  // Declared outside the block because `text` points into it for the rest of the search.
  std::string narrow;
  std::string_view text = fileText;
  if (HasUtf16Bom(fileText)) {
    narrow = Utf16ToNarrow(fileText);
    text = narrow;
  }
  KeyScope scope(keyPath);
  bool found = false;
  std::vector<std::uint8_t> bytes;
  for (std::size_t pos = FirstLine(text); pos < text.size();) {
    const Line line = ScanLine(text, pos);
    pos = line.next;
    if (scope.Step(line)) {
      found = false;
      data.clear();
    }
    if (line.kind != LineKind::kValue || !scope.inKey() || !NameMatches(line.name, valueName)) {
      continue;
    }
    switch (ParseData(text, line, bytes)) {
      case DataKind::kBytes:
        data.swap(bytes);
        found = true;
        // The form is judged from how the data is written. It is not reset by a later deletion, so
        // it means something only when the result is true.
        if (form != nullptr) {
          const std::string_view written = text.substr(line.dataBegin);
          *form = written.starts_with('"')                    ? RegistryDataForm::kString
                  : StartsWithIgnoringCase(written, "dword:") ? RegistryDataForm::kNumber
                                                              : RegistryDataForm::kBytes;
        }
        break;
      case DataKind::kDelete:
        data.clear();
        found = false;
        break;
      // A line that cannot be parsed changes nothing: an earlier good value stays in force.
      case DataKind::kMalformed:
        break;
    }
  }
  return found;
}

}  // namespace tandril::posix
