# The Windows build, included from the top-level CMakeLists.txt when cross-compiling.
# Every program and DLL is linked with the C and C++ runtimes inside it, so none needs
# libstdc++-6.dll, libgcc_s or libwinpthread-1.dll beside it.
add_link_options(-static -static-libgcc -static-libstdc++)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

add_subdirectory(base)
add_subdirectory(src)
if(TANDRIL_TESTS)
  enable_testing()
  include(cmake/TandrilTests.cmake)
  add_subdirectory(tests/win32)
endif()
