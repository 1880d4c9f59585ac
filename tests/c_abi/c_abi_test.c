/* The module seen from C, as a host sees it: dlopen, the five calls by name, result codes. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tandril/transport.h"

typedef uint32_t (*CloseFn)(Channel *);
typedef uint32_t (*EnumFn)(EnumCallback, const char *, const char *, uint32_t);
typedef uint32_t (*OpenFn)(PeripheralId, uint32_t, uint32_t, uint32_t, Channel **);
typedef uint32_t (*ReadFn)(Channel *, void *, uint32_t *);
typedef uint32_t (*WriteFn)(Channel *, const void *, uint32_t *);

static int failures = 0;

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

/* dlsym hands back an object pointer; copying it is the portable way to a function pointer. */
#define LOAD(fn, lib, name)           \
  do {                                \
    void *sym_ = dlsym(lib, name);    \
    memcpy(&(fn), &sym_, sizeof(fn)); \
  } while (0)

static int Reported(PeripheralId id) {
  (void)id;
  return 1;
}

/* The database file and SQLite's companions of it, then the directory itself. */
static void RemoveDatabase(const char *dir) {
  static const char *const kFiles[] = {"peripherals.db", "peripherals.db-journal",
                                       "peripherals.db-wal", "peripherals.db-shm"};
  char path[96];
  for (size_t i = 0; i < sizeof kFiles / sizeof kFiles[0]; ++i) {
    snprintf(path, sizeof path, "%s/%s", dir, kFiles[i]);
    unlink(path);
  }
  CHECK(rmdir(dir) == 0); /* nothing else was left behind */
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBTANDRIL\n", argv[0]);
    return 2;
  }
  /* Settings, database and port table of this run's own: nothing outside the temporary
   * directory is read or written. */
  char dir[] = "/tmp/tandril-cabi.XXXXXX";
  if (mkdtemp(dir) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  char registry[64];
  char db[64];
  snprintf(registry, sizeof registry, "%s/registry.reg", dir);
  snprintf(db, sizeof db, "%s/peripherals.db", dir);
  setenv("TANDRIL_REGISTRY", registry, 1);
  setenv("TANDRIL_DB", db, 1);
  char shm[64];
  snprintf(shm, sizeof shm, "/tandril-cabi-%ld", (long)getpid());
  setenv("TANDRIL_SHM_NAME", shm, 1);
  char shmPath[96];
  snprintf(shmPath, sizeof shmPath, "/dev/shm%s", shm);

  /* Loading and unloading alone attaches nothing and opens nothing. */
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  CHECK(lib != NULL);
  if (lib == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    RemoveDatabase(dir);
    return 1;
  }
  CHECK(dlclose(lib) == 0);
  CHECK(access(shmPath, F_OK) != 0);

  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  CHECK(lib != NULL);
  CloseFn closeFn;
  EnumFn enumFn;
  OpenFn openFn;
  ReadFn readFn;
  WriteFn writeFn;
  LOAD(closeFn, lib, "TRXCloseChannel");
  LOAD(enumFn, lib, "TRXEnumPeripherals");
  LOAD(openFn, lib, "TRXOpenChannel");
  LOAD(readFn, lib, "TRXReadChannel");
  LOAD(writeFn, lib, "TRXWriteChannel");
  CHECK(closeFn && enumFn && openFn && readFn && writeFn);
  /* Internal names stay hidden. */
  CHECK(dlsym(lib, "_ZN7tandril14ParsePortNameESt17basic_string_viewIcSt11char_traitsIcEE") ==
        NULL);
  if (!(closeFn && enumFn && openFn && readFn && writeFn)) {
    RemoveDatabase(dir);
    return 1;
  }

  CHECK(enumFn(Reported, "Other", NULL, 0) == TRX_NOT_SERVED);
  CHECK(enumFn(Reported, "", NULL, 0) == TRX_NOT_SERVED);
  CHECK(enumFn(Reported, NULL, NULL, 0) == TRX_NOT_SERVED);

  Channel *channel = (Channel *)&failures; /* must be overwritten */
  CHECK(openFn(0, 0, 0, 0, &channel) == TRX_CHANNEL_FAILED);
  CHECK(channel == NULL);

  unsigned char buffer[8];
  uint32_t count = sizeof buffer;
  CHECK(readFn(NULL, buffer, &count) == TRX_CHANNEL_FAILED);
  CHECK(count == 0);
  count = sizeof buffer;
  CHECK(writeFn(NULL, buffer, &count) == TRX_CHANNEL_FAILED);
  CHECK(count == 0);
  CHECK(closeFn(NULL) == TRX_OK);

  dlclose(lib);
  unlink(shmPath);
  RemoveDatabase(dir);
  if (failures == 0) {
    printf("c_abi: all checks passed\n");
  }
  return failures == 0 ? 0 : 1;
}
