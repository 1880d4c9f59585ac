# The systemd units of tandril watch and tandril serve. Debian installs them into
# /lib/systemd/system (debian/rules sets TANDRIL_SYSTEMD_UNIT_DIR); elsewhere they go below
# the prefix given at install time, as every other installed file does.
set(TANDRIL_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Where tandril.service and tandril-serve.service are installed, relative to the install prefix unless absolute")
# A build folder configured when the default was absolute kept it in its cache, and then
# `cmake --install --prefix DIR` wrote the units outside DIR: take the relative default.
if(TANDRIL_SYSTEMD_UNIT_DIR STREQUAL "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  set_property(CACHE TANDRIL_SYSTEMD_UNIT_DIR PROPERTY TYPE STRING)
  set_property(CACHE TANDRIL_SYSTEMD_UNIT_DIR PROPERTY VALUE lib/systemd/system)
  set(TANDRIL_SYSTEMD_UNIT_DIR lib/systemd/system)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tandril.service.in ${PROJECT_BINARY_DIR}/tandril.service
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tandril.service DESTINATION ${TANDRIL_SYSTEMD_UNIT_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/tandril-serve.service.in
               ${PROJECT_BINARY_DIR}/tandril-serve.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tandril-serve.service DESTINATION ${TANDRIL_SYSTEMD_UNIT_DIR})
