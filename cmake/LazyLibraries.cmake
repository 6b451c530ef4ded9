# Libraries the programs open at their first use (platform/LazyLibrary.h) instead of linking them.
# No link names them, so their run-time names (SONAMEs) are read here from the files the linker
# would take, into the generated header platform/LibraryNames.h, and the package declares them
# (packaging/CMakeLists.txt). Adding one: a name below, its constant in platform/LibraryNames.h.in.
set(QUORVIX_LAZY_LIBRARIES heif jxl jxl_threads)

# quorvix_soname(var library): the SONAME of lib<library>.so, read from its dynamic section.
function(quorvix_soname var library)
  find_library(linker_file NAMES ${library} NO_CACHE REQUIRED)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${linker_file} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed OR NOT dump MATCHES "SONAME +([^ \t\r\n]+)")
    message(FATAL_ERROR "no SONAME in ${linker_file}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

set(QUORVIX_LAZY_SONAMES)
foreach(library IN LISTS QUORVIX_LAZY_LIBRARIES)
  quorvix_soname(QUORVIX_SONAME_${library} ${library})
  list(APPEND QUORVIX_LAZY_SONAMES ${QUORVIX_SONAME_${library}})
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/platform/LibraryNames.h.in ${CMAKE_BINARY_DIR}/generated/platform/LibraryNames.h
               @ONLY)
