/*
 * Forks a child that finds a USB device by its topology path and claims one interface through
 * libusb. Two pipes join the processes: the child sends a one-byte verdict up the first, and the
 * parent closing the second ends the hold. The constructor blocks for that verdict, so ok() is
 * settled once it returns.
 */
#include "usb_claimer.h"

#include <libusb-1.0/libusb.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace tandril::kerneltest {
namespace {

// The child: claims, says so on `ready`, holds until `release` closes, lets go.
[[noreturn]] void Claim(const std::string &usbPath, int interfaceNumber, int ready, int release) {
  // Its name shows in the port's reason.
  prctl(PR_SET_NAME, "usb-claimer");
  libusb_context *context = nullptr;
  char verdict = 'n';
  libusb_device_handle *held = nullptr;
  if (libusb_init(&context) == 0) {
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count && held == nullptr; ++i) {
      std::uint8_t ports[7];
      const int depth = libusb_get_port_numbers(list[i], ports, 7);
      std::string path = std::to_string(libusb_get_bus_number(list[i]));
      for (int p = 0; p < depth; ++p) {
        // Bus 3 with ports 1 and 4 gives "3-1.4"; a root hub has depth 0 and is passed over below.
        path += (p == 0 ? "-" : ".") + std::to_string(ports[p]);
      }
      if (depth > 0 && path == usbPath && libusb_open(list[i], &held) == 0 &&
          libusb_claim_interface(held, interfaceNumber) != 0) {
        libusb_close(held);
        held = nullptr;
      }
    }
    if (count >= 0) {
      libusb_free_device_list(list, 1);
    }
  }
  if (held != nullptr) {
    verdict = 'y';
  }
  (void)!write(ready, &verdict, 1);
  char byte = 0;
  (void)!read(release, &byte, 1);  // returns when the parent closes its end
  if (held != nullptr) {
    libusb_release_interface(held, interfaceNumber);
    libusb_close(held);
  }
  if (context != nullptr) {
    libusb_exit(context);
  }
  _exit(0);
}

}  // namespace

UsbClaimer::UsbClaimer(const std::string &usbPath, int interfaceNumber) {
  int ready[2];
  int release[2];
  if (pipe(ready) != 0 || pipe(release) != 0) {
    error_ = "no pipes";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    // If the child kept this inherited write end, its read of the release pipe would never see end
    // of file.
    close(release[1]);
    Claim(usbPath, interfaceNumber, ready[1], release[0]);
  }
  // With the parent's copy closed, a child that dies before its verdict makes the read below
  // return 0 instead of hanging.
  close(ready[1]);
  close(release[0]);
  release_ = release[1];
  char verdict = 0;
  ok_ = pid_ > 0 && read(ready[0], &verdict, 1) == 1 && verdict == 'y';
  close(ready[0]);
  if (!ok_) {
    error_ =
        "the child could not claim interface " + std::to_string(interfaceNumber) + " of " + usbPath;
  }
}

UsbClaimer::~UsbClaimer() {
  if (release_ >= 0) {
    // Must precede waitpid: the child waits for this close before it exits, even when its claim
    // failed.
    close(release_);
  }
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace tandril::kerneltest
