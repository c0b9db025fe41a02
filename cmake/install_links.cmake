# Runs inside `cmake --install`, after the files are copied: links the desktop program into the module's
# folder and the module into an extension folder. Both links are relative, so that a tree installed
# under DESTDIR points into itself.
macro(nebbet_absolute out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}")
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
endmacro()

# Makes the folder `dir` (an absolute path, DESTDIR included) and any missing folder above it, each
# rwxr-xr-x whatever the umask: file(MAKE_DIRECTORY) would leave them as open as the umask lets it.
# Folders that exist already are left as they are.
function(nebbet_make_folders dir)
  set(missing "")
  set(at "${dir}")
  while(NOT IS_DIRECTORY "${at}")
    list(PREPEND missing "${at}")
    get_filename_component(above "${at}" DIRECTORY)
    if(above STREQUAL at)
      break()
    endif()
    set(at "${above}")
  endwhile()
  foreach(folder IN LISTS missing)
    file(MAKE_DIRECTORY "${folder}")
    file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                       WORLD_EXECUTE)
  endforeach()
endfunction()

# A relative symbolic link at `link` (an absolute path without DESTDIR) to `target` (likewise).
macro(nebbet_link target link)
  get_filename_component(nebbet_link_dir "${link}" DIRECTORY)
  file(RELATIVE_PATH nebbet_relative "${nebbet_link_dir}" "${target}")
  set(nebbet_at "$ENV{DESTDIR}${link}")
  nebbet_make_folders("$ENV{DESTDIR}${nebbet_link_dir}")
  file(REMOVE "${nebbet_at}")
  message(STATUS "Installing: ${nebbet_at} -> ${nebbet_relative}")
  file(CREATE_LINK "${nebbet_relative}" "${nebbet_at}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${nebbet_at}")
endmacro()

# Every user's GNOME Files loads what its one extension folder holds. A link there is made for the
# system's prefixes, whose folders only root changes, or when the build was told where; an install into
# any other prefix (a user's own, which that user could change under everyone's file manager) keeps the
# link under that prefix, for root to link into GNOME Files' folder by hand if it wants.
string(REGEX REPLACE "(.)/+$" "\\1" nebbet_prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT nebbet_extension_dir STREQUAL "")
  nebbet_absolute(nebbet_extensions "${nebbet_extension_dir}")
elseif(nebbet_prefix STREQUAL "/usr" OR nebbet_prefix STREQUAL "/usr/local")
  set(nebbet_extensions "${nebbet_system_extension_dir}")
else()
  nebbet_absolute(nebbet_extensions "${nebbet_libdir}/nautilus/extensions-4")
endif()

nebbet_absolute(nebbet_bin "${nebbet_bindir}")
nebbet_absolute(nebbet_modules "${nebbet_moduledir}")
nebbet_link("${nebbet_bin}/${nebbet_program}" "${nebbet_modules}/${nebbet_program}")
nebbet_link("${nebbet_modules}/${nebbet_module}" "${nebbet_extensions}/${nebbet_module}")
