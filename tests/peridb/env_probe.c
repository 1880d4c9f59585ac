/* Prints where the database library would look (DBPath) and the host's name (DBHostId), one
 * per line. The library is loaded by its full path (argv[1]): a set-user-ID copy of this
 * program neither expands $ORIGIN nor reads LD_LIBRARY_PATH. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

typedef const char *(*TextCall)(void);

/* A set-ID process cannot read its own environment through /proc, where the sanitizers look
 * for their options, and the leak checker cannot stop the threads of a process that may not
 * be traced: under the sanitizers, this program leaves leaks unchecked (the runtime looks the
 * option up among the program's exported symbols). */
__attribute__((visibility("default"))) const char *__asan_default_options(void);
const char *__asan_default_options(void) {
  return "detect_leaks=0";
}

/* dlsym hands back an object pointer; copying it is the portable way to a function pointer. */
static TextCall Find(void *library, const char *name) {
  void *symbol = dlsym(library, name);
  TextCall call = NULL;
  if (symbol != NULL) {
    memcpy(&call, &symbol, sizeof call);
  }
  return call;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBPERIDB\n", argv[0]);
    return 2;
  }
  void *library = dlopen(argv[1], RTLD_NOW);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  TextCall path = Find(library, "DBPath");
  TextCall host = Find(library, "DBHostId");
  if (path == NULL || host == NULL) {
    return 1;
  }
  printf("%s\n%s\n", path(), host());
  return 0;
}
