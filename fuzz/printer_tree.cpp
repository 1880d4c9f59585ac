/*
 * Lays out a small imitation of the kernel's sys and proc trees in a temporary directory and
 * keeps, beside the files, a list of what each printer in it should answer to. Build empties the
 * tree and the list, then adds USB and parallel printers from the recipe's draws. WriteIdentity
 * draws from the same small pools of values and reports what its text means, so Matches can work
 * out the expected printers without reading the tree. Files and list must change together, or a
 * correct resolver would look wrong.
 */
#include "printer_tree.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace tandril::fuzz {
namespace {

namespace fs = std::filesystem;

// The values printers and identities are made of: a few, so that printers share them.
constexpr std::array<std::string_view, 3> kManufacturers = {"ZQ", "Veltra", "Ink & Co"};
// "Marlin" is a prefix of "Marlin 2", so comparing only the start of a value would show up, and
// "M:2" makes "MDL:M:2", where only the first colon ends the key.
constexpr std::array<std::string_view, 3> kModels = {"Marlin", "Marlin 2", "M:2"};
constexpr std::array<std::string_view, 3> kSerials = {"A1", "B2", "0001"};
// Three of these are prefixes of one another. Build attaches at most four USB printers, so "3-2"
// can be asked for but is never attached.
constexpr std::array<std::string_view, 5> kUsbPaths = {"1-1", "1-1.4", "2-1", "1-1.4.2", "3-2"};

// Every spelling of a term's key.
constexpr std::array<std::string_view, 2> kManufacturerKeys = {"MFG", "MANUFACTURER"};
constexpr std::array<std::string_view, 2> kModelKeys = {"MDL", "MODEL"};
constexpr std::array<std::string_view, 2> kSerialKeys = {"SN", "SERN"};

// AnyCase, with blanks around it.
std::string Spelled(Recipe &recipe, std::string_view text) {
  static constexpr std::string_view kBlanks[] = {"", "", "", " ", "\t", "  "};
  std::string out(kBlanks[recipe.Below(std::size(kBlanks))]);
  out += AnyCase(recipe, text);
  return out + std::string(kBlanks[recipe.Below(std::size(kBlanks))]);
}

template <std::size_t N>
std::string_view Pick(Recipe &recipe, const std::array<std::string_view, N> &from) {
  return from[recipe.Below(N)];
}

template <typename T>
void Shuffle(Recipe &recipe, std::vector<T> &items) {
  // Swaps each place, from the last down, with one at or before it, so the items stay the same and
  // only their order changes.
  for (std::size_t i = items.size(); i > 1; --i) {
    std::swap(items[i - 1], items[recipe.Below(i)]);
  }
}

std::string Joined(Recipe &recipe, const std::vector<std::string> &pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    out += pieces[i];
    // The separator after the last piece is optional: "MDL:M:2" and "SN:A1" give "MDL:M:2;SN:A1"
    // with or without a final ";".
    if (i + 1 < pieces.size() || recipe.Flip()) {
      out += recipe.Below(4) == 0 ? "; " : ";";
    }
  }
  return out;
}

std::string Pair(Recipe &recipe, std::string_view key, std::string_view value) {
  return Spelled(recipe, key) + ":" + Spelled(recipe, value);
}

}  // namespace

// A term the identity lacks accepts any printer, so an identity without terms would match them
// all; callers must check valid first. Manufacturer, model and serial are compared in lower case,
// which both sides were given when recorded.
bool Matches(const KnownIdentity &identity, const KnownPrinter &printer) {
  auto holds = [](const std::optional<std::string> &wanted, const std::set<std::string> &has) {
    return !wanted || has.contains(*wanted);
  };
  return (!identity.usbPath || *identity.usbPath == printer.usbPath) &&
         holds(identity.manufacturer, printer.manufacturers) &&
         holds(identity.model, printer.models) && holds(identity.serial, printer.serials);
}

