// The low-level operations table: thin trampolines from libfuse into VPrinterFs.
#include "vprinter/vprinter_fs.h"

namespace tandril::vprinter {
namespace {

// The user data is the pointer main passes to fuse_session_new, so that object must outlive the
// session.
VPrinterFs &Fs(fuse_req_t req) {
  return *static_cast<VPrinterFs *>(fuse_req_userdata(req));
}

void OpLookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
  Fs(req).Lookup(req, parent, name);
}

void OpGetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
  Fs(req).GetAttr(req, ino);
}

// toSet is a bit mask naming which fields of attr the caller wants changed; the others carry no
// meaning.
void OpSetAttr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int toSet, fuse_file_info *) {
  Fs(req).SetAttr(req, ino, attr, toSet);
}

// Directories keep no per-handle state: ReadDir works from the inode and offset alone, so opening
// one needs no call into VPrinterFs.
void OpOpenDir(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
  fuse_reply_open(req, fi);
}

void OpReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *) {
  Fs(req).ReadDir(req, ino, size, off);
}

void OpOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
  Fs(req).Open(req, ino, fi);
}

void OpRelease(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
  Fs(req).Release(req, ino, fi);
}

// Flush comes with each close() of a descriptor, so duplicated descriptors cause several for one
// open. Only Release marks the end of the handle.
void OpFlush(fuse_req_t req, fuse_ino_t, fuse_file_info *) {
  fuse_reply_err(req, 0);
}

void OpRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *fi) {
  Fs(req).Read(req, ino, size, off, fi);
}

void OpWrite(fuse_req_t req, fuse_ino_t ino, const char *buf, size_t size, off_t off,
             fuse_file_info *fi) {
  Fs(req).Write(req, ino, buf, size, off, fi);
}

void OpPoll(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi, fuse_pollhandle *ph) {
  Fs(req).Poll(req, ino, fi, ph);
}

// The caller's argument pointer, the flags and the input bytes are dropped; the command and the
// room for the reply are passed on.
void OpIoctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void *, fuse_file_info *fi, unsigned,
             const void *, size_t, size_t outSize) {
  Fs(req).Ioctl(req, ino, cmd, fi, outSize);
}

void OpInit(void *, fuse_conn_info *conn) {
  // One read() is one request, answered in order: no splitting into parallel pieces.
  conn->want &= ~static_cast<unsigned>(FUSE_CAP_ASYNC_DIO);
}

fuse_lowlevel_ops MakeOperations() {
  // Operations not set below stay null. With no flock entry, the kernel handles flock itself, per
  // inode.
  fuse_lowlevel_ops ops{};
  ops.init = OpInit;
  ops.lookup = OpLookup;
  ops.getattr = OpGetAttr;
  ops.setattr = OpSetAttr;
  ops.opendir = OpOpenDir;
  ops.readdir = OpReadDir;
  ops.open = OpOpen;
  ops.release = OpRelease;
  ops.flush = OpFlush;
  ops.read = OpRead;
  ops.write = OpWrite;
  ops.poll = OpPoll;
  ops.ioctl = OpIoctl;
  return ops;
}

}  // namespace

const fuse_lowlevel_ops &VPrinterFs::Operations() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for the session.
  static const fuse_lowlevel_ops ops = MakeOperations();
  return ops;
}

}  // namespace tandril::vprinter
