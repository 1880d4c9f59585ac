// The texts CUPS shows for a printer: make and model, and the device ID it matches drivers
// by.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tandril::cups {

// "MAKE MODEL" from the device ID's manufacturer and model (the model alone when it
// already starts with the maker's name), else the registered model name, else "Unknown".
[[nodiscard]] std::string MakeAndModel(std::string_view deviceId, std::string_view modelName);

// `text` with every control character (bytes below 0x20, and DEL) made a space: what a
// printer sends must not break cupsd's one-line-per-device reports.
[[nodiscard]] std::string PrintableText(std::string_view text);

// What discovery reports for a printer, each text valid UTF-8 (ValidUtf8) without control
// characters, within what IPP carries: make and model and info at most 127 bytes, the
// device ID at most 1023, cut where a character ends.
struct ReportedTexts {
  std::string makeAndModel;
  std::string info;      // make and model, then the port: "ZQ Marlin (LPT1)"
  std::string deviceId;  // the driver's, else one built from the registered model
};
inline constexpr std::size_t kMakeAndModelMax = 127;
inline constexpr std::size_t kInfoMax = 127;
inline constexpr std::size_t kReportedDeviceIdMax = 1023;

// `reportedId`: the device ID the driver gave (empty when it could not be asked);
// `modelName`, `connectionType`: the registered peripheral's; `index`: its port.
[[nodiscard]] ReportedTexts ReportedTextsFor(std::string_view reportedId,
                                             std::string_view modelName,
                                             std::string_view connectionType, int index);

// A device ID for a printer whose driver gave none: its registered model name and the
// command language its connection type stands for. Empty when the model is not known.
[[nodiscard]] std::string BuiltDeviceId(std::string_view modelName,
                                        std::string_view connectionType);

}  // namespace tandril::cups
