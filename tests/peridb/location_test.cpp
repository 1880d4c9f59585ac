// Which store a location opens, and that a password in it never shows: not in DBPath, not
// in DBLastError. The servers named here refuse at once (nothing listens on port 1).
#include <string>

#include "peridb/db_fixture.h"

namespace tandril::peridb_test {
namespace {

using Locations = DbTest;

TEST_F(Locations, ServerLocationsAreMaskedWhereverTheyAreShown) {
  struct Case {
    std::string location;
    std::string shown;
  };
  const Case cases[] = {
      {"postgresql://fleet:s3cr3t@127.0.0.1:1/inventory",
       "postgresql://fleet:***@127.0.0.1:1/inventory"},
      {"postgres://fleet:s3cr3t@127.0.0.1:1/inventory?password=s3cr3t&connect_timeout=3",
       "postgres://fleet:***@127.0.0.1:1/inventory?password=***&connect_timeout=3"},
      {"postgresql://fleet@127.0.0.1:1/inventory?sslmode=disable&password=s3cr3t",
       "postgresql://fleet@127.0.0.1:1/inventory?sslmode=disable&password=***"},
      {"host=127.0.0.1 port=1 password=s3cr3t dbname=inventory",
       "host=127.0.0.1 port=1 password=*** dbname=inventory"},
      {"host=127.0.0.1 port=1 password = 's3 cr\\'3t' user=fleet",
       "host=127.0.0.1 port=1 password = *** user=fleet"},
      // libpq reads the credentials up to the first '@' before any '/': a '?' in them is
      // the password's.
      {"postgresql://fleet:s3?cr3t@127.0.0.1:1/inventory",
       "postgresql://fleet:***@127.0.0.1:1/inventory"},
      // The query begins after the hosts: a '?' in the user name is the user's.
      {"postgresql://fle?et:s3cr3t@127.0.0.1:1/inventory?password=s3cr3t",
       "postgresql://fle?et:***@127.0.0.1:1/inventory?password=***"},
      // A '/' in the hidden password kept libpq from reading "...@" as credentials; the
      // masked text must not read as credentials either, and means the same with "%40".
      {"postgresql://127.0.0.1:1?password=s3/cr3t&application_name=a@b",
       "postgresql://127.0.0.1:1?password=***&application_name=a%40b"},
      // Query keys are percent-decoded before libpq looks at them.
      {"postgresql://fleet@127.0.0.1:1/inventory?%70assword=s3cr3t",
       "postgresql://fleet@127.0.0.1:1/inventory?%70assword=***"},
      // A bare value takes a blank after a backslash.
      {"host=127.0.0.1 port=1 password=s3\\ cr3t user=fleet",
       "host=127.0.0.1 port=1 password=*** user=fleet"},
      // A quoted password may touch the next key; the mask does not.
      {"host=127.0.0.1 port=1 password='s3cr3t'user=fleet",
       "host=127.0.0.1 port=1 password=*** user=fleet"},
      // The key file's password is a secret as well.
      {"host=127.0.0.1 port=1 sslpassword=s3cr3t", "host=127.0.0.1 port=1 sslpassword=***"},
      {"postgresql://127.0.0.1:1/inventory?sslpassword=s3cr3t",
       "postgresql://127.0.0.1:1/inventory?sslpassword=***"},
      // A '#' before the '@' is the password's too.
      {"postgresql://fleet:s3#cr3t@127.0.0.1:1", "postgresql://fleet:***@127.0.0.1:1"},
      // A parameter's name is decoded as well as its value.
      {"postgresql://fleet@127.0.0.1:1/inventory?pass%77ord=s3cr3t",
       "postgresql://fleet@127.0.0.1:1/inventory?pass%77ord=***"},
      {"postgresql://fleet@127.0.0.1:1/inventory?sslpassword=s3cr3t&sslmode=disable",
       "postgresql://fleet@127.0.0.1:1/inventory?sslpassword=***&sslmode=disable"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(DBOpen(c.location.c_str()), DB_ERROR_UNREACHABLE);
    const std::string why = DBLastError();
    EXPECT_EQ(std::string(DBPath()), c.shown);
    EXPECT_NE(why.find(c.shown), std::string::npos) << why;
    for (const std::string &text : {why, std::string(DBPath())}) {
      EXPECT_EQ(text.find("s3"), std::string::npos) << text;
    }
    EXPECT_EQ(DBAddEntry(0, "Model", "LPT1", "Tandril"), 0u);
    EXPECT_EQ(DBGetList(DB_LIST_ALL)->count, 0u);
  }
}

TEST_F(Locations, ALocationTheServerLibraryCannotReadShowsNoSecretEither) {
  // Its reason quotes the part it could not read, or the whole location.
  for (const std::string location : {
           "postgresql://fleet:s3cr%zz3t@127.0.0.1:1/inventory",
           "postgresql://fleet:s3cr%00t@127.0.0.1:1/inventory",
           "postgresql://fleet:s3cr3t@[::1/inventory",
           "postgresql://fleet@127.0.0.1:1/inventory?password=s3cr%zz",
           // A line end or tab in the password, in a reason that quotes the whole URI.
           "postgresql://fleet:s3\tcr3t@[::1/inventory",
           "postgresql://fleet:s3\r\ncr3t@[::1/inventory",
           // A query in a bracket libpq refuses: it quotes the whole URI.
           "postgresql://fleet@[::1?password=s3cr3t]x/inventory",
           // A word without "=" ahead of the password is no key that takes it as its value.
           "host=127.0.0.1 port=1 junk password=s3cr3t",
           "host=127.0.0.1 port=1 password s3cr3t",
       }) {
    SCOPED_TRACE(location);
    EXPECT_EQ(DBOpen(location.c_str()), DB_ERROR_OPEN);
    const std::string why = DBLastError();
    EXPECT_NE(why.find("cannot use the database location"), std::string::npos) << why;
    EXPECT_EQ(why.find("s3"), std::string::npos) << why;
    EXPECT_EQ(std::string(DBPath()).find("s3"), std::string::npos) << DBPath();
  }
}

TEST_F(Locations, ASecretInsideAnotherIsHiddenWithIt) {
  // The reason quotes the whole URI; the short password must not break up the long one.
  EXPECT_EQ(DBOpen("postgresql://fleet:s3@[::1/inventory?password=s3cr3t"), DB_ERROR_OPEN);
  const std::string why = DBLastError();
  EXPECT_NE(why.find("IPv6"), std::string::npos) << why;
  EXPECT_EQ(why.find("cr3t"), std::string::npos) << why;
}

TEST_F(Locations, OnlyURIsAndKeyValueStringsOpenAServer) {
  // Paths that merely contain the marks of a server location are files.
  for (const std::string name : {"postgres", "a=b.db", "x postgresql:"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir_ / name;
    ASSERT_EQ(DBOpen(file.c_str()), DB_OK) << DBLastError();
    EXPECT_NE(Add("Model"), 0u) << DBLastError();
    EXPECT_TRUE(fs::exists(file));
  }
  // A malformed server location is refused as such, before any connection.
  EXPECT_EQ(DBOpen("host=127.0.0.1 port=1 nonsense_option=1"), DB_ERROR_OPEN);
  EXPECT_NE(std::string(DBLastError()).find("nonsense_option"), std::string::npos) << DBLastError();
}

TEST_F(Locations, AMalformedPasswordIsNotQuotedBackInTheReason) {
  // libpq quotes the token it cannot decode, which here is the password as written.
  EXPECT_EQ(DBOpen("postgresql://fleet:s3cr3t%zz@127.0.0.1:1/inventory"), DB_ERROR_OPEN);
  const std::string why = DBLastError();
  EXPECT_NE(why.find("percent-encoded"), std::string::npos) << why;
  EXPECT_EQ(why.find("s3"), std::string::npos) << why;
  EXPECT_EQ(std::string(DBPath()).find("s3"), std::string::npos) << DBPath();
}

}  // namespace
}  // namespace tandril::peridb_test
