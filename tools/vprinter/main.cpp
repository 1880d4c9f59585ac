// tandril-vprinter: three virtual IEEE 1284 printers on a FUSE mount.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <memory>

#include "vprinter/socket_server.h"
#include "vprinter/vprinter_fs.h"

namespace {

// Pairs of KEY:value closed by semicolons; the MDL value is what INFO ID answers until the device
// ID changes.
constexpr const char *kDefaultDeviceId =
    "MFG:Tandril;MDL:Virtual Printer;CMD:PJL,PCL;CLS:PRINTER;DES:Tandril virtual printer;";

// Printed at the end of --help. It describes the control files and their accepted words, so it has
// to change along with them.
constexpr const char *kFooter = R"(Files under MOUNTPOINT:
  lp0 lp1 lp2               the printers: open one at a time (a second open fails EBUSY),
                            flock, poll, read (the back channel), write, and the device-ID
                            ioctl LPIOC_GET_DEVICE_ID(len), answered as the USB printer
                            class driver does; blocking and O_NONBLOCK both work
  ctl/lpN/device_id         the device ID text, up to 1021 bytes, binary allowed; empty:
                            the ioctl answers only its 2-byte length
  ctl/lpN/device_id_mode    normal | fail (ioctl fails ENOTTY) | swapped (length little-
                            endian) | uncounted (length without its own 2 bytes) | raw
                            (device_id is sent as it is, framing included)
  ctl/lpN/present           1 | 0: at 0 lpN is gone (open: ENOENT; an open handle: ENODEV
                            from then on, poll POLLERR|POLLHUP; queued bytes are lost,
                            PJL settings kept); back at 1 it is a new device, and sends
                            the unsolicited device report if one was asked for
  ctl/lpN/write_mode        all | pieces K (at most K bytes a write) | limit K (K more
                            bytes in all, then as stall; reads back what is left) |
                            stall (takes nothing: O_NONBLOCK gets EAGAIN, poll never
                            writable, a blocking write waits for a mode change or a
                            signal) | fail (EIO) | zero (returns 0)
  ctl/lpN/received          every byte written to lpN, in order, up to 64 MiB (more is
                            counted, not kept); writing or truncating it clears it
  ctl/lpN/received_total    bytes written since the last clear (read-only)
  ctl/lpN/backchannel       bytes waiting for lpN's reads (up to 1 MiB); a write queues
                            more (ENOSPC when full), reading shows them without taking
  ctl/lpN/pjl               1 | 0: the PJL responder (on by default)
  ctl/lpN/status            CODE ONLINE DISPLAY, e.g. "10001 TRUE READY"; a change sends
                            the unsolicited device report when the host asked for one
  ctl/lpN/open              handles open on lpN now (read-only)
  ctl/lpN/pagecount         the lifetime page counter (form feeds printed); a write sets it
  ctl/lpN/pjl_refuse        INFO queries left unanswered: PAGECOUNT ID CONFIG, or empty
  ctl/lpN/busy_opens        the next N opens of lpN fail EBUSY, as if another process held
                            it a moment longer (0 by default)
PJL: @PJL INFO STATUS answers "@PJL INFO STATUS", CODE=, DISPLAY="", ONLINE= (CR LF lines,
closed by a form feed); @PJL INFO PAGECOUNT, INFO ID, INFO CONFIG; @PJL USTATUS
DEVICE=ON|OFF, TIMED=n (seconds, 0 off), USTATUSOFF, ECHO; after ENTER LANGUAGE=...
everything is print data until ESC%-12345X.
--listen ADDR:PORT serves lpN (--listen-printer, lp0 unless set) on TCP as well, as a
network printer's raw port (port 0: any free one; the line "listening on ADDR:PORT" says
which): a connection is an open handle of lpN, its bytes go through the same model. The
write mode as the network shows it: pieces K takes at most K bytes a millisecond; limit K,
stall and zero stop reading; fail hangs up (the printer closes the connection); present 0
resets the connection and refuses new ones until present is 1 again.
Ends and unmounts on SIGINT, SIGTERM or SIGHUP (or fusermount3 -u MOUNTPOINT).)";

// Every request arrives on the loop thread; the timer and network threads must not take the
// signals that end the loop.
template <typename Body>
std::thread StartBlocked(Body body) {
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  // A new thread inherits its creator's signal mask, so blocking before the thread is made leaves
  // no moment in which it could take one of these signals.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  std::thread thread(std::move(body));
  // The calling thread gets its own mask back; with the signals still blocked here, none of them
  // could end the loop.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

// The thread keeps a reference to `fs`, so it must be joined before `fs` is destroyed.
std::thread StartTimer(tandril::vprinter::VPrinterFs &fs) {
  return StartBlocked([&fs] { fs.RunTimer(); });
}

}  // namespace

