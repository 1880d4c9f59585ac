/* The transport module's exported interface.
 *
 * Conventions: every call returns a 32-bit result code and passes other results through
 * pointers the caller supplies. Texts are single-byte and NUL-terminated. Nothing the module
 * returns needs freeing by the caller except a Channel, which goes back to TRXCloseChannel.
 * No call throws; every call finishes its port and database work before it returns.
 *
 * On 32-bit Windows the module is tandril.dll: the five calls are exported by name from its
 * .def file, with ordinals in the order below (TRXCloseChannel 1 ... TRXWriteChannel 5), and
 * every call, the EnumCallback included, uses the C calling convention (__cdecl: the caller
 * removes the arguments), the one these declarations get by default; TRX_CALL spells it
 * out, so a host compiled with another default convention still calls them correctly. */
#ifndef TANDRIL_TRANSPORT_H
#define TANDRIL_TRANSPORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ELF exports by visibility; a Windows DLL exports what its .def file lists. */
#if defined(__GNUC__) && !defined(_WIN32)
#define TANDRIL_EXPORT __attribute__((visibility("default")))
#else
#define TANDRIL_EXPORT
#endif

#if defined(_WIN32)
#define TRX_CALL __cdecl
#else
#define TRX_CALL
#endif

/* Result codes: no call returns any other value. */
#define TRX_OK 0u                 /* success */
#define TRX_CHANNEL_FAILED 65535u /* a channel operation failed */
#define TRX_NOT_SERVED 7u         /* the transport name is not the one this module serves */

/* The transport name this module serves, compared ignoring letter case. */
#define TRX_TRANSPORT_NAME "Tandril"

typedef uint32_t PeripheralId;                         /* 0 means none */
typedef int32_t(TRX_CALL *EnumCallback)(PeripheralId); /* nonzero: go on; 0: stop */
typedef struct Channel Channel;                        /* opaque to the host */

/* Closes the channel's port, frees its slot and destroys the channel. Always TRX_OK. */
TANDRIL_EXPORT uint32_t TRX_CALL TRXCloseChannel(Channel *channel);

/* Reports the peripherals this transport reaches through callback (may be null).
 * portFilter: null or "*..." for every port, else a port name compared ignoring case.
 * rescan nonzero probes the ports even when the database holds peripherals.
 * TRX_NOT_SERVED when transport is not "Tandril" (any case); TRX_OK otherwise. */
TANDRIL_EXPORT uint32_t TRX_CALL TRXEnumPeripherals(EnumCallback callback, const char *transport,
                                                    const char *portFilter, uint32_t rescan);

/* Opens a channel to the peripheral's port. On success *channel receives it; on failure
 * *channel is null and the result is TRX_CHANNEL_FAILED. The three unused arguments are
 * not read. */
TANDRIL_EXPORT uint32_t TRX_CALL TRXOpenChannel(PeripheralId peripheral, uint32_t unused1,
                                                uint32_t unused2, uint32_t unused3,
                                                Channel **channel);

/* One read of up to *count bytes; returns when they have arrived or 100 ms after it began.
 * *count receives the bytes read (0 on failure). A read of fewer than 4096 bytes takes all
 * the port holds at once and keeps what was not asked for, in order, for the next reads: of
 * this channel, or of the next channel this process opens to the same peripheral on the port
 * (a process that ends takes them with it). One read and one write may run on a channel
 * at the same time, from two threads; two reads, or two writes, may not, and no call may
 * overlap TRXCloseChannel of the same channel. */
TANDRIL_EXPORT uint32_t TRX_CALL TRXReadChannel(Channel *channel, void *buffer, uint32_t *count);

/* One write of *count bytes; gives up after 50 ms per byte and succeeds with what went out.
 * *count receives the bytes the port reports written, on success and failure alike. */
TANDRIL_EXPORT uint32_t TRX_CALL TRXWriteChannel(Channel *channel, const void *buffer,
                                                 uint32_t *count);

#ifdef __cplusplus
}
#endif

#endif /* TANDRIL_TRANSPORT_H */
