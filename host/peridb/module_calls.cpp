// The five calls the module makes. None of them throws; a database that cannot be read gives
// empty texts and an empty list, one that cannot be written gives 0 from DBAddEntry.
#include <cstring>
#include <new>
#include <string_view>

#include "db_error.h"
#include "db_session.h"
#include "db_text.h"
#include "tandril/peridb.h"

namespace tandril::peridb {
namespace {

// Fills buffer (capacity bytes) with one text of a peripheral; empty when there is none.
// Returns 1 when found, and sets *written to the bytes written including the NUL.
uint32_t GetField(PeripheralId id, Field field, char *buffer, uint32_t capacity,
                  uint32_t *written) {
  *written = 0;
  if (buffer == nullptr || capacity == 0) {
    return 0;
  }
  *written = CopyText({}, buffer, capacity);
  try {
    Session session = OpenedSession();
    if (session.code != DB_OK) {
      return 0;
    }
    return session.store->CopyField(id, field, buffer, capacity, written) == DB_OK ? 1 : 0;
  } catch (...) {
    (void)OutOfResources("read the peripheral database");
    return 0;
  }
}

// A text the caller handed in: null and overlong ones are refused. strnlen keeps an
// unterminated text from being read far past the bound.
bool AcceptText(const char *text, const char *what, std::string_view *out) {
  if (text == nullptr) {
    (void)Fail(DB_ERROR_ARGUMENT, "cannot register a peripheral: no %s given", what);
    return false;
  }
  size_t length = strnlen(text, kMaxStoredText + 1);
  if (length > kMaxStoredText) {
    (void)Fail(DB_ERROR_ARGUMENT, "cannot register a peripheral: the %s is longer than %u bytes",
               what, kMaxStoredText);
    return false;
  }
  *out = std::string_view(text, length);
  return true;
}

PeripheralList gEmptyList{};

// Fills the session's list storage with every identifier, in order. On failure the storage
// holds an empty list. May throw std::bad_alloc.
int RebuildList(const Session &session) {
  ListStorage &storage = *session.storage;
  storage.list = PeripheralList{};
  storage.nodes.clear();
  if (int code = session.store->ListIds(storage.nodes); code != DB_OK) {
    storage.nodes.clear();
    return code;
  }
  // Linked only once the vector has stopped growing, so no link points at moved storage.
  for (size_t i = 0; i + 1 < storage.nodes.size(); ++i) {
    storage.nodes[i].next = &storage.nodes[i + 1];
  }
  storage.list.count = static_cast<uint32_t>(storage.nodes.size());
  storage.list.head = storage.nodes.empty() ? nullptr : storage.nodes.data();
  return DB_OK;
}

}  // namespace
}  // namespace tandril::peridb

using namespace tandril::peridb;

extern "C" {

// Every selector gives every peripheral; the module passes DB_LIST_ALL.
PeripheralList *DBGetList(uint32_t) {
  try {
    Session session = OpenedSession();
    if (session.code != DB_OK) {
      return &gEmptyList;
    }
    try {
      if (RebuildList(session) != DB_OK) {
        return &gEmptyList;
      }
    } catch (const std::bad_alloc &) {
      session.storage->nodes.clear();
      session.storage->list = PeripheralList{};
      (void)Fail(DB_ERROR_IO, "cannot list the peripherals: out of memory");
      return &gEmptyList;
    }
    return &session.storage->list;
  } catch (...) {
    (void)OutOfResources("list the peripherals");
    return &gEmptyList;
  }
}

uint32_t DBGetConnectionType(PeripheralId id, char *buffer) {
  uint32_t written = 0;
  return GetField(id, Field::kType, buffer, DB_CONNECTION_TYPE_SIZE, &written);
}

// *size is the buffer's size on the way in and the bytes written, including the NUL, on the
// way out (never more than went in). A null buffer or size, or a size of 0, writes nothing.
uint32_t DBGetLocalPort(PeripheralId id, char *buffer, uint32_t *size) {
  if (size == nullptr || buffer == nullptr || *size == 0) {
    return 0;
  }
  uint32_t written = 0;
  uint32_t found = GetField(id, Field::kPort, buffer, *size, &written);
  *size = written;
  return found;
}

uint32_t DBGetName(PeripheralId id, char *buffer) {
  uint32_t written = 0;
  return GetField(id, Field::kName, buffer, DB_NAME_SIZE, &written);
}

// The first argument is reserved; its value is not looked at.
PeripheralId DBAddEntry(uint32_t, const char *model, const char *port, const char *type) {
  std::string_view name, portName, connectionType;
  if (!AcceptText(model, "model name", &name) || !AcceptText(port, "port name", &portName) ||
      !AcceptText(type, "connection type", &connectionType)) {
    return 0;
  }
  try {
    Session session = OpenedSession();
    PeripheralId id = 0;
    if (session.code != DB_OK ||
        session.store->AddEntry(name, portName, connectionType, &id) != DB_OK) {
      return 0;
    }
    return id;
  } catch (...) {
    (void)OutOfResources("register a peripheral");
    return 0;
  }
}

}  // extern "C"