PrinterTree::PrinterTree() {
  // Memory-backed where there is such a place: the tree is rebuilt for every input.
  for (const char *base : {"/dev/shm", "/tmp"}) {
    std::string pattern = std::string(base) + "/tandril-fuzz-tree-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable string.
    if (mkdtemp(pattern.data()) != nullptr) {
      root_ = pattern;
      break;
    }
  }
  roots_ = {root_ + "/sys", root_ + "/proc", root_ + "/dev"};
}

PrinterTree::~PrinterTree() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void PrinterTree::File(const std::string &path, const std::string &content) const {
  std::error_code ignored;
  fs::create_directories(fs::path(root_ + "/" + path).parent_path(), ignored);
  // The temporary stream is closed at the end of this statement, so the content is in the file
  // before anything reads the tree.
  std::ofstream(root_ + "/" + path, std::ios::binary) << content;
}

void PrinterTree::Link(const std::string &path, const std::string &target) const {
  std::error_code ignored;
  fs::create_directories(fs::path(root_ + "/" + path).parent_path(), ignored);
  // The target is stored as given, so a relative one counts from the directory that holds the
  // link, not from root_.
  fs::create_directory_symlink(target, root_ + "/" + path, ignored);
}

// usblp's device lpN, laid out as usblp and the USB core show it, with a device ID in one
// of its spellings.
void PrinterTree::UsbPrinter(Recipe &recipe, int lp) {
  KnownPrinter printer;
  // Build passes 0 to 3 here, so no two USB printers share a path.
  printer.usbPath = std::string(kUsbPaths[static_cast<std::size_t>(lp) % kUsbPaths.size()]);
  const std::string name = "lp" + std::to_string(lp);
  // The node the kernel names; one that would leave the dev tree is not taken.
  static constexpr std::string_view kNames[] = {"", "", "", "usb/printer-a", "../../etc/x", "/x"};
  const std::string_view devName = kNames[recipe.Below(std::size(kNames))];
  // A refused or empty name falls back to the usual node: lp 2 with "../../etc/x" is expected at
  // usb/lp2 under the dev root.
  const bool taken = devName == "usb/printer-a";
  printer.node = roots_.dev + "/" + (taken ? std::string(devName) : "usb/" + name);

  std::vector<std::string> pairs;
  const std::string_view manufacturer = Pick(recipe, kManufacturers);
  pairs.push_back(Pair(recipe, Pick(recipe, kManufacturerKeys), manufacturer));
  const std::string_view model = Pick(recipe, kModels);
  pairs.push_back(Pair(recipe, Pick(recipe, kModelKeys), model));
  std::set<std::string> manufacturers{Lower(manufacturer)}, models{Lower(model)}, serials;
  // A printer without a serial must not match an identity that asks for one.
  if (recipe.Below(4) != 0) {
    const std::string_view serial = Pick(recipe, kSerials);
    pairs.push_back(Pair(recipe, Pick(recipe, kSerialKeys), serial));
    serials.insert(Lower(serial));
  }
  if (recipe.Below(8) == 0) {  // a second manufacturer pair: either one counts
    const std::string_view other = Pick(recipe, kManufacturers);
    pairs.push_back(Pair(recipe, Pick(recipe, kManufacturerKeys), other));
    manufacturers.insert(Lower(other));
  }
  // These pairs add nothing to the expected sets, although DES repeats the model and manufacturer
  // in its value.
  pairs.emplace_back("CMD:PJL,PCL");
  pairs.emplace_back("CLS:PRINTER");
  pairs.emplace_back("DES:" + std::string(model) + ":" + std::string(manufacturer));
  Shuffle(recipe, pairs);
  std::string deviceId = Joined(recipe, pairs);
  if (recipe.Below(16) == 0) {
    // Past what the driver keeps: the fields are cut off.
    deviceId = "DES:" + std::string(1100, 'd') + ";" + deviceId;
    // The filler takes 1105 bytes before the first real pair, so no term but the USB path may find
    // this printer.
    manufacturers.clear();
    models.clear();
    serials.clear();
  }
  printer.manufacturers = std::move(manufacturers);
  printer.models = std::move(models);
  printer.serials = std::move(serials);

  const std::string bus = printer.usbPath.substr(0, printer.usbPath.find('-'));
  const std::string interface = "sys/devices/pci0000:00/0000:00:1d.0/usb" + bus + "/" +
                                printer.usbPath + "/" + printer.usbPath + ":1.0";
  File(interface + "/ieee1284_id", deviceId + "\n");
  std::string uevent = "MAJOR=180\nMINOR=" + std::to_string(lp) + "\n";
  // A refused name is still written, since the resolver must be the one to turn it down. With no
  // name the line may be missing, and the expected node is the same.
  if (!devName.empty()) {
    uevent += "DEVNAME=" + std::string(devName) + "\n";
  } else if (recipe.Flip()) {
    uevent += "DEVNAME=usb/" + name + "\n";
  }
  File(interface + "/usbmisc/" + name + "/uevent", uevent);
  // substr(4) drops "sys/", and two steps up from sys/class/usbmisc lead back to sys.
  Link("sys/class/usbmisc/" + name, "../../" + interface.substr(4) + "/usbmisc/" + name);
  // Two steps up from usbmisc/lpN is the interface directory, where ieee1284_id lies.
  Link(interface + "/usbmisc/" + name + "/device", "../..");
  printers_.push_back(std::move(printer));
}

