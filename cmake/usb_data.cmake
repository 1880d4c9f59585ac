# What the USB printer driver reads besides the settings: the quirks table, shipped as data,
# and the udev rule that lets group lp open printer-class USB devices. Debian installs the
# rule into /lib/udev/rules.d (debian/rules sets TANDRIL_UDEV_RULES_DIR); elsewhere it goes
# below the install prefix.
set(TANDRIL_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
    "Where the udev rule for USB printers is installed, relative to the install prefix unless absolute")
set(TANDRIL_USB_QUIRKS_FILE ${CMAKE_INSTALL_FULL_DATADIR}/tandril/usb-quirks)
install(FILES ${PROJECT_SOURCE_DIR}/data/usb-quirks DESTINATION ${CMAKE_INSTALL_DATADIR}/tandril)
install(FILES ${PROJECT_SOURCE_DIR}/data/60-tandril-usb-printer.rules
        DESTINATION ${TANDRIL_UDEV_RULES_DIR})
