// Reading what the server's pages and the browser's DOMs hold.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace tandril::webtest {

// What the first group of `pattern` matched, at each match in `text`, in order.
inline std::vector<std::string> FirstGroups(const std::string &text, const std::regex &pattern) {
  std::vector<std::string> groups;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    groups.push_back((*it)[1]);
  }
  return groups;
}

// The fleet table's rows, as the identifiers in their data-id attributes.
inline std::vector<std::string> RowIds(const std::string &html) {
  return FirstGroups(html, std::regex("<tr class=\"s-[a-z-]+\" data-id=\"([0-9]+)\""));
}

}  // namespace tandril::webtest
