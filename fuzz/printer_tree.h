// Printers attached to a fake kernel tree (sysfs, procfs, dev) in a directory of its own,
// built from a recipe, and what each printer is known to be: the fields its device ID gives
// and where it sits. Port identities are resolved against the tree and checked against the
// knowledge.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ports/attached_printers.h"
#include "recipe.h"

namespace tandril::fuzz {

// Identity values are compared ignoring letter case: the knowledge holds them in lower case.
struct KnownPrinter {
  std::string node;  // what the module must open for it
  std::set<std::string> manufacturers, models, serials;
  std::string usbPath;  // empty for a parallel printer
};

// An identity's terms as the recipe wrote them, in lower case; none for a term left out.
struct KnownIdentity {
  bool valid = true;
  std::optional<std::string> manufacturer, model, serial, usbPath;
};

[[nodiscard]] bool Matches(const KnownIdentity &identity, const KnownPrinter &printer);

class PrinterTree {
 public:
  PrinterTree();  // the tree's own directory, empty
  ~PrinterTree();
  PrinterTree(const PrinterTree &) = delete;
  PrinterTree &operator=(const PrinterTree &) = delete;

  // Empties the tree and attaches the printers the recipe chooses, with other devices of
  // their classes beside them.
  void Build(Recipe &recipe);
  [[nodiscard]] const posix::KernelRoots &roots() const { return roots_; }
  [[nodiscard]] const std::vector<KnownPrinter> &printers() const { return printers_; }

  // An identity value ("printer:...") in one of its many spellings, mostly naming fields
  // the printers have, sometimes flawed.
  static std::string WriteIdentity(Recipe &recipe, KnownIdentity &known);

 private:
  void File(const std::string &path, const std::string &content) const;
  void Link(const std::string &path, const std::string &target) const;
  void UsbPrinter(Recipe &recipe, int lp);
  void ParallelPrinter(Recipe &recipe, int lp);

  std::string root_;
  posix::KernelRoots roots_;
  std::vector<KnownPrinter> printers_;
};

}  // namespace tandril::fuzz
