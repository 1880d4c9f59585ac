/*
 * Scans registry export text once from top to bottom, tracking whether the current section is the
 * wanted key and what the wanted value is so far. A later line can replace or delete an earlier
 * hit, so the answer is known only at the end of the text.
 */
#include "platform/posix/registry_file.h"

#include <string>

#include "platform/posix/registry_encoding.h"
#include "platform/posix/registry_syntax.h"

namespace tandril::posix {

bool FindRegistryValue(std::string_view fileText, std::string_view keyPath,
                       std::string_view valueName, std::vector<std::uint8_t> &data) {
  using namespace registry;
  data.clear();
  std::string narrow;
  // `text` views either the caller's buffer or `narrow`, so `narrow` has to live as long as the
  // scan.
  std::string_view text = fileText;
  if (HasUtf16Bom(fileText)) {
    narrow = Utf16ToNarrow(fileText);
    text = narrow;
  }
  bool inKey = false;
  bool found = false;
  // Parsing fills this scratch buffer, so a malformed redefinition leaves the earlier value in
  // `data` intact.
  std::vector<std::uint8_t> bytes;
  for (std::size_t pos = FirstLine(text); pos < text.size();) {
    const Line line = ScanLine(text, pos);
    pos = line.next;
    switch (line.kind) {
      case LineKind::kSection:
        inKey = EqualIgnoringCase(line.key, keyPath);
        break;
      case LineKind::kDeleteSection:
        // A deleting section opens no key: value lines below it are ignored until the next
        // matching section.
        inKey = false;
        if (KeyDeletedBy(keyPath, line.key)) {
          found = false;
          data.clear();
        }
        break;
      case LineKind::kBadSection:
        inKey = false;
        break;
      case LineKind::kValue:
        if (inKey && NameMatches(line.name, valueName)) {
          switch (ParseData(text, line, bytes)) {
            case DataKind::kBytes:
              data.swap(bytes);
              found = true;
              break;
            case DataKind::kDelete:
              data.clear();
              found = false;
              break;
            case DataKind::kMalformed:
              break;
          }
        }
        break;
      case LineKind::kBlank:
      case LineKind::kComment:
      case LineKind::kOther:
        break;
    }
  }
  return found;
}

}  // namespace tandril::posix
