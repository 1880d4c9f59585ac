/*
 * Answers the peripheral database's C calls from entries held in memory. The getters look an entry
 * up by id and copy one of its fields into the caller's buffer, while DBGetList builds a linked
 * list over the same entries. Each C call logs its name and arguments before anything else, so a
 * failed call is logged too. The state is global: ResetDb has to run between tests, or entries and
 * switches leak from one into the next.
 */
#include "fakes/fake_peridb.h"

#include <algorithm>
#include <cstring>

#include "fakes/fake_platform.h"

namespace tandril::fake {
namespace {

FakeDb g_db;
PeripheralList g_list{};
// Backs the nodes DBGetList hands out, so pointers into a list hold only until the next DBGetList
// or ResetDb.
std::vector<PeripheralNode> g_nodes;

const DbEntry *Lookup(PeripheralId id) {
  auto it = std::find_if(g_db.entries.begin(), g_db.entries.end(),
                         [id](const DbEntry &entry) { return entry.id == id; });
  return it == g_db.entries.end() ? nullptr : &*it;
}

void Fill(char *buffer, std::size_t size, const std::string &text) {
  if (buffer == nullptr || size == 0) {
    return;
  }
  if (g_db.unterminated) {
    // A getter that breaks its promise: every byte set, no terminator anywhere.
    for (std::size_t i = 0; i < size; ++i) {
      buffer[i] = i < text.size() ? text[i] : 'X';
    }
    return;
  }
  // One byte is kept for the terminator: with size 4, "LPT1" is cut to "LPT".
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

FakeDb &Db() {
  return g_db;
}

void ResetDb() {
  // This also sets nextId back to 1, so ids repeat after a reset and one kept from before may name
  // a new entry.
  g_db = FakeDb{};
  g_list = PeripheralList{};
  g_nodes.clear();
}

PeripheralId AddDbEntry(const std::string &name, const std::string &port, const std::string &type) {
  const PeripheralId id = g_db.nextId++;
  g_db.entries.push_back({id, name, port, type});
  return id;
}

}  // namespace tandril::fake

using tandril::fake::CallLog;
using tandril::fake::g_db;

extern "C" {

PeripheralList *DBGetList(uint32_t selector) {
  CallLog().push_back("DBGetList " + std::to_string(selector));
  if (g_db.nullList) {
    return nullptr;
  }
  auto &nodes = tandril::fake::g_nodes;
  // The vector gets its full size before any node is linked; growing it afterwards could move the
  // nodes and leave next dangling.
  nodes.assign(g_db.entries.size(), PeripheralNode{});
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].value = g_db.entries[i].id;
    nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }
  tandril::fake::g_list.count = static_cast<uint32_t>(nodes.size());
  tandril::fake::g_list.head = nodes.empty() ? nullptr : nodes.data();
  return &tandril::fake::g_list;
}

uint32_t DBGetConnectionType(PeripheralId id, char *buffer) {
  CallLog().push_back("DBGetConnectionType " + std::to_string(id));
  const auto *entry = tandril::fake::Lookup(id);
  tandril::fake::Fill(buffer, DB_CONNECTION_TYPE_SIZE, entry ? entry->type : "");
  return entry ? 1 : 0;
}

uint32_t DBGetLocalPort(PeripheralId id, char *buffer, uint32_t *size) {
  CallLog().push_back("DBGetLocalPort " + std::to_string(id) + " size " +
                      std::to_string(size ? *size : 0));
  const auto *entry = tandril::fake::Lookup(id);
  // The size is read as the buffer's capacity and left unchanged. A null size counts as 0, which
  // makes Fill write nothing.
  tandril::fake::Fill(buffer, size ? *size : 0, entry ? entry->port : "");
  return entry ? 1 : 0;
}

uint32_t DBGetName(PeripheralId id, char *buffer) {
  CallLog().push_back("DBGetName " + std::to_string(id));
  const auto *entry = tandril::fake::Lookup(id);
  tandril::fake::Fill(buffer, DB_NAME_SIZE, entry ? entry->name : "");
  return entry ? 1 : 0;
}

PeripheralId DBAddEntry(uint32_t zero, const char *model, const char *port, const char *type) {
  CallLog().push_back("DBAddEntry " + std::to_string(zero) + "|" + model + "|" + port + "|" + type);
  if (g_db.addReturnsZero) {
    return 0;
  }
  return tandril::fake::AddDbEntry(model, port, type);
}

}  // extern "C"
