# What `cmake --install` puts where. Everything is copied (root-owned when root installs), so that no
# file manager of any user loads code from a folder its owner can change. GNOME Files loads modules only
# from its own extension folder, and the module finds the context-menu extension and the desktop
# program in its real folder (after following links): the module, the extension and a link to the
# program live together in LIBDIR/parcelry, and an extension folder holds a relative link to that module:
# GNOME Files' own only for the system's prefixes (/usr, /usr/local) or when NEBBET_NAUTILUS_EXTENSION_DIR
# names it, so that an install into any other prefix changes nothing outside it.
include(GNUInstallDirs)
# NEBBET_NAUTILUS_EXTENSION_DIR and NEBBET_INSTALL_MODULE_DIR: see shell-extension/nautilus/CMakeLists.txt.
# A permissive umask must not make the new folders writable by others.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS parcelry kzq-zip RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS parcelry_nautilus parcelry_shell_ext LIBRARY DESTINATION "${NEBBET_INSTALL_MODULE_DIR}")
install(FILES "${NEBBET_DESKTOP_ENTRY}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${NEBBET_MIME_XML}" DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages")
install(DIRECTORY "${NEBBET_SHARE_DIR}/icons/" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")

# The two links, made at install time: the prefix is the one of the install (`--prefix` wins over the
# configured one), and DESTDIR is honoured.
install(CODE "
  set(nebbet_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(nebbet_libdir \"${CMAKE_INSTALL_LIBDIR}\")
  set(nebbet_moduledir \"${NEBBET_INSTALL_MODULE_DIR}\")
  set(nebbet_program \"${NEBBET_PROGRAM_NAME}\")
  set(nebbet_module \"$<TARGET_FILE_NAME:parcelry_nautilus>\")
  set(nebbet_extension_dir \"${NEBBET_NAUTILUS_EXTENSION_DIR}\")
  set(nebbet_system_extension_dir \"${NEBBET_SYSTEM_NAUTILUS_EXTENSION_DIR}\")
")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/install_links.cmake")
