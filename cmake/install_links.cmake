# Runs inside `cmake --install`, after the files are copied: links the desktop program into the module's
# folder and the module into GNOME Files' extension folder. Both links are relative, so that a tree
# installed under DESTDIR points into itself.
macro(nebbet_absolute out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}")
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
endmacro()

# A relative symbolic link at `link` (an absolute path without DESTDIR) to `target` (likewise).
macro(nebbet_link target link)
  get_filename_component(nebbet_link_dir "${link}" DIRECTORY)
  file(RELATIVE_PATH nebbet_relative "${nebbet_link_dir}" "${target}")
  set(nebbet_at "$ENV{DESTDIR}${link}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${nebbet_link_dir}")
  file(REMOVE "${nebbet_at}")
  message(STATUS "Installing: ${nebbet_at} -> ${nebbet_relative}")
  file(CREATE_LINK "${nebbet_relative}" "${nebbet_at}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${nebbet_at}")
endmacro()

nebbet_absolute(nebbet_bin "${nebbet_bindir}")
nebbet_absolute(nebbet_modules "${nebbet_moduledir}")
nebbet_link("${nebbet_bin}/${nebbet_program}" "${nebbet_modules}/${nebbet_program}")
nebbet_link("${nebbet_modules}/${nebbet_module}" "${nebbet_extension_dir}/${nebbet_module}")
