# Helpers shared by the layer CMakeLists.
#
# Sources are collected by glob (CONFIGURE_DEPENDS) so that adding a file
# needs no CMake edit. Files named *_test.cpp, and everything under a tests/
# folder, are test sources; they go into one test executable per subsystem,
# never into the libraries.

# ocq_collect(<out-sources> <out-tests> <dir>...)
function(ocq_collect out_src out_tests)
  set(src "")
  set(tests "")
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${dir}/*.cpp ${dir}/*.cc ${dir}/*.c)
    foreach(f IN LISTS found)
      if(f MATCHES "_test\\.(cpp|cc)$" OR f MATCHES "/tests/")
        list(APPEND tests ${f})
      else()
        list(APPEND src ${f})
      endif()
    endforeach()
  endforeach()
  set(${out_src} ${src} PARENT_SCOPE)
  set(${out_tests} ${tests} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/UnitySkip.cmake)

# CTest time-outs are set for a loaded machine: at least ten times a test's
# time on an idle one. Tests run on virtual time, so load only stretches
# their CPU; the sanitizer builds stretch it further.
set(OCQ_TEST_TIMEOUT_SCALE 1)
if(OCQ_SANITIZE STREQUAL "address" OR OCQ_SANITIZE STREQUAL "ON")
  set(OCQ_TEST_TIMEOUT_SCALE 3)
elseif(OCQ_SANITIZE STREQUAL "thread")
  set(OCQ_TEST_TIMEOUT_SCALE 6)
endif()

# ocq_add_test_executable(<name> SOURCES <files...> LIBS <libs...> [TIMEOUT <seconds>])
# One gtest executable registered as one CTest test; TIMEOUT (default 600) is
# its time-out in the plain build (scaled in the sanitizer builds).
function(ocq_add_test_executable name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT OCQ_BUILD_TESTS OR NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ocq_test_main GTest::gmock Threads::Threads)
  target_compile_options(${name} PRIVATE ${OCQ_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM ocq_test_pch)
  # Test code compiles in batches of eight files: the GoogleTest templates
  # they share are then instantiated once a batch, not once a file.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${OCQ_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 8)
  foreach(source IN LISTS T_SOURCES)
    get_filename_component(absolute ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${absolute})
    if(relative IN_LIST OCQ_UNITY_SKIP)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  math(EXPR timeout "${T_TIMEOUT} * ${OCQ_TEST_TIMEOUT_SCALE}")
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
endfunction()

# Kernel-code rules for a driver library: no exceptions.
function(ocq_kernel_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions)
endfunction()

# ocq_add_library(<name> SOURCES <files...> LIBS <public libs...> [KERNEL])
# A static library, or an interface library while the layer has no sources yet.
function(ocq_add_library name)
  cmake_parse_arguments(L "KERNEL" "" "SOURCES;LIBS" ${ARGN})
  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_LIBS})
    if(L_KERNEL)
      ocq_kernel_code(${name})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()
