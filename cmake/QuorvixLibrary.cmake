# quorvix_library(name DIRS dir... DEPS libs...): a static library of every .cpp in the given
# directories.
function(quorvix_library name)
  cmake_parse_arguments(QL "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS QL_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "quorvix_library(${name}): no sources in ${QL_DIRS}")
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${QL_DEPS})
endfunction()

# quorvix_test(name dir DEPS libs...): one GoogleTest executable of every .cpp in dir.
function(quorvix_test name dir)
  cmake_parse_arguments(QT "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "quorvix_test(${name}): no sources in ${dir}")
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${QT_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUORVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUORVIX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
