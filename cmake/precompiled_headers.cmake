# Precompiled headers. Most of a translation unit's compile time goes into parsing the standard
# library (and GoogleTest in the tests); each target parses them once into a precompiled header
# that its sources then load. Only system headers go in, so editing a header of ours never
# invalidates one, and every source still includes what it uses.
#
# The test programs and the fuzz targets use them; the libraries do not. Measured on a cold sanitizer
# build (gcc 12, no compiler cache, the same sources compiled with and without, side by side on a
# shared machine): the test batches take about a tenth less CPU time with the header (the small
# batches gain most: parsing is a larger share of them), the library batches about 3% less, which the
# 7 CPU-s of building a header of their own take back. Before the unity batches, when every source
# loaded a header of about 100 MB by itself, the headers cost more than they saved everywhere.
# A header that a source cannot use (built with other flags) is reported by -Winvalid-pch.
option(CORVALE_PCH "Precompile the common system headers" ON)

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
  target_compile_options(${target} PRIVATE -Winvalid-pch)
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
