// The guest's test program: the world first, then every test; the exit status is the
// verdict the init script reports to the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "guest_world.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string error;
  if (!tandril::kerneltest::SetUpWorld(error)) {
    std::fprintf(stderr, "kernel_guest_tests: %s\n", error.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
