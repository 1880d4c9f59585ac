// The host library's module loader against the real module and against libraries that are
// not it.
#include "common/module_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/vprinter_mount.h"

namespace tandril::host {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// lib/ beside the test program's bin/ in the build tree, as the loader names it.
std::string BuildTreeLib() {
  return (std::filesystem::path(ProgramDirectory()) / "../lib").lexically_normal().string();
}

// Loads the module by an explicit path, by the default lookup beside the program and from a
// caller's own directories, then checks the errors for a module that is missing and for things
// that are not the module. ModuleCandidates and FindModule deal in paths as strings, and
// LoadModule turns a path into a Module that holds the library handle and its function pointers.
// The tests that load successfully hand that Module to UnloadModule at their end.
TEST(ModuleLoaderTest, TakesTheFiveCallsOfTheRealModuleAndUnloadsIt) {
  Result<Module> loaded = LoadModule(testsupport::ModulePath());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  Module &module = *loaded;
  EXPECT_EQ(module.path, testsupport::ModulePath());
  EXPECT_NE(module.library, nullptr);
  EXPECT_NE(module.closeChannel, nullptr);
  EXPECT_NE(module.enumPeripherals, nullptr);
  EXPECT_NE(module.openChannel, nullptr);
  EXPECT_NE(module.readChannel, nullptr);
  EXPECT_NE(module.writeChannel, nullptr);
  // Further symbols of the same library, as hosts take the database calls.
  EXPECT_EQ(FindFunction<decltype(&TRXOpenChannel)>(module.library, "TRXOpenChannel"),
            module.openChannel);

  // Unloading must also clear the struct: a pointer left in openChannel would lead into a library
  // that may no longer be mapped.
  UnloadModule(module);
  EXPECT_EQ(module.library, nullptr);
  EXPECT_EQ(module.openChannel, nullptr);
  EXPECT_TRUE(module.path.empty());
}

TEST(ModuleLoaderTest, WithoutAPathFindsTheModuleBesideTheProgram) {
  // The test binary sits in bin/ of the build tree, the module in lib/.
  Result<Module> loaded = LoadModule("");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(loaded->path, BuildTreeLib() + "/libtandril.so.0");
  UnloadModule(*loaded);
}

TEST(ModuleLoaderTest, AHostsOwnPlacesComeFirstAndEveryPlaceIsLookedInOnce) {
  const std::string dir = BuildTreeLib();
  const std::vector<std::string> candidates =
      ModuleCandidates({"/opt/host-place", "/opt/other/../host-place", dir});
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], "/opt/host-place/libtandril.so.0");
  EXPECT_EQ(candidates[1], dir + "/libtandril.so.0");
  EXPECT_EQ(std::set<std::string>(candidates.begin(), candidates.end()).size(), candidates.size());
  // Without places of its own, the build tree's is among the program's.
  const std::vector<std::string> usual = ModuleCandidates({});
  EXPECT_NE(std::find(usual.begin(), usual.end(), dir + "/libtandril.so.0"), usual.end());

  Result<Module> loaded = LoadModule(ModuleSearch{"", {dir}, ""});
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(loaded->path, dir + "/libtandril.so.0");
  UnloadModule(*loaded);
}

TEST(ModuleLoaderTest, FindingNothingSaysWhereItLookedAndHowToNameAnother) {
  struct Case {
    std::vector<std::string> directories;
    std::string hint;
    std::string says;  // how the line starts; the installed library directory follows
  };
  const Case cases[] = {
      {{},
       "use --module PATH",
       "cannot find the transport module libtandril.so.0 beside the program or in "},
      {{"/opt/x/lib"},
       "",
       "cannot find the transport module libtandril.so.0 beside the program or in /opt/x/lib "
       "or "},
  };
  for (const Case &c : cases) {
    const ModuleSearch search{"", c.directories, c.hint};
    // The candidate list is passed in and its one entry does not exist, so the search fails even
    // on a machine where the module is installed.
    const Result<std::string> found = FindModule(search, {"/nonexistent/libtandril.so.0"});
    ASSERT_FALSE(found.ok());
    const std::string &line = found.error().message;
    EXPECT_EQ(found.error().kind, ErrorKind::kNotFound);
    EXPECT_THAT(line, StartsWith(c.says));
    if (c.hint.empty()) {
      // Without a hint there must be no empty pair of brackets at the end of the line.
      EXPECT_THAT(line, Not(HasSubstr("(")));
    } else {
      EXPECT_THAT(line, EndsWith(" (" + c.hint + ")"));
    }
    EXPECT_THAT(line, Not(HasSubstr("\n")));
  }
  // A candidate that is there is taken, whatever the search says.
  const Result<std::string> found =
      FindModule(ModuleSearch{}, {"/nonexistent/libtandril.so.0", testsupport::ModulePath()});
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(*found, testsupport::ModulePath());
}

TEST(ModuleLoaderTest, RefusesWhatIsNotTheModuleWithOneLine) {
  struct Case {
    const char *path;
    const char *says;
  };
  const Case cases[] = {
      {"/nonexistent/libtandril.so.0", "cannot load module /nonexistent/libtandril.so.0: "},
      {"/etc/passwd", "cannot load module /etc/passwd: "},
      {"libm.so.6", "libm.so.6 is not the transport module (it has no TRXCloseChannel)"},
  };
  // The cases are a file that does not exist, a file that is no library, and a real library
  // without the module's calls. libm.so.6 has no slash, so dlopen finds it on the system's library
  // path and the load itself succeeds; it is the symbol lookup that fails.
  for (const Case &c : cases) {
    const Result<Module> load = LoadModule(c.path);
    ASSERT_FALSE(load.ok()) << c.path;
    EXPECT_THAT(load.error().message, HasSubstr(c.says));
    EXPECT_THAT(load.error().message, Not(HasSubstr("\n")));
    // A path was given: nothing was looked for.
    EXPECT_NE(load.error().kind, ErrorKind::kNotFound) << c.path;
  }
}

}  // namespace
}  // namespace tandril::host
