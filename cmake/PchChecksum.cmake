# ocq_pch_checksum(<target>): writes the checksum that ccache keys <target>'s
# precompiled header by (clang builds; ccache's pch_external_checksum setting,
# which scripts/build.sh turns on), and sets <target>_FILE to the header's path.
#
# clang writes the build folder's path into a precompiled header, so the same
# headers precompiled in a fresh checkout make a different file, and every
# source compiled with it would miss the compiler cache. With the setting on,
# ccache hashes "<header>.pch.sum" in place of the header itself. The sum is
# made from what the precompiled header is made of (the compiler, the flags,
# and every GoogleTest and GoogleMock header with the standard library's
# configuration), never from where it is; CMake configures again when one of
# those headers changes, so the sum follows them.
function(ocq_pch_checksum target)
  get_target_property(gtest_includes GTest::gtest INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(gmock_includes GTest::gmock INTERFACE_INCLUDE_DIRECTORIES)
  set(headers)
  foreach(dir IN LISTS gtest_includes gmock_includes)
    file(GLOB_RECURSE found "${dir}/gtest/*.h" "${dir}/gmock/*.h")
    list(APPEND headers ${found})
  endforeach()
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    file(GLOB config "${dir}/bits/c++config.h" "${dir}/*/bits/c++config.h")
    list(APPEND headers ${config})
  endforeach()
  list(REMOVE_DUPLICATES headers)
  list(SORT headers)
  if(NOT headers)
    message(FATAL_ERROR "ocq_pch_checksum: no GoogleTest headers found for ${target}")
  endif()

  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  get_directory_property(directory_options COMPILE_OPTIONS)
  get_target_property(target_options ${target} COMPILE_OPTIONS)
  set(key "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} ${CMAKE_CXX_COMPILER}
${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} std=${CMAKE_CXX_STANDARD}
${directory_options} ${target_options}
")
  foreach(header IN LISTS headers)
    file(SHA256 "${header}" sum)
    # A header's place under its include folder matters, not the folder.
    string(REGEX REPLACE "^.*/include/" "" name "${header}")
    string(APPEND key "${name} ${sum}\n")
  endforeach()
  string(SHA256 checksum "${key}")

  set(pch "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/cmake_pch.hxx.pch")
  file(CONFIGURE OUTPUT "${pch}.sum" CONTENT "${checksum}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${headers})
  set(${target}_FILE "${pch}" PARENT_SCOPE)
endfunction()
