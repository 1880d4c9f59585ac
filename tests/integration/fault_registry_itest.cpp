// Enumeration through the real module when the registry file is no registry file: the
// switches read as off, so nothing is registered or reported, the call never blocks, no
// descriptor stays open, and a good file put back is used at the very next call.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "fault_module.h"
#include "ports/registry_reader.h"

namespace tandril::faulttest {
namespace {

TEST(UnusableRegistryTest, SwitchesEverythingOffWithoutBlocking) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  struct Case {
    const char *label;
    std::function<void(const std::string &path)> spoil;  // replaces the good file
  };
  const Case cases[] = {
      {"a FIFO",
       [](const std::string &path) {
         std::filesystem::remove(path);
         mkfifo(path.c_str(), 0600);
       }},
      {"a directory",
       [](const std::string &path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       }},
      {"over the size limit",
       [](const std::string &path) {
         std::ofstream(path, std::ios::app) << std::string(posix::kRegistryFileMaxBytes, '\n');
       }},
      {"binary junk",
       [](const std::string &path) {
         std::string junk(64 * 1024, '\0');
         for (std::size_t i = 0; i < junk.size(); ++i) {
           junk[i] = static_cast<char>((i * 2654435761u) >> 13);
         }
         std::ofstream(path, std::ios::binary | std::ios::trunc) << junk;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TestEnvironment env;
    env.WriteRegistry(true, true, &printer);
    ASSERT_TRUE(printer.SetDeviceId(0, "MFG:Other;MDL:Plain One;CMD:PJL,TZN;"));
    ASSERT_TRUE(printer.SetDeviceId(1, ""));
    ASSERT_TRUE(printer.SetDeviceId(2, ""));
    const std::string good = env.registryPath() + ".good";
    std::filesystem::copy_file(env.registryPath(), good);
    c.spoil(env.registryPath());
    const std::string registry = env.registryPath();
    Child child([&](int toParent) {
      Module module;
      if (!module.Load()) {
        return 2;
      }
      (void)module.Enumerate();  // the database and the table are open from here on
      const int descriptors = OpenDescriptorCount();
      const auto start = std::chrono::steady_clock::now();
      const std::size_t found = module.Enumerate().size();
      const auto took = std::chrono::steady_clock::now() - start;
      Tell(toParent, "found " + std::to_string(found) + " entries " +
                         std::to_string(module.Entries().size()) + " descriptors " +
                         std::to_string(OpenDescriptorCount() - descriptors) +
                         (took < std::chrono::seconds(30) ? " in time" : " late"));
      // The good file back: the next call reads it.
      std::error_code ignored;
      std::filesystem::remove_all(registry, ignored);
      std::filesystem::copy_file(good, registry, ignored);
      Tell(toParent, "then found " + std::to_string(module.Enumerate().size()));
      return Leaked() ? 9 : 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.Hear(), "found 0 entries 0 descriptors 0 in time");
    EXPECT_EQ(child.Hear(), "then found 1");
    EXPECT_EQ(child.Wait(), 0);
  }
}

}  // namespace
}  // namespace tandril::faulttest
