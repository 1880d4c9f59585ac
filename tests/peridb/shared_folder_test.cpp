// The system folder as the library makes it when it runs as root and finds it missing,
// shown on a folder of the test's own (inside the library it is only ever the system
// folder): 3775 (set-group-ID and sticky) whatever the umask, of the group given, and never made
// twice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "peridb/db_error.h"
#include "peridb/db_path.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {
namespace {

namespace fs = std::filesystem;

TEST(SharedFolder, IsMadeForTheGroupWhateverTheUmask) {
  char pattern[] = "/tmp/peridb-shared-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path folder = dir / "tandril";
  const mode_t old = umask(077);
  const int made = MakeSharedFolder(folder.c_str(), getegid());
  umask(old);
  ASSERT_EQ(made, DB_OK) << LastError();
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 03775u);
  EXPECT_EQ(st.st_gid, getegid());
  // One that is there already is not made again: the caller looks first.
  EXPECT_EQ(MakeSharedFolder(folder.c_str(), getegid()), DB_ERROR_OPEN);
  EXPECT_NE(std::string(LastError()).find(folder.string()), std::string::npos) << LastError();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tandril::peridb