// Returns 2 for a bad mount point, device ID or listen address, 1 when setup or the loop fails,
// and 0 when the loop ends without an error.
int main(int argc, char **argv) {
  CLI::App app{"tandril-vprinter: three virtual IEEE 1284 printers (lp0..lp2) on a FUSE mount"};
  std::string mountpoint;
  bool foreground = false;
  bool allowOther = false;
  bool debug = false;
  std::string deviceId = kDefaultDeviceId;
  app.add_option("MOUNTPOINT", mountpoint, "an existing directory to mount on")->required();
  app.add_flag("-f,--foreground", foreground, "stay in the foreground (default: daemon)");
  app.add_flag("--allow-other", allowOther,
               "let other users use the mount (needs user_allow_other in /etc/fuse.conf)");
  app.add_flag("-d,--debug", debug, "log every FUSE request (implies --foreground)");
  app.add_option("--device-id", deviceId, "the device ID all three printers start with");
  std::string listen;
  int listenPrinter = 0;
  app.add_option("--listen", listen, "serve a printer on TCP too, at ADDR:PORT ([::1]:PORT)");
  app.add_option("--listen-printer", listenPrinter, "which printer --listen serves (0..2)")
      ->check(CLI::Range(0, tandril::vprinter::kPortCount - 1));
  // TANDRIL_VERSION must be a string literal, since it is joined to the text before it at compile
  // time.
  app.set_version_flag("--version", "tandril-vprinter " TANDRIL_VERSION,
                       "show the version and exit");
  app.footer(kFooter);
  // Returns from main by itself on bad options, and after --help or --version.
  CLI11_PARSE(app, argc, argv);

  struct stat st {};
  if (stat(mountpoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "tandril-vprinter: %s is not a directory\n", mountpoint.c_str());
    return 2;
  }
  // Unmounting happens after a daemon's chdir("/"): it needs the full path.
  if (char *full = realpath(mountpoint.c_str(), nullptr); full != nullptr) {
    // realpath allocates the result when given no buffer, so it is copied and then freed. If it
    // fails, the path stays as typed.
    mountpoint = full;
    std::free(full);
  }
  // Exactly 1021 bytes still pass; anything longer would be cut by DeviceIdReplyBytes in the
  // counted modes.
  if (deviceId.size() > tandril::vprinter::kDeviceIdMax) {
    std::fprintf(stderr, "tandril-vprinter: --device-id is longer than %zu bytes\n",
                 tandril::vprinter::kDeviceIdMax);
    return 2;
  }

  std::string options = "fsname=tandril-vprinter,subtype=tandril-vprinter";
  if (allowOther) {
    options += ",allow_other";
  }
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  // libfuse takes the first argument as the program name, so argv[0] has to come before the
  // options.
  fuse_opt_add_arg(&args, argv[0]);
  fuse_opt_add_arg(&args, "-o");
  fuse_opt_add_arg(&args, options.c_str());
  if (debug) {
    fuse_opt_add_arg(&args, "-d");
    // A daemon's stderr goes to /dev/null, which would swallow the log.
    foreground = true;
  }

  // Declared before `server`, which is given a reference to it, so that the server is destroyed
  // first.
  tandril::vprinter::VPrinterFs fs(deviceId);
  std::unique_ptr<tandril::vprinter::SocketServer> server;
  if (!listen.empty()) {
    const auto address = tandril::vprinter::ParseListenAddress(listen);
    if (!address) {
      std::fprintf(stderr, "tandril-vprinter: --listen %s is not ADDR:PORT\n", listen.c_str());
      return 2;
    }
    server = std::make_unique<tandril::vprinter::SocketServer>(fs, listenPrinter, *address);
    std::string error;
    // Listening starts before the mount and before daemonizing, so an error or the port actually
    // bound still reaches the terminal. With port 0, only Bound() knows the number.
    if (!server->Listen(error)) {
      std::fprintf(stderr, "tandril-vprinter: %s\n", error.c_str());
      return 1;
    }
    std::fprintf(stderr, "tandril-vprinter: lp%d listening on %s\n", listenPrinter,
                 server->Bound().c_str());
  }
  const fuse_lowlevel_ops &ops = tandril::vprinter::VPrinterFs::Operations();
  // `&fs` is the user data libfuse hands back with each request; sizeof(ops) tells the library how
  // many operations this build knows.
  fuse_session *se = fuse_session_new(&args, &ops, sizeof(ops), &fs);
  if (se == nullptr) {
    std::fprintf(stderr, "tandril-vprinter: cannot start a FUSE session\n");
    fuse_opt_free_args(&args);
    return 1;
  }
  // Stays 1 on each failure path below; only a loop that returns 0 changes it.
  int status = 1;
  // Installed before mounting, so a signal that arrives right after the mount ends the session
  // through the cleanup below instead of killing the process and leaving the mount behind.
  if (fuse_set_signal_handlers(se) != 0) {
    std::fprintf(stderr, "tandril-vprinter: cannot install signal handlers\n");
  } else {
    if (fuse_session_mount(se, mountpoint.c_str()) != 0) {
      std::fprintf(stderr, "tandril-vprinter: cannot mount on %s (the line above says why)\n",
                   mountpoint.c_str());
    } else {
      // Daemonizing forks, and threads do not survive a fork, so both are started only after it.
      if (fuse_daemonize(foreground ? 1 : 0) == 0) {
        std::thread timer = StartTimer(fs);
        // Stays empty without --listen; an empty thread needs no join.
        std::thread network;
        if (server) {
          network = StartBlocked([&server] { server->Run(); });
        }
        // Blocks here until a signal or an unmount ends the session.
        status = fuse_session_loop(se) == 0 ? 0 : 1;
        if (server) {
          // The network thread goes first, while `fs` and its timer still run. Each Stop must come
          // before its join, which waits for the thread to return; destroying a thread that was
          // not joined would terminate the process.
          server->Stop();
          network.join();
        }
        fs.Stop();
        timer.join();
      }
      // From here on the setup is undone in reverse order, each step only if its counterpart
      // succeeded. The handlers refer to the session, so they are removed before it is destroyed.
      fuse_session_unmount(se);
    }
    fuse_remove_signal_handlers(se);
  }
  fuse_session_destroy(se);
  fuse_opt_free_args(&args);
  return status;
}
