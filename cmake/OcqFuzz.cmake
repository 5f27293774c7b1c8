# Fuzz targets run by scripts that build them with clang and libFuzzer (the
# project itself may build with another compiler). A fuzz test is registered
# only when clang with the libFuzzer runtime works on this machine.

# Sets OCQ_LIBFUZZER_WORKS (cached) after a probe build with clang++.
function(ocq_check_libfuzzer)
  if(DEFINED CACHE{OCQ_LIBFUZZER_WORKS})
    return()
  endif()
  set(works OFF)
  find_program(OCQ_CLANGXX clang++)
  if(OCQ_CLANGXX)
    set(dir ${CMAKE_BINARY_DIR}/libfuzzer-probe)
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${dir}/probe.cpp
         "#include <cstddef>\n#include <cstdint>\n"
         "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
    execute_process(COMMAND ${OCQ_CLANGXX} -fsanitize=fuzzer,address probe.cpp -o probe
                    WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      set(works ON)
    endif()
  endif()
  set(OCQ_LIBFUZZER_WORKS ${works} CACHE BOOL "clang++ with libFuzzer is available")
  message(STATUS "libFuzzer with clang++: ${works}")
endfunction()

# ocq_add_fuzz_test(<name> <script> <seconds> [extra script arguments...])
function(ocq_add_fuzz_test name script seconds)
  if(NOT OCQ_BUILD_TESTS)
    return()
  endif()
  ocq_check_libfuzzer()
  if(NOT OCQ_LIBFUZZER_WORKS)
    message(STATUS "${name}: skipped (no clang++ with libFuzzer)")
    return()
  endif()
  add_test(NAME ${name} COMMAND ${script} ${seconds} ${CMAKE_BINARY_DIR}/fuzz/${name} ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
