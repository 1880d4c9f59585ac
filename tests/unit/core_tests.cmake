# The core's unit tests: the portable core on the fakes. The Linux unit tests and the
# Windows build's (tests/win32) both run exactly these.
set(tandril_core_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/channel_lines_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_id_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/enum_peripherals_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_access_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_names_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_request_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/switches_test.cpp
)
