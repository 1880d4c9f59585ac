#include "cli/status_view.h"

#include <fmt/format.h>

#include "cli/output.h"
#include "common/escape.h"

namespace tandril::cli {

std::string StatusLines(const host::PjlStatus &status) {
  const std::string code = status.code ? std::to_string(*status.code) : "-";
  const std::string display = status.display ? host::EscapeText(*status.display) : "-";
  const std::string online = status.online ? (*status.online ? "TRUE" : "FALSE") : "-";
  return fmt::format("CODE     {}\nDISPLAY  {}\nONLINE   {}\n", code, display, online);
}

std::string StatusJson(const host::PjlStatus &status, const std::string *raw) {
  JsonObject object;
  if (status.code) {
    object.AddNumber("code", *status.code);
  } else {
    object.AddNull("code");
  }
  if (status.display) {
    object.AddText("display", *status.display);
  } else {
    object.AddNull("display");
  }
  if (status.online) {
    object.AddBool("online", *status.online);
  } else {
    object.AddNull("online");
  }
  if (raw != nullptr) {
    object.AddText("raw", *raw);
  }
  return object.Text();
}

}  // namespace tandril::cli
