# Include rule of the kernel code under driver/.
#
# Every non-test file may include only:
#   - the platform seam: "platform/nt.h", "platform/ks.h", "platform/bda.h";
#   - the driver's own headers, written from the project root: "driver/...".
# Angle-bracket includes (the C++ library, system headers) are refused.
# Files named *_test.cpp and anything under a tests/ folder are not kernel code.
#
# Usage: cmake -DROOT=<project root> -DDIR=<tree to check> -P CheckDriverIncludes.cmake
if(NOT DIR)
  message(FATAL_ERROR "DIR not set")
endif()
file(GLOB_RECURSE files ${DIR}/*.h ${DIR}/*.hpp ${DIR}/*.cpp ${DIR}/*.cc ${DIR}/*.inl)
set(errors 0)
foreach(f IN LISTS files)
  if(f MATCHES "_test\\.(cpp|cc)$" OR f MATCHES "/tests/")
    continue()
  endif()
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*<([^>]*)>")
      message("${f}: outside header <${CMAKE_MATCH_1}> in kernel code")
      math(EXPR errors "${errors} + 1")
    elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(inc ${CMAKE_MATCH_1})
      if(inc STREQUAL "platform/nt.h" OR inc STREQUAL "platform/ks.h" OR inc STREQUAL "platform/bda.h")
        continue()
      endif()
      if(inc MATCHES "^driver/" AND EXISTS ${ROOT}/${inc})
        continue()
      endif()
      message("${f}: \"${inc}\" is neither a driver header (from the project root) nor the platform seam")
      math(EXPR errors "${errors} + 1")
    else()
      message("${f}: unreadable include line: ${line}")
      math(EXPR errors "${errors} + 1")
    endif()
  endforeach()
endforeach()
if(errors GREATER 0)
  message(FATAL_ERROR "${errors} include rule breach(es) in kernel code")
endif()
list(LENGTH files n)
message("include rule holds for ${n} files")
