// Why a port gave discovery nothing, from what the host saw of it: one reason per state, the
// first that applies, each with a line that names what to do.
#include "common/port_explanation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tandril::host {
namespace {

using ::testing::HasSubstr;

// Static text, so it can serve both as the mapped path and as the probed path, and the expected
// lines can spell it out.
constexpr const char *kDevice = "/dev/usb/lp0";

// A port as it looks when everything is right: both switches on, probed, mapped to a device
// that opened and reported a PJL printer.
PortFacts Healthy() {
  // The base of the tests on facts: each changes only what its case is about. What is not set
  // here, such as the holder, the group or the refusal, keeps its default and counts as not known.
  PortFacts f;
  f.index = 1;
  f.pjl = true;
  f.tzn = true;
  f.probed = true;
  f.mapping =
      posix::PortPath{posix::PortPathStatus::kOk, kDevice, posix::PortPathOrigin::kRegistry};
  f.probe.outcome.reason = ports::Reason::kOk;
  f.probe.path = kDevice;
  f.probe.deviceId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;";
  return f;
}

// `change` turns the healthy facts into the state under test, and `says` is the part of the line a
// user has to see: the cause or the remedy.
struct ReasonCase {
  const char *label;
  std::function<void(PortFacts &)> change;
  PortReason reason;
  const char *says;  // part of the line
};

// Rows that break two things at once fix the order of the checks. A later reason must not hide an
// earlier one, or the user would be told to do something that does not help yet.
TEST(PortExplanation, EachStateGivesItsReasonAndWhatToDo) {
  const ReasonCase cases[] = {
      {"both switches off, even with no device at all",
       [](PortFacts &f) {
         // Two faults together: the switches win over the missing device, since with both off no
         // port would be used anyway.
         f.pjl = f.tzn = false;
         f.probe.outcome.reason = ports::Reason::kNoDevice;
       },
       PortReason::kSwitchesOff, "tandril config pjl on"},
      {"database held entries, no rescan", [](PortFacts &f) { f.probed = false; },
       PortReason::kNotProbed, "--rescan"},
      {"not probed, and the device is missing: that is why, not the missing rescan",
       [](PortFacts &f) {
         // The missing device wins over the missing rescan, because a rescan would find nothing
         // there.
         f.probed = false;
         f.probe.outcome.reason = ports::Reason::kNoDevice;
       },
       PortReason::kNoDevice, "no device file /dev/usb/lp0"},
      {"not probed, and the printer speaks no language the module registers",
       [](PortFacts &f) {
         // The device ID is known here although the port was not probed for discovery, and PCL
         // alone rules the printer out. Advice to rescan would lead nowhere.
         f.probed = false;
         f.probe.deviceId = "MFG:ZQ;MDL:P1;CMD:PCL;";
       },
       PortReason::kNoLanguage, "neither PJL nor TZN"},
      {"identity matches no printer",
       [](PortFacts &f) {
         // With no match there is no path to show, so the line has to quote the identity that was
         // looked for, the fourth member.
         f.mapping = posix::PortPath{posix::PortPathStatus::kNoMatch, "",
                                     posix::PortPathOrigin::kIdentity, "printer:SN:0001"};
       },
       PortReason::kNoMatch, "printer:SN:0001: no matching printer"},
      {"identity matches two printers",
       [](PortFacts &f) {
         f.mapping = posix::PortPath{posix::PortPathStatus::kAmbiguous, "",
                                     posix::PortPathOrigin::kIdentity, "printer:MFG:ZQ"};
         // The number in the line is the count of these paths: two entries give "2 printers
         // match".
         f.mapping.matches = {"/dev/usb/lp0", "/dev/usb/lp1"};
       },
       PortReason::kAmbiguous, "2 printers match"},
      {"a refused map value",
       [](PortFacts &f) {
         f.mapping = posix::PortPath{posix::PortPathStatus::kInvalid, "",
                                     posix::PortPathOrigin::kNotAbsolute};
       },
       PortReason::kBadMapping, "tandril config"},
      {"no device file", [](PortFacts &f) { f.probe.outcome.reason = ports::Reason::kNoDevice; },
       PortReason::kNoDevice, "no device file /dev/usb/lp0"},
      {"permission denied names the group",
       [](PortFacts &f) {
         // The group is a fact handed in beside the probe's outcome; the line needs it to say
         // which group to join.
         f.probe.outcome.reason = ports::Reason::kNoPermission;
         f.deviceGroup = "lp";
       },
       PortReason::kNoPermission, "group lp: join it"},
      {"busy names the holder",
       [](PortFacts &f) {
         f.probe.outcome.reason = ports::Reason::kBusy;
         // Job 0 means that the holder is not a CUPS job, so the line shows the pid and the
         // program's name.
         f.holder = PortHolder{4242, "cupsd", "", 0};
       },
       PortReason::kBusy, "held by pid 4242 (cupsd)"},
      {"busy with a CUPS job names the job and its user",
       [](PortFacts &f) {
         f.probe.outcome.reason = ports::Reason::kBusy;
         // With a job number the line leads with the job and its user and leaves out the program's
         // name, which would say less.
         f.holder = PortHolder{29328, "tandril", "lp", 8};
       },
       PortReason::kBusy, "held by the CUPS job 8 (pid 29328, user lp)"},
      {"a USB printer this user may not open names its node and the group",
       [](PortFacts &f) {
         // The path is a USB position and no file name, so the line adds the device node, the
         // thing whose permissions count.
         f.probe.path = "usb:3-1";
         f.usbNode = "/dev/bus/usb/003/002";
         f.probe.outcome.reason = ports::Reason::kNoPermission;
         f.deviceGroup = "lp";
       },
       PortReason::kNoPermission,
       "permission denied on usb:3-1 (/dev/bus/usb/003/002); it belongs to the group lp: join"},
      {"a USB printer another program claimed says which",
       [](PortFacts &f) {
         f.probe.path = "usb:3-1";
         f.usbNode = "/dev/bus/usb/003/002";
         f.probe.outcome.reason = ports::Reason::kBusy;
         // No holder is set here: the probe's own text already names the program, and it must get
         // through instead of the general "another program".
         f.probe.outcome.text = "claimed by another program (ippdaemon, pid 812)";
       },
       PortReason::kBusy, "usb:3-1 is busy: claimed by another program (ippdaemon, pid 812)"},
      {"busy without a known holder",
       [](PortFacts &f) { f.probe.outcome.reason = ports::Reason::kBusy; }, PortReason::kBusy,
       "held by another program"},
      {"another open failure gives the system's reason",
       [](PortFacts &f) {
         // A failure with no reason of its own passes on the system's text, so that the line still
         // says something specific.
         f.probe.outcome.reason = ports::Reason::kFailed;
         f.probe.outcome.text = "Input/output error";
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
         // The printer speaks a supported language, but only the one whose switch is off. That is
         // kSwitchOff, not kNoLanguage, and the remedy names the one switch that is missing.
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
    // Built anew for each row, so that one row's change cannot reach the next.
    PortFacts facts = Healthy();
    c.change(facts);
    const PortExplanation e = ExplainPort(facts);
    EXPECT_EQ(e.reason, c.reason) << e.text;
    EXPECT_EQ(e.index, 1);
    EXPECT_THAT(e.text, HasSubstr(c.says));
    // Each explanation has to stay on a single line, whatever texts were put into it.
    EXPECT_EQ(e.text.find('\n'), std::string::npos);
  }
}

// A host with remedies of its own (the backend's) gets them in every line that asks for an
// action, and no word of the command's.
TEST(PortExplanation, EachHostsOwnRemediesReplaceTheCommands) {
  // Two of the five are functions because their text depends on the case: the switch's name gives
  // "SWITCH-pjl" or "SWITCH-tzn", and the group "lp" gives "ACCESS-lp".
  const Remedies own{"SETTINGS-HERE", "PORTMAP-HERE",
                     [](std::string_view which) { return "SWITCH-" + std::string(which); },
                     "RESCAN-HERE",
                     [](std::string_view group) { return "ACCESS-" + std::string(group); }};
  // Goes in step with `marks` below: the state at an index must produce the mark at the same
  // index, so a new state needs its mark in the same place.
  const std::function<void(PortFacts &)> states[] = {
      [](PortFacts &f) { f.pjl = f.tzn = false; },
      [](PortFacts &f) { f.probed = false; },
      [](PortFacts &f) { f.mapping.status = posix::PortPathStatus::kInvalid; },
      [](PortFacts &f) { f.probe.outcome.reason = ports::Reason::kNoDevice; },
      [](PortFacts &f) {
        f.probe.outcome.reason = ports::Reason::kNoPermission;
        f.deviceGroup = "lp";
      },
      [](PortFacts &f) {
        f.tzn = false;
        f.probe.deviceId = "MFG:ZQ;MDL:T1;CMD:TZN;";
      },
  };
  const char *marks[] = {"SWITCH-pjl",   "RESCAN-HERE", "SETTINGS-HERE",
                         "PORTMAP-HERE", "ACCESS-lp",   "SWITCH-tzn"};
  for (std::size_t i = 0; i < std::size(states); ++i) {
    PortFacts facts = Healthy();
    states[i](facts);
    const PortExplanation e = ExplainPort(facts, own);
    EXPECT_THAT(e.text, HasSubstr(marks[i])) << i;
    // The space after the name matters: it catches a command line such as "tandril config" without
    // objecting to the name on its own.
    EXPECT_EQ(e.text.find("tandril "), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("adduser"), std::string::npos) << e.text;
  }
}

// A device chooses its own model name, and a raw escape byte in it could drive the terminal that
// shows the line. PCL alone gives kNoLanguage, whose line quotes the model, so the byte must
// appear as the four characters \x1b.
TEST(PortExplanation, TextFromDevicesAndSettingsIsEscaped) {
  PortFacts facts = Healthy();
  facts.probe.deviceId = "MFG:ZQ;MDL:\x1b[2JEvil;CMD:PCL;";
  const PortExplanation e = ExplainPort(facts);
  EXPECT_EQ(e.reason, PortReason::kNoLanguage);
  EXPECT_THAT(e.text, HasSubstr("\\x1b[2JEvil"));
  EXPECT_EQ(e.text.find('\x1b'), std::string::npos);
}

// ExplainAccess looks only at whether the device can be opened. With both switches off an open
// device gives no explanation, where ExplainPort would report kSwitchesOff; once the device is
// missing, it gives kNoDevice.
TEST(PortExplanation, AccessAloneIgnoresTheSwitchesAndIsSilentForAnOpenDevice) {
  PortFacts facts = Healthy();
  facts.pjl = facts.tzn = false;
  EXPECT_FALSE(ExplainAccess(facts).has_value());
  facts.probe.outcome.reason = ports::Reason::kNoDevice;
  const std::optional<PortExplanation> missing = ExplainAccess(facts);
  // Must stop the test on failure, since the next line reads through the optional.
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->reason, PortReason::kNoDevice);
}

TEST(PortHolder, ACupsBackendIsKnownByTheArgumentsCupsdGivesIt) {
  using namespace std::string_literals;
  // `cmdline` has the form of /proc's: the arguments one after another, each ended by a NUL. `job`
  // is the expected job number, 0 for a process that is not a backend at work.
  struct Case {
    const char *label;
    std::string cmdline;
    std::uint32_t job;
  };
  // A backend has six arguments, or seven with a file: its URI or path, job, user, title, copies
  // and options. The options may be empty, hence the two NULs at the end. The bare name "tandril"
  // with as many arguments is the command, not the backend. The literals are split after some NULs
  // because a digit from 0 to 7 there would join the octal escape: "\0" followed by "12" would
  // become a newline.
  const Case cases[] = {
      {"cupsd's own start: the URI first, no file",
       "tandril://LPT1\0"
       "8\0lp\0title\0"
       "1\0\0"s,
       8},
      {"with the file",
       "usb://ZQ/Marlin\0"
       "12\0ann\0t\0"
       "2\0opt\0/var/spool/f\0"s,
       12},
      {"by hand from the backend folder",
       "/usr/lib/cups/backend/tandril\0"
       "3\0lp\0t\0"
       "1\0\0"s,
       3},
      {"a shell", "bash\0"s, 0},
      {"the command line with as many arguments",
       "tandril\0"
       "8\0lp\0t\0"
       "1\0\0"s,
       0},
      {"a job id that is no number",
       "tandril://LPT1\0"
       "x8\0lp\0t\0"
       "1\0\0"s,
       0},
      {"too few arguments",
       "tandril://LPT1\0"
       "8\0lp\0"s,
       0},
      {"too many arguments",
       "tandril://LPT1\0"
       "8\0a\0b\0c\0d\0e\0f\0"s,
       0},
      {"a job id too long to be one",
       "tandril://LPT1\0"
       "12345678901\0lp\0t\0"
       "1\0\0"s,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CupsJobOf(c.cmdline), c.job);
  }
}

// The program's base name must be exactly "tandril", with or without a folder, and the command is
// found past an option and its value, as in "--db /tmp/p.db". The order counts: a program called
// watch with the argument tandril is not it. The final NUL may be missing.
TEST(PortHolder, TandrilWatchIsToldFromItsArguments) {
  using namespace std::string_literals;
  struct Case {
    std::string cmdline;
    bool watch;
  };
  const Case cases[] = {
      {"tandril\0watch\0"s, true},
      {"/usr/bin/tandril\0--db\0/tmp/p.db\0watch\0"s, true},
      {"tandril\0watch"s, true},
      {"tandril\0print\0"
       "1\0-\0"s,
       false},
      {"/usr/bin/watch\0tandril\0"s, false},
      {"mytandril\0watch\0"s, false},
      {"tandril://LPT1\0"
       "8\0lp\0t\0"
       "1\0\0"s,
       false},
      {""s, false},
  };
  for (const Case &c : cases) {
    // Prints the NULs as escapes, so the trace shows where the arguments end.
    SCOPED_TRACE(testing::PrintToString(c.cmdline));
    EXPECT_EQ(IsWatchCommand(c.cmdline), c.watch);
  }
}

// Parts that are unknown are left out together with their punctuation, down to the bare pid. The
// program's name is chosen by the process, so its control bytes are escaped as well.
TEST(PortHolder, TextNamesWhatIsKnownAndEscapesIt) {
  EXPECT_EQ(HolderText(PortHolder{1080, "tandril", "root", 0}), "pid 1080 (tandril, user root)");
  EXPECT_EQ(HolderText(PortHolder{1080, "", "", 0}), "pid 1080");
  EXPECT_EQ(HolderText(PortHolder{29328, "tandril", "lp", 8}),
            "the CUPS job 8 (pid 29328, user lp)");
  EXPECT_EQ(HolderText(PortHolder{7, "ev\x1bil", "", 0}), "pid 7 (ev\\x1bil)");
}

}  // namespace
}  // namespace tandril::host
