/* The exported header as a C host on Windows includes it: it must compile as C with
 * warnings as errors, declare no visibility attribute, and give the calls and the callback
 * the C calling convention. Built, never run: a failure here fails the build. */
#include "tandril/transport.h"

static int32_t __cdecl Callback(PeripheralId id) {
  return id != 0;
}

/* Pointers of exactly the convention the DLL's exports have. */
static uint32_t(__cdecl *const kClose)(Channel *) = TRXCloseChannel;
static uint32_t(__cdecl *const kEnumerate)(EnumCallback, const char *, const char *,
                                           uint32_t) = TRXEnumPeripherals;
static uint32_t(__cdecl *const kOpen)(PeripheralId, uint32_t, uint32_t, uint32_t,
                                      Channel **) = TRXOpenChannel;
static uint32_t(__cdecl *const kRead)(Channel *, void *, uint32_t *) = TRXReadChannel;
static uint32_t(__cdecl *const kWrite)(Channel *, const void *, uint32_t *) = TRXWriteChannel;
static const EnumCallback kCallback = Callback;

int TandrilHeaderCheck(void);
int TandrilHeaderCheck(void) {
  return kClose != 0 && kEnumerate != 0 && kOpen != 0 && kRead != 0 && kWrite != 0 &&
         kCallback != 0;
}
