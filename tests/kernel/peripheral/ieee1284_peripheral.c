/* An IEEE 1284 printer at signal level for QEMU's ppdev-backed parallel port.
 *
 * QEMU's "-chardev parallel,path=P" hands every register access of the guest's parallel
 * port to ioctl()s on P (PPWDATA, PPWCONTROL, PPRSTATUS, ...). Preloaded into QEMU, this
 * library answers those ioctls for the descriptor that claimed P (PPCLAIM) as a printer
 * would: compatibility-mode bytes are latched on nStrobe and appended to a file, and the
 * IEEE 1284 negotiation is answered for nibble mode, with and without the device-ID
 * request, so the guest kernel's own probe reads the device ID and lp's reads get the
 * printer's answer. Every other descriptor and request goes to the real ioctl.
 *
 * The test can make the printer run out of paper, a switch no real printer has: three
 * writes of the data lines in a row with no control-line change between them, "PE1",
 * raise PError while the port is in forward idle, "PE0" lowers it again. Neither lp nor
 * the kernel's probe ever writes the data lines twice without a strobe in between; the
 * guest writes them through ppdev.
 *
 * Settings (environment): TANDRIL_PP_PATH the path QEMU opens; TANDRIL_PP_ID the device
 * ID text; TANDRIL_PP_ANSWER the back-channel bytes, sent once in order; TANDRIL_PP_OUT the
 * file the printed bytes are appended to. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <linux/ppdev.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* Control register bits as the host writes them (set = line asserted). */
enum { kStrobe = 0x01, kAutoFd = 0x02, kInit = 0x04, kSelectIn = 0x08 };

/* Extensibility bytes this printer takes up. */
enum { kNibble = 0x00, kNibbleDeviceId = 0x04 };

enum Phase {
  kCompat,      /* forward idle: bytes on nStrobe */
  kNegotiating, /* answered event 2, waiting for nStrobe and nAutoFd to go back (event 4) */
  kReverse,     /* in nibble mode: a nibble per nAutoFd pulse */
  kRefused,     /* negotiated a mode it does not have: waits for the host to terminate */
  kTerminating, /* answered event 24, waiting for nAutoFd (event 25) */
};

/* The lines the printer drives. */
struct Lines {
  int busy, nAck, pError, select, nFault;
};

static struct {
  int fd; /* the claimed descriptor, -1 before */
  uint8_t data, control;
  enum Phase phase;
  struct Lines lines;
  uint8_t extensibility;
  int secondNibble;
  const uint8_t *source; /* what the reverse channel sends now */
  size_t sourceLength, *sourcePos;
  uint8_t id[1026];
  size_t idLength, idPos;
  const char *answer;
  size_t answerLength, answerPos;
  FILE *out;
  int paperOut;      /* PError raised in forward idle (the test's switch above) */
  char unstrobed[3]; /* the data written since the last control-line change */
  size_t unstrobedLength;
} p = {.fd = -1};

static const struct Lines kIdle = {.busy = 0, .nAck = 1, .pError = 0, .select = 1, .nFault = 1};

static uint8_t StatusRegister(void) {
  /* Busy is inverted by the port's hardware; the others read as they are. */
  const int pError = p.lines.pError || (p.paperOut && p.phase == kCompat);
  return (uint8_t)((p.lines.busy ? 0 : 0x80) | (p.lines.nAck ? 0x40 : 0) | (pError ? 0x20 : 0) |
                   (p.lines.select ? 0x10 : 0) | (p.lines.nFault ? 0x08 : 0));
}

static int DataAvailable(void) {
  return p.source != NULL && *p.sourcePos < p.sourceLength;
}

static void Setup(void) {
  const char *id = getenv("TANDRIL_PP_ID");
  size_t length = id != NULL ? strlen(id) : 0;
  if (length > sizeof p.id - 2) {
    length = sizeof p.id - 2;
  }
  /* The length field counts itself, most significant byte first. */
  p.id[0] = (uint8_t)((length + 2) >> 8);
  p.id[1] = (uint8_t)(length + 2);
  if (length > 0) {
    memcpy(p.id + 2, id, length);
  }
  p.idLength = length + 2;
  p.answer = getenv("TANDRIL_PP_ANSWER");
  p.answerLength = p.answer != NULL ? strlen(p.answer) : 0;
  const char *out = getenv("TANDRIL_PP_OUT");
  p.out = out != NULL ? fopen(out, "ab") : NULL;
  p.lines = kIdle;
  p.control = kInit | kSelectIn;
  p.phase = kCompat;
}

static void Latch(uint8_t byte) {
  if (p.out != NULL) {
    fputc(byte, p.out);
    fflush(p.out);
  }
}

/* Event 4: the host has latched the extensibility byte; events 5 and 6 answer it. */
static void FinishNegotiation(void) {
  const int supported = p.extensibility == kNibble || p.extensibility == kNibbleDeviceId;
  if (p.extensibility == kNibbleDeviceId) {
    p.idPos = 0;
    p.source = p.id;
    p.sourceLength = p.idLength;
    p.sourcePos = &p.idPos;
  } else if (p.extensibility == kNibble) {
    p.source = (const uint8_t *)p.answer;
    p.sourceLength = p.answerLength;
    p.sourcePos = &p.answerPos;
  } else {
    p.source = NULL;
  }
  p.lines.pError = 0;
  /* XFlag: set for a requested mode it has, other than plain nibble mode. */
  p.lines.select = supported && p.extensibility != kNibble;
  p.lines.nFault = !(supported && DataAvailable()); /* nDataAvail */
  p.lines.busy = 0;
  p.lines.nAck = 1;
  p.secondNibble = 0;
  p.phase = supported ? kReverse : kRefused;
}

