/*
 * Turns a printer's reported device ID and model name into the bounded texts of a listing.
 * ReportedTextsFor first makes both valid UTF-8 and builds a device ID if none was reported. Make
 * and model are then taken from that ID, with the model name as fallback, and the info text is
 * make and model plus the port.
 */
#include "cups/device_text.h"

#include "base/ascii_text.h"
#include "base/device_id.h"
#include "cups/device_uri.h"
#include "cups/utf8_text.h"

namespace tandril::cups {
namespace {

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t";
  const std::size_t first = text.find_first_not_of(kBlank);
  // Text of blanks alone gives an empty view, which callers treat as no name.
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// A device-ID value may not hold the pair separators.
std::string Sanitised(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as control
    // characters.
    if (c == ';' || c == ':' || static_cast<unsigned char>(c) < 0x20) {
      c = ' ';
    }
  }
  return out;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = ' ';
    }
  }
  return out;
}

std::string MakeAndModel(std::string_view deviceId, std::string_view modelName) {
  const std::string make(DeviceIdValue(deviceId, {"MFG", "MANUFACTURER"}));
  std::string model(DeviceIdValue(deviceId, {"MDL", "MODEL"}));
  if (model.empty()) {
    model = std::string(Trim(modelName));
  }
  if (model.empty()) {
    return make.empty() ? "Unknown" : make;
  }
  // The make is not said twice: "Acme" with "ACME 200" gives "ACME 200", while "Acme" with "200"
  // gives "Acme 200".
  if (make.empty() || StartsWithIgnoringCase(model, make)) {
    return model;
  }
  return make + " " + model;
}

std::string BuiltDeviceId(std::string_view modelName, std::string_view connectionType) {
  const std::string_view model = Trim(modelName);
  if (model.empty()) {
    return {};
  }
  const std::string_view language = EqualsIgnoringCase(connectionType, "TZN") ? "TZN" : "PJL";
  const std::string clean = Sanitised(model);
  // Trimmed again because replaced separators can leave blanks at the ends: "X200;" becomes "X200
  // " first.
  return "MDL:" + std::string(Trim(clean)) + ";CMD:" + std::string(language) + ";CLS:PRINTER;";
}

ReportedTexts ReportedTextsFor(std::string_view reportedId, std::string_view modelName,
                               std::string_view connectionType, int index) {
  const std::string model = ValidUtf8(modelName);
  std::string deviceId = PrintableText(ValidUtf8(reportedId));
  if (deviceId.empty()) {
    deviceId = BuiltDeviceId(model, connectionType);
  }
  ReportedTexts texts;
  texts.deviceId = CutUtf8(deviceId, kReportedDeviceIdMax);
  // Works from the uncut device ID, so a model name beyond the ID's length limit is still found.
  texts.makeAndModel = CutUtf8(PrintableText(MakeAndModel(deviceId, model)), kMakeAndModelMax);
  // The port stays whole, however long the name before it.
  const std::string port = " (" + PortNameFor(index) + ")";
  texts.info = std::string(CutUtf8(texts.makeAndModel, kInfoMax - port.size())) + port;
  return texts;
}

}  // namespace tandril::cups
