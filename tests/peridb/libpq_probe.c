/* Opens the database location argv[2] through the library at argv[1] and prints the result,
 * the library's error line and whether libpq is mapped into the process afterwards. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

typedef int (*OpenCall)(const char *);
typedef const char *(*TextCall)(void);

static int LibpqMapped(void) {
  FILE *maps = fopen("/proc/self/maps", "r");
  char line[4096];
  int found = 0;
  while (maps != NULL && fgets(line, sizeof line, maps) != NULL) {
    found = found || strstr(line, "/libpq.so") != NULL;
  }
  if (maps != NULL) {
    fclose(maps);
  }
  return found;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBPERIDB LOCATION\n", argv[0]);
    return 2;
  }
  void *library = dlopen(argv[1], RTLD_NOW);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  void *open = dlsym(library, "DBOpen");
  void *error = dlsym(library, "DBLastError");
  OpenCall openCall = NULL;
  TextCall errorCall = NULL;
  if (open == NULL || error == NULL) {
    return 1;
  }
  memcpy(&openCall, &open, sizeof openCall);
  memcpy(&errorCall, &error, sizeof errorCall);
  const int result = openCall(argv[2]);
  printf("open %d\nerror %s\nlibpq %s\n", result, errorCall(),
         LibpqMapped() ? "mapped" : "not mapped");
  return 0;
}
