# Checks every include line of a tree against the include rule table
# (IncludeRules.cmake).
#
# Usage: cmake -DROOT=<project root> -DBASE=<folder the table's paths start
#              from> [-DEXPECT=<n>] [-DSTAMP=<file>] -P CheckIncludes.cmake
# BASE is the project root for the project itself, or a fixture tree laid out
# like it. Without EXPECT the check fails on any breach; with EXPECT it passes
# only when exactly that many breaches are found (a fixture proves that each
# of its breaches is caught). STAMP is touched when the check passes.
if(NOT ROOT OR NOT BASE)
  message(FATAL_ERROR "ROOT and BASE must be set")
endif()
cmake_policy(SET CMP0057 NEW) # if(... IN_LIST ...) in script mode
include(${CMAKE_CURRENT_LIST_DIR}/IncludeRules.cmake)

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

# The rows, longest folder first so that the first match is the longest.
set(rows "")
foreach(row IN LISTS OCQ_INCLUDE_RULES)
  string(REGEX REPLACE ":.*" "" folder "${row}")
  string(LENGTH "${folder}" n)
  math(EXPR key "1000 + ${n}")
  list(APPEND rows "${key}|${row}")
endforeach()
list(SORT rows)
list(REVERSE rows)

set(errors 0)
set(checked 0)
file(GLOB_RECURSE files RELATIVE ${BASE}
     ${BASE}/driver/*.h ${BASE}/driver/*.cpp ${BASE}/sim/*.h ${BASE}/sim/*.cpp
     ${BASE}/platform/*.h ${BASE}/platform/*.cpp ${BASE}/tools/*.h ${BASE}/tools/*.cpp
     ${BASE}/utility/*.h ${BASE}/utility/*.cpp)
foreach(f IN LISTS files)
  if(f MATCHES "_test\\.(cpp|cc)$" OR f MATCHES "_testing\\.h$" OR f MATCHES "(^|/)tests/")
    continue()
  endif()
  set(allowed "")
  set(folder "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^[0-9]+\\|" "" row "${row}")
    string(REGEX REPLACE ":.*" "" candidate "${row}")
    if(f MATCHES "^${candidate}/")
      set(folder ${candidate})
      string(REGEX REPLACE "^[^:]*:[ ]*" "" allowed "${row}")
      separate_arguments(allowed UNIX_COMMAND "${allowed}")
      break()
    endif()
  endforeach()
  if(NOT folder)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${BASE}/${f} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*<([^>]*)>")
      set(inc ${CMAKE_MATCH_1})
      if("<any>" IN_LIST allowed)
        continue()
      endif()
      if("<std>" IN_LIST allowed AND inc IN_LIST std_headers)
        continue()
      endif()
      # A row may name a library's header folder, e.g. <libavcodec/>.
      string(REGEX REPLACE "/.*" "/" inc_folder "${inc}")
      if("<${inc_folder}>" IN_LIST allowed)
        continue()
      endif()
      message("${f}: <${inc}> is not allowed in ${folder}/")
      math(EXPR errors "${errors} + 1")
    elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(inc ${CMAKE_MATCH_1})
      set(ok FALSE)
      # A "!" entry denies a folder inside an allowed one.
      set(denied "")
      foreach(prefix IN LISTS allowed)
        if(prefix MATCHES "^!(.*)")
          set(deny ${CMAKE_MATCH_1})
          string(LENGTH "${deny}" n)
          string(SUBSTRING "${inc}" 0 ${n} head)
          if(head STREQUAL deny)
            set(denied ${deny})
          endif()
        endif()
      endforeach()
      if(denied)
        message("${f}: \"${inc}\" is not allowed in ${folder}/ (${denied} is denied there)")
        math(EXPR errors "${errors} + 1")
        continue()
      endif()
      foreach(prefix IN LISTS allowed)
        if(prefix MATCHES "^[<!]")
          continue()
        endif()
        string(LENGTH "${prefix}" n)
        string(SUBSTRING "${inc}" 0 ${n} head)
        if(head STREQUAL prefix)
          set(ok TRUE)
          break()
        endif()
      endforeach()
      if(NOT ok)
        message("${f}: \"${inc}\" is not allowed in ${folder}/ (it may include: ${allowed})")
        math(EXPR errors "${errors} + 1")
      elseif(NOT EXISTS ${ROOT}/${inc})
        message("${f}: \"${inc}\" names no file from the project root")
        math(EXPR errors "${errors} + 1")
      endif()
    else()
      message("${f}: unreadable include line: ${line}")
      math(EXPR errors "${errors} + 1")
    endif()
  endforeach()
endforeach()

if(DEFINED EXPECT)
  if(NOT errors EQUAL EXPECT)
    message(FATAL_ERROR "expected ${EXPECT} include rule breach(es), found ${errors}")
  endif()
  message("the include rules caught all ${errors} breaches of the fixture")
else()
  if(errors GREATER 0)
    message(FATAL_ERROR "${errors} include rule breach(es)")
  endif()
  message("include rules hold for ${checked} files")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
