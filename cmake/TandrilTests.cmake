# Test registration. Every test the tree has is registered through these two functions, with
# its sources listed by name, so `ctest -N` shows the whole suite and a label selects one part
# of it (`ctest -L posix`). Tests live in tests/<label>/; the fuzz seeds replay from fuzz/.
#
#   tandril_gtest(NAME <executable> LABEL <label> SOURCES <file>...
#                 [LIBS <library>...] [INCLUDES <dir>...] [DEFINES <definition>...]
#                 [DEPENDS <target>...] [ENVIRONMENT <VAR=value>...] [TIMEOUT <seconds>])
#     Builds a GoogleTest executable (gmock and gtest_main linked, tests/ on the include
#     path) and registers each of its test cases under LABEL. DEPENDS names targets the tests
#     run (the module, a tool) but do not link. TIMEOUT bounds each test case (the default is
#     ctest's).
#
#   tandril_test(NAME <test> LABEL <label> COMMAND <command> [<argument>...]
#                [ENVIRONMENT <VAR=value>...] [TIMEOUT <seconds>])
#     Registers one command (a script, a program built elsewhere; a target name runs that
#     target's file) as one test under LABEL; it passes when it exits 0.
include_guard(GLOBAL)

# A cross build brings its own GoogleTest (tests/win32) and registers its programs with
# tandril_test: they run under an emulator, so their cases are not listed at build time.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(tandril_gtest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;LABEL;TIMEOUT"
                        "SOURCES;LIBS;INCLUDES;DEFINES;DEPENDS;ENVIRONMENT")
  _tandril_test_check(tandril_gtest)
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "tandril_gtest(${arg_NAME}): SOURCES is empty")
  endif()
  add_executable(${arg_NAME} ${arg_SOURCES})
  target_include_directories(${arg_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${arg_INCLUDES})
  target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${arg_NAME} PRIVATE ${arg_DEFINES})
  if(arg_DEPENDS)
    add_dependencies(${arg_NAME} ${arg_DEPENDS})
  endif()
  set(properties LABELS ${arg_LABEL})
  if(arg_ENVIRONMENT)
    # Through the executor the discovered tests run under: a list in the discovered tests'
    # properties would come apart.
    set_target_properties(${arg_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
                          "${CMAKE_COMMAND};-E;env;${arg_ENVIRONMENT}")
  endif()
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  gtest_discover_tests(${arg_NAME} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
endfunction()

function(tandril_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;LABEL;TIMEOUT" "COMMAND;ENVIRONMENT")
  _tandril_test_check(tandril_test)
  if(NOT arg_COMMAND)
    message(FATAL_ERROR "tandril_test(${arg_NAME}): COMMAND is empty")
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
  set_tests_properties(${arg_NAME} PROPERTIES LABELS ${arg_LABEL})
  if(arg_ENVIRONMENT)
    set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  if(arg_TIMEOUT)
    set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
endfunction()

macro(_tandril_test_check function)
  if(NOT arg_NAME OR NOT arg_LABEL)
    message(FATAL_ERROR "${function}: NAME and LABEL are required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${function}(${arg_NAME}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
endmacro()
