// The host library's module loader against the real module and against libraries that are
// not it.
#include "common/module_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/vprinter_mount.h"

namespace tandril::host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ModuleLoaderTest, TakesTheFiveCallsOfTheRealModuleAndUnloadsIt) {
  ModuleLoad load = LoadModule(testsupport::ModulePath());
  ASSERT_TRUE(load.ok) << load.error;
  EXPECT_EQ(load.module.path, testsupport::ModulePath());
  EXPECT_NE(load.module.library, nullptr);
  EXPECT_NE(load.module.closeChannel, nullptr);
  EXPECT_NE(load.module.enumPeripherals, nullptr);
  EXPECT_NE(load.module.openChannel, nullptr);
  EXPECT_NE(load.module.readChannel, nullptr);
  EXPECT_NE(load.module.writeChannel, nullptr);
  // Further symbols of the same library, as hosts take the database calls.
  EXPECT_EQ(FindFunction<decltype(&TRXOpenChannel)>(load.module.library, "TRXOpenChannel"),
            load.module.openChannel);

  UnloadModule(load.module);
  EXPECT_EQ(load.module.library, nullptr);
  EXPECT_EQ(load.module.openChannel, nullptr);
  EXPECT_TRUE(load.module.path.empty());
}

TEST(ModuleLoaderTest, WithoutAPathFindsTheModuleBesideTheProgram) {
  // The test binary sits in bin/ of the build tree, the module in lib/.
  ModuleLoad load = LoadModule("");
  ASSERT_TRUE(load.ok) << load.error;
  EXPECT_EQ(load.module.path, ProgramDirectory() + "/../lib/libtandril.so.0");
  UnloadModule(load.module);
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
  for (const Case &c : cases) {
    const ModuleLoad load = LoadModule(c.path);
    EXPECT_FALSE(load.ok) << c.path;
    EXPECT_THAT(load.error, HasSubstr(c.says));
    EXPECT_THAT(load.error, Not(HasSubstr("\n")));
    EXPECT_FALSE(load.notFound) << c.path;  // a path was given: nothing was looked for
    EXPECT_EQ(load.module.library, nullptr) << c.path;
    EXPECT_EQ(load.module.closeChannel, nullptr) << c.path;
  }
}

}  // namespace
}  // namespace tandril::host
