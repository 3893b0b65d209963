# Targets list their sources by name. So that a file added to a folder is
# not silently left out of the build, each listed folder is checked against
# its list at configure time.

# The image conversions and spools that every host shares, the browser's
# among them (relative to app/): a file that these use goes here, or the
# browser build, which takes this list alone, misses it.
set(PCX_IMAGEIO_SHARED_SOURCES
  imageio/byte_lookup.cpp
  imageio/color_index.cpp
  imageio/convert.cpp
  imageio/formats.cpp
  imageio/palette_expand.cpp
  imageio/row_packing.cpp
  imageio/temp_files.cpp)

# Fails when a .cpp file of folder (relative to the calling CMakeLists.txt)
# is in none of the given lists.
function(pcx_check_listed folder)
  file(GLOB found CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  set(listed)
  foreach(list_name ${ARGN})
    list(APPEND listed ${${list_name}})
  endforeach()
  foreach(file ${found})
    if(NOT file IN_LIST listed)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${file} is in no source list of ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endfunction()
