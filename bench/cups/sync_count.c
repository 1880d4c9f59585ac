/* libtandril-bench-synccount.so: preloaded into a program, counts its fsync and fdatasync
 * calls (SQLite's only ways to wait for the disk) and, as it exits, appends
 * "fsync N fdatasync M" to the file TANDRIL_SYNC_COUNT_FILE names. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_int fsyncs;
static atomic_int fdatasyncs;

__attribute__((visibility("default"))) int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) {
    void *found = dlsym(RTLD_NEXT, "fsync");
    memcpy(&real, &found, sizeof real);
  }
  atomic_fetch_add(&fsyncs, 1);
  return real(fd);
}

__attribute__((visibility("default"))) int fdatasync(int fd) {
  static int (*real)(int);
  if (real == NULL) {
    void *found = dlsym(RTLD_NEXT, "fdatasync");
    memcpy(&real, &found, sizeof real);
  }
  atomic_fetch_add(&fdatasyncs, 1);
  return real(fd);
}

/* After the program's own destructors (the database closes in one): lowest priority runs
 * last among those of this object, and a preloaded object's run after the program's. */
__attribute__((destructor)) static void Report(void) {
  const char *path = getenv("TANDRIL_SYNC_COUNT_FILE");
  if (path == NULL || *path == '\0') {
    return;
  }
  char line[64];
  const int length = snprintf(line, sizeof line, "fsync %d fdatasync %d\n", atomic_load(&fsyncs),
                              atomic_load(&fdatasyncs));
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    (void)!write(fd, line, (size_t)length);
    close(fd);
  }
}
