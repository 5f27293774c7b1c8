# Include rules of the two programs.
#
# RULE=driver (the default), the kernel code under driver/: every non-test
# file may include only
#   - the platform seam: "platform/nt.h", "platform/ks.h", "platform/bda.h";
#   - the driver's own headers, written from the project root: "driver/...".
# Angle-bracket includes (the C++ library, system headers) are refused.
#
# RULE=utility, the installation utility under utility/: every non-test file
# may include only
#   - the Win32 stand-in: "platform/win32/...";
#   - the utility's own headers, written from the project root: "utility/...";
#   - headers of the C++ standard library, in angle brackets.
#
# Files named *_test.cpp and anything under a tests/ folder are exempt.
#
# Usage: cmake -DROOT=<project root> -DDIR=<tree to check> [-DRULE=utility] -P CheckDriverIncludes.cmake
if(NOT DIR)
  message(FATAL_ERROR "DIR not set")
endif()
cmake_policy(SET CMP0057 NEW) # if(... IN_LIST ...) in script mode
if(NOT RULE)
  set(RULE driver)
endif()
# The C++ standard library's headers (with the C headers in their <cxxx> form).
set(std_headers
    algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
    chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable
    coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar
    cwctype deque exception execution expected filesystem format forward_list fstream functional
    future initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale
    map memory memory_resource mutex new numbers numeric optional ostream queue random ranges
    ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
    stdexcept stop_token streambuf string string_view system_error thread tuple type_traits
    typeindex typeinfo unordered_map unordered_set utility valarray variant vector version)
file(GLOB_RECURSE files ${DIR}/*.h ${DIR}/*.hpp ${DIR}/*.cpp ${DIR}/*.cc ${DIR}/*.inl)
set(errors 0)
foreach(f IN LISTS files)
  if(f MATCHES "_test\\.(cpp|cc)$" OR f MATCHES "/tests/")
    continue()
  endif()
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*<([^>]*)>")
      if(RULE STREQUAL "utility" AND "${CMAKE_MATCH_1}" IN_LIST std_headers)
        continue()
      endif()
      message("${f}: outside header <${CMAKE_MATCH_1}> in ${RULE} code")
      math(EXPR errors "${errors} + 1")
    elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(inc ${CMAKE_MATCH_1})
      if(RULE STREQUAL "utility")
        if((inc MATCHES "^platform/win32/" OR inc MATCHES "^utility/") AND EXISTS ${ROOT}/${inc})
          continue()
        endif()
        message("${f}: \"${inc}\" is neither a utility header (from the project root) nor the Win32 stand-in")
        math(EXPR errors "${errors} + 1")
        continue()
      endif()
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
  message(FATAL_ERROR "${errors} include rule breach(es) in ${RULE} code")
endif()
list(LENGTH files n)
message("include rule holds for ${n} files")
