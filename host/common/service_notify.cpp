#include "common/service_notify.h"

#include <systemd/sd-daemon.h>

#include <string>

namespace tandril::host {
namespace {

// The status is a single line: a line end would start another assignment.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char &c : line) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return line;
}

}  // namespace

void NotifyReady(std::string_view status) {
  (void)sd_notify(0, ("READY=1\nSTATUS=" + OneLine(status)).c_str());
}

void NotifyStatus(std::string_view status) {
  (void)sd_notify(0, ("STATUS=" + OneLine(status)).c_str());
}

void NotifyStopping() {
  (void)sd_notify(0, "STOPPING=1");
}

}  // namespace tandril::host
