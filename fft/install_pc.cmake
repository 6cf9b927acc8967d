# Installs ONDRELDLL.pc, or ONDRELDLL-wisdom.pc, for the prefix it is
# installed to, which is known only now (cmake --install --prefix, CPack). Under /usr or /usr/local the
# file names its prefix as it is: pkg-config leaves out the system's own -I
# and -L only when it recognises the paths, and an early -L/usr/lib would
# shadow a user's own builds of other libraries. Anywhere else it keeps the
# prefix relative to its own place, so the prefix can be moved.
#   ondrel_pc              the relocatable file from the build tree
#   ondrel_pc_destination  its directory, relative to the prefix
file(READ "${ondrel_pc}" pc)
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?$")
  string(REGEX REPLACE "^prefix=[^\n]*" "prefix=${CMAKE_INSTALL_PREFIX}" pc "${pc}")
endif()
get_filename_component(staged "${ondrel_pc}" DIRECTORY)
get_filename_component(name "${ondrel_pc}" NAME)
set(staged "${staged}/install/${name}")
file(WRITE "${staged}" "${pc}")
if(NOT IS_ABSOLUTE "${ondrel_pc_destination}")
  set(ondrel_pc_destination "${CMAKE_INSTALL_PREFIX}/${ondrel_pc_destination}")
endif()
file(INSTALL DESTINATION "${ondrel_pc_destination}" TYPE FILE FILES "${staged}")
