// A kernel tree (sysfs, procfs, dev) in a temporary directory, built from folders, links
// and files, laid out as a kernel shows it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tandril::posixtest {

// Owns its directory from construction to destruction. Paths are taken relative to the root, and
// missing parents are created. Copying is deleted because two copies would both remove the same
// tree.
class FakeSysfs {
 public:
  FakeSysfs() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/tandril-sysfs-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
      root_ = pattern;
    }
  }
  ~FakeSysfs() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FakeSysfs(const FakeSysfs &) = delete;
  FakeSysfs &operator=(const FakeSysfs &) = delete;

  void Folder(const std::string &path) const {
    std::filesystem::create_directories(root_ + "/" + path);
  }
  // The target is stored as given, so a relative one counts from the link's own folder, and it
  // need not exist yet.
  void Link(const std::string &path, const std::string &target) const {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + path).parent_path());
    std::filesystem::create_directory_symlink(target, root_ + "/" + path);
  }
  void File(const std::string &path, const std::string &content) const {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + path).parent_path());
    std::ofstream(root_ + "/" + path, std::ios::binary) << content;
  }
  void Remove(const std::string &path) const { std::filesystem::remove_all(root_ + "/" + path); }
  const char *root() const { return root_.c_str(); }

 private:
  std::string root_;
};

}  // namespace tandril::posixtest
