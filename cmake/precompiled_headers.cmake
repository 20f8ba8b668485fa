# Precompiled headers. Most of a translation unit's compile time goes into parsing the standard
# library (and GoogleTest in the tests); each target parses them once into a precompiled header
# that its sources then load. Only system headers go in, so editing a header of ours never
# invalidates one, and every source still includes what it uses.
#
# Off by default: measured on a cold build of the sanitizer test tree (8 cores, no compiler cache
# hits), the headers cost more than they save: 564 s wall and about 72 CPU minutes with them, 333 s
# and 39 CPU minutes without. Each unit maps a header of about 100 MB, and first touches of fresh
# pages are dear on virtual machines (system time 28 against 7 minutes); a compiler cache also has to
# hash the header for every unit.
option(CORVALE_PCH "Precompile the common system headers" OFF)

set(CORVALE_PCH_HEADERS
  <algorithm> <array> <chrono> <cmath> <cstddef> <cstdint> <cstring> <expected> <filesystem>
  <functional> <limits> <map> <memory> <optional> <set> <span> <sstream> <stdexcept> <string>
  <string_view> <unordered_map> <utility> <variant> <vector>)

# corvale_precompile(<target> [TESTS] [GROUP <name>]): TESTS adds GoogleTest. Targets of one GROUP
# are built with the same flags and share one header: the first of them compiles it, the others
# reuse it.
function(corvale_precompile target)
  if(NOT CORVALE_PCH)
    return()
  endif()
  cmake_parse_arguments(PCH "TESTS" "GROUP" "" ${ARGN})
  if(PCH_GROUP)
    get_property(owner GLOBAL PROPERTY CORVALE_PCH_OWNER_${PCH_GROUP})
    if(owner)
      target_precompile_headers(${target} REUSE_FROM ${owner})
      return()
    endif()
    set_property(GLOBAL PROPERTY CORVALE_PCH_OWNER_${PCH_GROUP} ${target})
  endif()
  set(headers ${CORVALE_PCH_HEADERS})
  if(PCH_TESTS)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
