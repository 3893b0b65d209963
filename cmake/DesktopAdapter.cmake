# What the desktop adapters' build files share.

# The program an adapter plugs into, by its pkg-config modules: sets
# prefix_FOUND and the imported target PkgConfig::prefix when every module is
# there, else says that `what` is not built. A macro, for pkg-config's
# variables to reach the caller.
macro(pcx_adapter_dependency prefix what)
  find_package(PkgConfig)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(${prefix} IMPORTED_TARGET GLOBAL ${ARGN})
  endif()
  if(NOT ${prefix}_FOUND)
    string(JOIN ", " _pcx_modules ${ARGN})
    message(STATUS "${_pcx_modules} not found: ${what} is not built")
  endif()
endmacro()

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

# A desktop adapter (a loader library or a plug-in program) placed in the
# build tree as in the install, at dir under the prefix, so that it finds the
# module and the Toolbox library by the same relative paths in both:
#   pcx_desktop_adapter(TARGET DIR FILE_NAME FILE_VARIABLE [DEFINE_ON OBJECTS])
# The target's file is named FILE_NAME; FILE_VARIABLE (a cache entry) gets
# its path in the build tree. PCX_ADAPTER_MODULE_REL, the module's folder
# relative to the adapter's, is defined for the target's sources (or those of
# the OBJECTS library given with DEFINE_ON). The adapter is installed to dir.
function(pcx_desktop_adapter target dir file_name file_variable)
  cmake_parse_arguments(arg "" "DEFINE_ON" "" ${ARGN})
  if(NOT arg_DEFINE_ON)
    set(arg_DEFINE_ON ${target})
  endif()
  file(RELATIVE_PATH to_module "/${dir}" "/lib/pcx")
  file(RELATIVE_PATH to_lib "/${dir}" "/lib")
  target_compile_definitions(${arg_DEFINE_ON} PRIVATE PCX_ADAPTER_MODULE_REL="${to_module}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(kind RUNTIME)
  else()
    set(kind LIBRARY)
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME "${file_name}"
    ${kind}_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${dir}
    BUILD_RPATH "$ORIGIN/${to_lib}"
    INSTALL_RPATH "$ORIGIN/${to_lib}")
  add_dependencies(${target} pcx_format pcx_resources)
  set(${file_variable} "${PROJECT_BINARY_DIR}/${dir}/${file_name}" CACHE INTERNAL "")
  install(TARGETS ${target} ${kind} DESTINATION ${dir})
endfunction()
