# Where a desktop program expects its plug-ins, moved onto our install
# prefix: a pkg-config directory variable under the package's own prefix
# becomes the same path under CMAKE_INSTALL_PREFIX, given relative to it.
#   pkg_dir_on_prefix(OUT_VAR PACKAGE VARIABLE FALLBACK)
# FALLBACK (relative) is used when the variable lies outside the package's
# prefix. Also sets OUT_VAR_PACKAGE_PREFIX to the package's own prefix, so
# that install steps can tell when they install into the system.
function(pkg_dir_on_prefix out package variable fallback)
  pkg_get_variable(dir ${package} ${variable})
  pkg_get_variable(prefix ${package} prefix)
  set(rel "${fallback}")
  if(dir AND prefix AND dir MATCHES "^${prefix}/(.*)$")
    set(rel "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${rel}" PARENT_SCOPE)
  set(${out}_PACKAGE_PREFIX "${prefix}" PARENT_SCOPE)
endfunction()
