# Read by ctest before the sanitizer build's tests run; every test process
# inherits what it sets.
#
# GCC's AddressSanitizer runtime (up to GCC 13) takes a dynamic TLS block
# that malloc happens to place 16 bytes past a page boundary for one with
# the header of glibc before 2.25, and reads the words before it as the
# block's bounds. Libraries with thread-local data that a program loads at
# run time (the module, the Toolbox, through gdk-pixbuf's loader) meet this
# now and then, and LeakSanitizer's tracer then crashes at exit after the
# test itself passed. Without the interception the leak check still reaches
# what those blocks hold: glibc allocates them with malloc, and the thread's
# descriptor that leads to them is scanned.
if(NOT "$ENV{ASAN_OPTIONS}" MATCHES "intercept_tls_get_addr")
  if("$ENV{ASAN_OPTIONS}" STREQUAL "")
    set(ENV{ASAN_OPTIONS} "intercept_tls_get_addr=0")
  else()
    set(ENV{ASAN_OPTIONS} "intercept_tls_get_addr=0:$ENV{ASAN_OPTIONS}")
  endif()
endif()