// lp's device lpN on a parport whose printer answered the kernel's probe: no serial there.
void PrinterTree::ParallelPrinter(Recipe &recipe, int lp) {
  KnownPrinter printer;
  const std::string name = "lp" + std::to_string(lp);
  // Crosses the numbers, lp0 on parport1 and lp1 on parport0, so equal numbers cannot be taken for
  // a pairing. It holds for lp 0 and 1 only, the most Build asks for.
  const std::string port = "parport" + std::to_string(1 - lp);
  printer.node = roots_.dev + "/" + name;
  const std::string_view manufacturer = Pick(recipe, kManufacturers);
  const std::string_view model = Pick(recipe, kModels);
  // Serials and usbPath stay empty, so an identity with either term does not match.
  printer.manufacturers = {Lower(manufacturer)};
  printer.models = {Lower(model)};
  std::vector<std::string> lines = {
      "CLASS:PRINTER;", "MANUFACTURER:" + std::string(manufacturer) + ";",
      "MODEL:" + std::string(model) + ";", "DESCRIPTION:" + std::string(model) + ";"};
  Shuffle(recipe, lines);
  std::string autoprobe;
  for (const std::string &line : lines) {
    autoprobe += line + "\n";
  }
  File("sys/devices/pnp0/00:0" + std::to_string(lp) + "/printer/" + name + "/uevent",
       "MAJOR=6\nMINOR=" + std::to_string(lp) + "\nDEVNAME=" + name + "\n");
  Link("sys/class/printer/" + name,
       "../../devices/pnp0/00:0" + std::to_string(lp) + "/printer/" + name);
  // The empty file is there for its directory: lp.N below the port is the one entry that ties lpN
  // to its parport.
  File("sys/devices/" + port + "/lp." + std::to_string(lp) + "/.keep", "");
  Link("sys/bus/parport/devices/" + port, "../../../devices/" + port);
  File("proc/sys/dev/parport/" + port + "/autoprobe", autoprobe);
  printers_.push_back(std::move(printer));
}

