# Boost's headers alone, as Boost's own package offers them (Boost::headers),
# for cross builds that borrow the build machine's Boost headers: the
# library needs no compiled Boost on Windows. The headers are reached through
# a directory that holds nothing but a link to them, so the build machine's
# other headers never come onto the cross compiler's include path.
#   -DBoost_DIR=<this directory> [-DONDREL_HOST_BOOST=/usr/include/boost]
set(ONDREL_HOST_BOOST /usr/include/boost CACHE PATH "The build machine's Boost headers")
set(_ondrel_boost_root ${CMAKE_BINARY_DIR}/boost-headers)
if(NOT EXISTS ${_ondrel_boost_root}/boost)
  file(MAKE_DIRECTORY ${_ondrel_boost_root})
  file(CREATE_LINK ${ONDREL_HOST_BOOST} ${_ondrel_boost_root}/boost SYMBOLIC)
endif()
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_ondrel_boost_root})
endif()
set(Boost_FOUND TRUE)