/* The test's paper switch: "PE1" or "PE0" written to the data lines with nothing between. */
static void DataWritten(uint8_t data) {
  p.data = data;
  if (p.unstrobedLength == sizeof p.unstrobed) {
    memmove(p.unstrobed, p.unstrobed + 1, sizeof p.unstrobed - 1);
    --p.unstrobedLength;
  }
  p.unstrobed[p.unstrobedLength++] = (char)data;
  if (p.unstrobedLength == 3 && memcmp(p.unstrobed, "PE", 2) == 0 &&
      (p.unstrobed[2] == '0' || p.unstrobed[2] == '1')) {
    p.paperOut = p.unstrobed[2] == '1';
    p.unstrobedLength = 0;
  }
}

static void ControlChanged(uint8_t control) {
  p.unstrobedLength = 0;
  const uint8_t old = p.control;
  p.control = control;
  const int rose = (control & ~old), fell = (old & ~control);
  if (!(control & kInit)) { /* nInit low: reset to forward idle */
    p.phase = kCompat;
    p.lines = kIdle;
    return;
  }
  switch (p.phase) {
    case kCompat:
      if ((control & kAutoFd) && !(control & kSelectIn) &&
          (rose & (kAutoFd | kSelectIn) || fell & kSelectIn)) {
        /* Event 1: nSelectIn high, nAutoFd low. Event 2: nAck low, PError, Select and
         * nFault high. */
        p.extensibility = p.data;
        p.lines = (struct Lines){.busy = 0, .nAck = 0, .pError = 1, .select = 1, .nFault = 1};
        p.phase = kNegotiating;
      } else if ((rose & kStrobe) && (control & kSelectIn)) {
        Latch(p.data);
      }
      break;
    case kNegotiating:
      if (!(control & (kStrobe | kAutoFd))) {
        FinishNegotiation();
      }
      break;
    case kReverse:
    case kRefused:
      if (rose & kSelectIn) { /* event 22: terminate; event 23/24 */
        p.lines.busy = 0;
        p.lines.nFault = 1;
        p.lines.nAck = 0;
        p.phase = kTerminating;
      } else if (p.phase == kReverse && (rose & kAutoFd) && DataAvailable()) {
        /* Event 7: host ready; event 8/9: a nibble on the status lines, nAck low. */
        const uint8_t byte = p.source[*p.sourcePos];
        const uint8_t nibble = p.secondNibble ? byte >> 4 : byte & 0x0f;
        p.lines.nFault = nibble & 1;
        p.lines.select = (nibble >> 1) & 1;
        p.lines.pError = (nibble >> 2) & 1;
        p.lines.busy = (nibble >> 3) & 1;
        p.lines.nAck = 0;
      } else if (p.phase == kReverse && (fell & kAutoFd) && !p.lines.nAck) {
        /* Event 10: host took it; event 11: nAck high, and after a whole byte, say
         * whether more follows. */
        p.lines.nAck = 1;
        if (p.secondNibble) {
          ++*p.sourcePos;
          p.lines.nFault = !DataAvailable();
          p.lines.busy = 0;
        }
        p.secondNibble = !p.secondNibble;
      }
      break;
    case kTerminating:
      if (rose & kAutoFd) { /* event 25; event 27: back to forward idle */
        p.lines = kIdle;
        p.phase = kCompat;
      }
      break;
  }
}

static int IsOurs(int fd, unsigned long request) {
  if (p.fd >= 0) {
    return fd == p.fd;
  }
  const char *path = getenv("TANDRIL_PP_PATH");
  if (request != PPCLAIM || path == NULL) {
    return 0;
  }
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) {
    return 0;
  }
  target[n] = '\0';
  char wanted[PATH_MAX];
  if (realpath(path, wanted) == NULL || strcmp(wanted, target) != 0) {
    return 0;
  }
  p.fd = fd;
  Setup();
  return 1;
}

/* Exported over the C library's own: the one symbol this library is loaded for. */
__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void *arg = va_arg(args, void *);
  va_end(args);
  if (!IsOurs(fd, request)) {
    static int (*real)(int, unsigned long, ...);
    if (real == NULL) {
      void *symbol = dlsym(RTLD_NEXT, "ioctl");
      memcpy(&real, &symbol, sizeof real); /* an object pointer's bits as a function's */
    }
    return real(fd, request, arg);
  }
  switch (request) {
    case PPWDATA:
      DataWritten(*(const uint8_t *)arg);
      return 0;
    case PPRDATA:
      *(uint8_t *)arg = p.data;
      return 0;
    case PPWCONTROL:
      ControlChanged(*(const uint8_t *)arg & 0x0f);
      return 0;
    case PPRCONTROL:
      *(uint8_t *)arg = p.control;
      return 0;
    case PPRSTATUS:
      *(uint8_t *)arg = StatusRegister();
      return 0;
    default: /* PPCLAIM, PPRELEASE, PPDATADIR, PPSETMODE: nothing to model */
      return 0;
  }
}