void PrinterTree::Build(Recipe &recipe) {
  // Entries left from the previous input would resolve to printers the list no longer holds.
  for (const char *top : {"/sys", "/proc", "/dev"}) {
    std::error_code ignored;
    fs::remove_all(root_ + top, ignored);
  }
  printers_.clear();
  const std::size_t usb = recipe.Below(5);
  for (std::size_t lp = 0; lp < usb; ++lp) {
    UsbPrinter(recipe, static_cast<int>(lp));
  }
  // Parallel printers reuse the numbers of USB ones, but their nodes differ: lp0 against usb/lp0.
  const std::size_t parallel = recipe.Below(3);
  for (std::size_t lp = 0; lp < parallel; ++lp) {
    ParallelPrinter(recipe, static_cast<int>(lp));
  }
  // Other devices of the classes, and an lp device whose device is gone.
  File("sys/class/usbmisc/hiddev0/uevent", "DEVNAME=usb/hiddev0\n");
  if (recipe.Flip()) {
    File("sys/class/usbmisc/lp7/uevent", "DEVNAME=usb/lp7\n");
    // With empty sets and no USB path, this printer matches no valid identity.
    printers_.push_back({roots_.dev + "/usb/lp7", {}, {}, {}, ""});
  }
}

// Returns the identity's text and sets known to its meaning; one flaw makes the whole identity
// invalid, however good its other terms are.
std::string PrinterTree::WriteIdentity(Recipe &recipe, KnownIdentity &known) {
  known = {};
  std::vector<std::string> terms;
  // A value no printer has, now and then.
  auto value = [&](const auto &pool, std::string_view nobody) {
    return recipe.Below(5) == 0 ? nobody : Pick(recipe, pool);
  };
  if (recipe.Flip()) {
    const std::string_view v = value(kManufacturers, "Nobody");
    terms.push_back(Pair(recipe, Pick(recipe, kManufacturerKeys), v));
    known.manufacturer = Lower(v);
  }
  if (recipe.Flip()) {
    const std::string_view v = value(kModels, "Marlin 3");
    terms.push_back(Pair(recipe, Pick(recipe, kModelKeys), v));
    known.model = Lower(v);
  }
  if (recipe.Below(3) == 0) {
    const std::string_view v = value(kSerials, "Z9");
    terms.push_back(Pair(recipe, Pick(recipe, kSerialKeys), v));
    known.serial = Lower(v);
  }
  if (recipe.Below(3) == 0) {
    const std::string_view v = value(kUsbPaths, "9-9");
    terms.push_back(Pair(recipe, "USB", v));
    known.usbPath = std::string(v);
  }
  if (terms.empty()) {
    known.valid = false;  // no terms at all
  }
  if (recipe.Below(8) == 0) {
    // An unknown key, a missing colon, an empty value, three malformed USB paths, and one
    // manufacturer given twice under both spellings of its key.
    static constexpr std::string_view kFlaws[] = {
        "FOO:1", "Marlin", "MDL:", "USB:1.4", "USB:x-1", "USB:1-", "MFG:ZQ;MANUFACTURER:ZQ"};
    terms.emplace_back(kFlaws[recipe.Below(std::size(kFlaws))]);
    known.valid = false;
  }
  // Validity is not settled here, as it depends on where the shuffle puts the empty piece.
  if (recipe.Below(8) == 0) {
    terms.emplace_back("");  // an empty piece: ";;"
  }
  Shuffle(recipe, terms);
  const std::string joined = Joined(recipe, terms);
  // Only a final ";" may stand alone: an empty piece before it is a term without a key.
  std::string_view rest = joined;
  // Looks at the text before each ";" and not at what follows the last one. "MDL:M:2;" stays
  // valid, while "MDL:M:2;;" and ";MDL:M:2" do not.
  for (std::size_t end = rest.find(';'); end != std::string_view::npos; end = rest.find(';')) {
    if (rest.substr(0, end).find_first_not_of(" \t\r\n") == std::string_view::npos) {
      known.valid = false;
    }
    rest.remove_prefix(end + 1);
  }
  return AnyCase(recipe, "printer:") + joined;
}

}  // namespace tandril::fuzz
