// Why a port gave discovery nothing, from what the host saw of it: one reason per state, the
// first that applies, each with a line that names what to do.
#include "common/port_explanation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tandril::host {
namespace {

using ::testing::HasSubstr;

constexpr const char *kDevice = "/dev/usb/lp0";

// A port as it looks when everything is right: both switches on, probed, mapped to a device
// that opened and reported a PJL printer.
PortFacts Healthy() {
  // Every fact must pass its check: left unchanged, these values give kUnknown, the last case of
  // the table. A new fact that can stop discovery needs its good value here, or other cases may
  // report the wrong reason.
  PortFacts f;
  f.index = 1;
  f.pjl = true;
  f.tzn = true;
  f.probed = true;
  f.mapping =
      posix::PortPath{posix::PortPathStatus::kOk, kDevice, posix::PortPathOrigin::kRegistry};
  f.probe.access = posix::DeviceAccess::kOk;
  f.probe.path = kDevice;
  f.probe.deviceId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;";
  return f;
}

// One state to explain, given as a change to the healthy port, so that a case shows only the facts
// that matter to it.
struct ReasonCase {
  const char *label;
  std::function<void(PortFacts &)> change;
  PortReason reason;
  const char *says;  // part of the line
};

// The order of the checks shows where a case breaks two facts at once; elsewhere a single change
// must be enough to produce the reason.
TEST(PortExplanation, EachStateGivesItsReasonAndWhatToDo) {
  const ReasonCase cases[] = {
      {"both switches off, even with no device at all",
       [](PortFacts &f) {
         // The missing device would give kNoDevice by itself. With both switches off, the switches
         // must be named first.
         f.pjl = f.tzn = false;
         f.probe.access = posix::DeviceAccess::kMissing;
       },
       PortReason::kSwitchesOff, "tandril config pjl on"},
      {"database held entries, no rescan", [](PortFacts &f) { f.probed = false; },
       PortReason::kNotProbed, "--rescan"},
      {"identity matches no printer",
       [](PortFacts &f) {
         // The fourth field is the identity as configured. The line has to repeat it, so that the
         // user can see which setting found nothing.
         f.mapping = posix::PortPath{posix::PortPathStatus::kNoMatch, "",
                                     posix::PortPathOrigin::kIdentity, "printer:SN:0001"};
       },
       PortReason::kNoMatch, "printer:SN:0001: no matching printer"},
      {"identity matches two printers",
       [](PortFacts &f) {
         f.mapping = posix::PortPath{posix::PortPathStatus::kAmbiguous, "",
                                     posix::PortPathOrigin::kIdentity, "printer:MFG:ZQ"};
         // The number in the line comes from this list: two paths give "2 printers match".
         f.mapping.matches = {"/dev/usb/lp0", "/dev/usb/lp1"};
       },
       PortReason::kAmbiguous, "2 printers match"},
      {"a refused map value",
       [](PortFacts &f) {
         f.mapping = posix::PortPath{posix::PortPathStatus::kInvalid, "",
                                     posix::PortPathOrigin::kNotAbsolute};
       },
       PortReason::kBadMapping, "tandril config"},
      {"no device file", [](PortFacts &f) { f.probe.access = posix::DeviceAccess::kMissing; },
       PortReason::kNoDevice, "no device file /dev/usb/lp0"},
      {"permission denied names the group",
       [](PortFacts &f) {
         // Both facts are needed: the access result picks the reason, and the group name completes
         // the advice in the line.
         f.probe.access = posix::DeviceAccess::kNoPermission;
         f.deviceGroup = "lp";
       },
       PortReason::kNoPermission, "group lp: join it"},
      {"busy names the holder",
       [](PortFacts &f) {
         f.probe.access = posix::DeviceAccess::kBusy;
         // The holder only adds detail. The next case leaves it unset and gets the same reason
         // with "another program" in place of the pid and name.
         f.holder = PortHolder{4242, "cupsd"};
       },
       PortReason::kBusy, "held by pid 4242 (cupsd)"},
      {"busy without a known holder",
       [](PortFacts &f) { f.probe.access = posix::DeviceAccess::kBusy; }, PortReason::kBusy,
       "held by another program"},
      {"another open failure gives the system's reason",
       [](PortFacts &f) {
         f.probe.access = posix::DeviceAccess::kFailed;
         f.probe.error = "Input/output error";
       },
       PortReason::kProbeFailed, "Input/output error"},
      {"no device ID", [](PortFacts &f) { f.probe.deviceId.clear(); }, PortReason::kNoDeviceId,
       "reports no device ID"},
      {"no model", [](PortFacts &f) { f.probe.deviceId = "MFG:ZQ;CMD:PJL;"; }, PortReason::kNoModel,
       "names no model"},
      {"neither PJL nor TZN", [](PortFacts &f) { f.probe.deviceId = "MFG:ZQ;MDL:P1;CMD:PCL,PS;"; },
       PortReason::kNoLanguage, "neither PJL nor TZN"},
      {"a TZN printer with only the PJL switch on",
       [](PortFacts &f) {
         // The device speaks only TZN, so the PJL switch that is still on does not help, and the
         // line must name the switch to turn on. The case after it is the mirror image: the
         // healthy ID lists PJL but not TZN, and the PJL switch is off.
         f.tzn = false;
         f.probe.deviceId = "MFG:ZQ;MDL:T1;CMD:TZN;";
       },
       PortReason::kSwitchOff, "tandril config tzn on"},
      {"a PJL printer with only the TZN switch on", [](PortFacts &f) { f.pjl = false; },
       PortReason::kSwitchOff, "tandril config pjl on"},
      {"the database refused it", [](PortFacts &f) { f.refused = "disk full"; },
       PortReason::kRefused, "the database refused it: disk full"},
      {"everything right and still nothing", [](PortFacts &) {}, PortReason::kUnknown,
       "reported nothing"},
  };
  for (const ReasonCase &c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh copy for each case keeps one case's change from reaching the next.
    PortFacts facts = Healthy();
    c.change(facts);
    const PortExplanation e = ExplainPort(facts);
    EXPECT_EQ(e.reason, c.reason) << e.text;
    EXPECT_EQ(e.index, 1);
    // Only a part of the text is compared, so the rest of the wording can change without touching
    // the table.
    EXPECT_THAT(e.text, HasSubstr(c.says));
    // The explanation must stay on a single line, whichever reason is given.
    EXPECT_EQ(e.text.find('\n'), std::string::npos);
  }
}

TEST(PortExplanation, TextFromDevicesAndSettingsIsEscaped) {
  PortFacts facts = Healthy();
  // The ID offers only PCL, which leads to kNoLanguage, a reason whose line quotes the model. The
  // model carries ESC [2J, the sequence that clears a terminal, and it must come out as visible
  // characters.
  facts.probe.deviceId = "MFG:ZQ;MDL:\x1b[2JEvil;CMD:PCL;";
  const PortExplanation e = ExplainPort(facts);
  EXPECT_EQ(e.reason, PortReason::kNoLanguage);
  EXPECT_THAT(e.text, HasSubstr("\\x1b[2JEvil"));
  EXPECT_EQ(e.text.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace tandril::host
