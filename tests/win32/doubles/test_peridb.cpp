// A test peridb.dll: the host database as a text file that every test process shares,
// named by TANDRIL_TEST_DB (a Windows path). One peripheral per line:
//   id<TAB>connection type<TAB>local port<TAB>name
// DBAddEntry appends a line (or returns the id of an equal one), so a test reads back what
// the module registered.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tandril/peridb.h"

namespace {

// The members stand in the order of the fields on a line.
struct Entry {
  PeripheralId id = 0;
  std::string type;
  std::string port;
  std::string name;
};

// Empty when the variable is unset or does not fit: for too small a buffer the call returns the
// size it needs, which is not below path.size().
std::string DatabasePath() {
  std::array<char, MAX_PATH> path{};
  const DWORD n = GetEnvironmentVariableA("TANDRIL_TEST_DB", path.data(), path.size());
  return n > 0 && n < path.size() ? std::string(path.data(), n) : std::string();
}

// Reads the file anew on each call, so entries added by another process are seen.
std::vector<Entry> Load() {
  std::vector<Entry> entries;
  std::ifstream in(DatabasePath());
  std::string line;
  while (std::getline(in, line)) {
    // A line may end in CR LF; the CR would otherwise become part of the name.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    std::istringstream fields(line);
    Entry e;
    std::string id;
    // A line short of a field is skipped. The name comes last and runs to the line's end, so it
    // may hold tabs itself. The id must be a decimal number.
    if (std::getline(fields, id, '\t') && std::getline(fields, e.type, '\t') &&
        std::getline(fields, e.port, '\t') && std::getline(fields, e.name)) {
      e.id = static_cast<PeripheralId>(std::stoul(id));
      entries.push_back(e);
    }
  }
  return entries;
}

// The result points into entries and lasts only as long as they do, so the callers keep the loaded
// vector beside it.
const Entry *Find(const std::vector<Entry> &entries, PeripheralId id) {
  for (const Entry &e : entries) {
    if (e.id == id) {
      return &e;
    }
  }
  return nullptr;
}

// Cuts text to fit and always terminates it: size 4 turns "LPT1" into "LPT". size must be at least
// 1, as size - 1 would wrap round at 0.
void Fill(char *buffer, std::size_t size, const std::string &text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The list stays valid until the next DBGetList, as the module expects.
std::vector<PeripheralNode> g_nodes;
PeripheralList g_list{};

}  // namespace

extern "C" PeripheralList *DBGetList(uint32_t) {
  const std::vector<Entry> entries = Load();
  // Sized in full before the links are made, because growing the vector later would move the nodes
  // and leave next pointing at old memory. Two entries give node 0, node 1, null.
  g_nodes.assign(entries.size(), PeripheralNode{});
  for (std::size_t i = 0; i < entries.size(); ++i) {
    g_nodes[i].value = entries[i].id;
    g_nodes[i].next = i + 1 < entries.size() ? &g_nodes[i + 1] : nullptr;
  }
  g_list.count = static_cast<uint32_t>(g_nodes.size());
  g_list.head = g_nodes.empty() ? nullptr : g_nodes.data();
  return &g_list;
}

// Returns 0 when the id is known and 1 when not; the buffer then holds an empty string. The two
// calls below do the same.
extern "C" uint32_t DBGetConnectionType(PeripheralId id, char *buffer) {
  const std::vector<Entry> entries = Load();
  const Entry *e = Find(entries, id);
  Fill(buffer, DB_CONNECTION_TYPE_SIZE, e != nullptr ? e->type : "");
  return e != nullptr ? 0 : 1;
}

// size is read as the buffer's capacity and not written back.
extern "C" uint32_t DBGetLocalPort(PeripheralId id, char *buffer, uint32_t *size) {
  const std::vector<Entry> entries = Load();
  const Entry *e = Find(entries, id);
  Fill(buffer, *size, e != nullptr ? e->port : "");
  return e != nullptr ? 0 : 1;
}

extern "C" uint32_t DBGetName(PeripheralId id, char *buffer) {
  const std::vector<Entry> entries = Load();
  const Entry *e = Find(entries, id);
  Fill(buffer, DB_NAME_SIZE, e != nullptr ? e->name : "");
  return e != nullptr ? 0 : 1;
}

// An equal entry has the same model, port and type; the first argument plays no part. A new id is
// one above the highest in the file: 1 and 4 give 5, an empty file gives 1.
extern "C" PeripheralId DBAddEntry(uint32_t, const char *model, const char *port,
                                   const char *type) {
  const std::vector<Entry> entries = Load();
  PeripheralId last = 0;
  for (const Entry &e : entries) {
    if (e.name == model && e.port == port && e.type == type) {
      return e.id;
    }
    last = std::max(last, e.id);
  }
  std::ofstream out(DatabasePath(), std::ios::app);
  out << (last + 1) << '\t' << type << '\t' << port << '\t' << model << '\n';
  // 0 reports a file that could not be opened. The stream closes on return, so the line is handed
  // to the file before the caller has the id.
  return out ? last + 1 : 0;
}
