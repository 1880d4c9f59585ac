/* A small host as a third party writes it: built against the installed headers and linked
 * with the installed module and database, it finds the printers, then asks the first one
 * for its PJL status over a channel. Exits 0 when a printer was found and answered.
 *   consumer_host DATABASE */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <tandril/peridb_host.h>
#include <tandril/transport.h>

enum { kMaxFound = 8, kReadRounds = 30 };

static PeripheralId found[kMaxFound];
static unsigned foundCount;

static int32_t OnPeripheral(PeripheralId id) {
  if (foundCount < kMaxFound) {
    found[foundCount++] = id;
  }
  return 1;
}

/* Where the module was loaded from, so the caller can tell the installed one was used. */
static void ShowModule(void) {
  union {
    uint32_t (*call)(EnumCallback, const char *, const char *, uint32_t);
    void *address;
  } entry = {TRXEnumPeripherals};
  Dl_info info;
  if (dladdr(entry.address, &info) != 0 && info.dli_fname != NULL) {
    printf("module: %s\n", info.dli_fname);
  }
}

static int AskStatus(PeripheralId id) {
  Channel *channel = NULL;
  if (TRXOpenChannel(id, 0, 0, 0, &channel) != TRX_OK) {
    fprintf(stderr, "consumer_host: cannot open a channel to peripheral %u\n", id);
    return 1;
  }
  static const char query[] = "\033%-12345X@PJL INFO STATUS\r\n\033%-12345X";
  uint32_t count = (uint32_t)(sizeof query - 1);
  if (TRXWriteChannel(channel, query, &count) != TRX_OK || count != sizeof query - 1) {
    fprintf(stderr, "consumer_host: the status query went out short (%u bytes)\n", count);
    TRXCloseChannel(channel);
    return 1;
  }
  char answer[4096];
  size_t have = 0;
  for (int round = 0; round < kReadRounds && have < sizeof answer - 1; ++round) {
    count = (uint32_t)(sizeof answer - 1 - have);
    if (TRXReadChannel(channel, answer + have, &count) != TRX_OK) {
      break;
    }
    have += count;
    answer[have] = '\0';
    if (strchr(answer, '\f') != NULL) {
      break;
    }
  }
  answer[have] = '\0';
  TRXCloseChannel(channel);
  const char *code = strstr(answer, "CODE=");
  if (code == NULL) {
    fprintf(stderr, "consumer_host: no status answer (%zu bytes came back)\n", have);
    return 1;
  }
  printf("status: %.*s\n", (int)strcspn(code, "\r\n"), code);
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: consumer_host DATABASE\n");
    return 2;
  }
  ShowModule();
  if (DBOpen(argv[1]) != DB_OK) {
    fprintf(stderr, "consumer_host: %s\n", DBLastError());
    return 1;
  }
  if (TRXEnumPeripherals(OnPeripheral, TRX_TRANSPORT_NAME, NULL, 1) != TRX_OK) {
    fprintf(stderr, "consumer_host: the module refused the enumeration\n");
    return 1;
  }
  for (unsigned i = 0; i < foundCount; ++i) {
    char name[DB_NAME_SIZE];
    char port[DB_LOCAL_PORT_SIZE];
    uint32_t size = sizeof port;
    DBGetName(found[i], name);
    DBGetLocalPort(found[i], port, &size);
    printf("peripheral %u: %s on %s\n", found[i], name, port);
  }
  if (foundCount == 0) {
    fprintf(stderr, "consumer_host: no printer found\n");
    return 1;
  }
  const int result = AskStatus(found[0]);
  DBClose();
  return result;
}
