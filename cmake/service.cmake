# The systemd units of tandril watch and tandril serve. Debian installs it into /lib/systemd/system
# (debian/rules sets TANDRIL_SYSTEMD_UNIT_DIR); elsewhere it goes under the prefix.
set(TANDRIL_SYSTEMD_UNIT_DIR "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" CACHE PATH
    "Where tandril.service and tandril-serve.service are installed")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tandril.service.in ${PROJECT_BINARY_DIR}/tandril.service
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tandril.service DESTINATION ${TANDRIL_SYSTEMD_UNIT_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/tandril-serve.service.in
               ${PROJECT_BINARY_DIR}/tandril-serve.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tandril-serve.service DESTINATION ${TANDRIL_SYSTEMD_UNIT_DIR})
