# Every library comes from Debian's packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(date REQUIRED)

pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
# The fake cloud of the tests and benchmarks (testkit) serves HTTP and HTTPS with cpp-httplib.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Standalone Asio and kissfft are header-only.
add_library(corvale_asio INTERFACE)
# Asio 1.22 frees recycled handler memory with plain operator delete although it took it with
# aligned_alloc; AddressSanitizer rightly calls that a mismatch, so keep both sides on operator new.
target_compile_definitions(corvale_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(corvale_asio INTERFACE Threads::Threads)

if(CORVALE_TESTS)
  find_package(GTest REQUIRED)
  include(${CMAKE_CURRENT_LIST_DIR}/test_suites.cmake)
endif()
if(CORVALE_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Sources compile in batches (unity builds): the standard library, GoogleTest and the JSON records are
# then parsed and instantiated once per batch instead of once per file, which halves the compile time.
# The libraries take batches of 16 sources: a fifth less CPU than batches of 8 (measured side by side
# on a cold sanitizer build), while the longest batch stays under a minute; test sources, which load
# a precompiled header, gain nothing beyond 8. Helpers in a source's anonymous namespace must
# therefore have names that no other source of the same target uses; one that several sources need
# belongs in a shared header.
function(corvale_unity target)
  cmake_parse_arguments(UNITY "" "BATCH" "" ${ARGN})
  if(NOT UNITY_BATCH)
    set(UNITY_BATCH 16)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${UNITY_BATCH})
endfunction()

# Test programs start several times per run (to list their suites, then once per CTest entry). Linked as
# position-dependent executables they start without relocating every pointer of their large sanitizer
# data at load: about 0.5 CPU-s down to 0.3 per start.
function(corvale_link_fixed target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# The tests of one tree compile into one program, <prefix>_tests, from every folder under tests/:
# each sanitizer program costs seconds to link and to list, and its batches of sources share their
# headers' work. Every folder is still its own CTest entry, <prefix>_<area>_tests, which runs that
# folder's suites (see test_suites.cmake). The end-to-end tests start the built program itself and
# drive the real window: they stay a program of their own, <prefix>_e2e_tests.
function(corvale_add_test_folders prefix tests_root)
  file(GLOB areas LIST_DIRECTORIES true RELATIVE ${tests_root} ${tests_root}/*)
  set(merged_sources "")
  set(merged_areas "")
  foreach(area IN LISTS areas)
    if(NOT IS_DIRECTORY ${tests_root}/${area})
      continue()
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${tests_root}/${area}/*.cpp)
    if(NOT sources)
      continue()
    elseif(area STREQUAL "e2e")
      # They mostly wait on the window (a two-core run spends a quarter of its CPU on them): two
      # programs at a time, each on a desktop of its own, start first, beside the rest.
      corvale_add_test_program(${prefix}_${area}_tests "${sources}" ${ARGN})
      corvale_add_test_suites(${prefix}_${area}_tests ${prefix} ${tests_root} ${area}
        RESOURCE_LOCK desktop_window LANES 2 COST 1000)
    else()
      list(APPEND merged_sources ${sources})
      list(APPEND merged_areas ${area})
    endif()
  endforeach()
  if(merged_sources)
    corvale_add_test_program(${prefix}_tests "${merged_sources}" ${ARGN})
    corvale_add_test_suites(${prefix}_tests ${prefix} ${tests_root} "${merged_areas}")
  endif()
endfunction()

function(corvale_add_test_program target sources)
  add_executable(${target} ${sources})
  corvale_warnings(${target})
  # Test sources compile without optimisation (the libraries they test keep theirs): about a tenth
  # less compile time; the tests spend their time in the libraries and run only a few per cent slower.
  target_compile_options(${target} PRIVATE -O0)
  corvale_precompile(${target} TESTS GROUP tests)
  # Shared test helpers belong in the testkit.
  corvale_unity(${target} BATCH 8)
  target_link_libraries(${target} PRIVATE ${ARGN} testkit GTest::gtest GTest::gmock GTest::gtest_main)
  corvale_link_fixed(${target})
endfunction()

# Fuzz targets: every <dir>/*.cpp defines LLVMFuzzerTestOneInput and has its seed corpus in
# <dir>/corpus/<name>/. With CORVALE_FUZZ (the fuzz preset, clang) each becomes a libFuzzer program.
# In the test build they all go into one replay program, fuzz_replay, instead of one program each
# (every sanitizer link costs seconds): each target's entry point is renamed corvale_fuzz_<name>, and
# CTest replays each seed corpus as its own test fuzz_<name>_corpus (`fuzz_replay <name> <corpus>`).
option(CORVALE_FUZZ "Build libFuzzer programs (clang only)" OFF)
function(corvale_add_fuzz_targets fuzz_dir)
  file(GLOB sources CONFIGURE_DEPENDS ${fuzz_dir}/*.cpp)
  if(CORVALE_FUZZ)
    foreach(source IN LISTS sources)
      get_filename_component(name ${source} NAME_WE)
      set(target fuzz_${name})
      add_executable(${target} ${source})
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      corvale_warnings(${target})
      corvale_precompile(${target} GROUP fuzz)
      target_link_libraries(${target} PRIVATE ${ARGN})
    endforeach()
  elseif(CORVALE_TESTS AND sources)
    # The targets of one folder: an object library that fuzz_replay links.
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(objects ${folder}_fuzz_targets)
    add_library(${objects} OBJECT ${sources})
    corvale_warnings(${objects})
    corvale_precompile(${objects} GROUP fuzz)
    target_link_libraries(${objects} PUBLIC ${ARGN})
    set_property(GLOBAL APPEND PROPERTY CORVALE_FUZZ_OBJECTS ${objects})
    foreach(source IN LISTS sources)
      get_filename_component(name ${source} NAME_WE)
      set_source_files_properties(${source} PROPERTIES COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=corvale_fuzz_${name})
      set_property(GLOBAL APPEND PROPERTY CORVALE_FUZZ_NAMES ${name})
      add_test(NAME fuzz_${name}_corpus COMMAND $<TARGET_FILE:fuzz_replay> ${name} ${fuzz_dir}/corpus/${name})
      set_tests_properties(fuzz_${name}_corpus PROPERTIES TIMEOUT 600)
    endforeach()
  endif()
endfunction()

# The replay program of every fuzz target added so far (test build only); called once, after all of
# them. Its main finds a target by name in the generated list fuzz_targets.inc.
function(corvale_add_fuzz_replay)
  get_property(names GLOBAL PROPERTY CORVALE_FUZZ_NAMES)
  get_property(objects GLOBAL PROPERTY CORVALE_FUZZ_OBJECTS)
  if(CORVALE_FUZZ OR NOT CORVALE_TESTS OR NOT names)
    return()
  endif()
  set(content "")
  foreach(name IN LISTS names)
    string(APPEND content "CORVALE_FUZZ_TARGET(${name})\n")
  endforeach()
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated/fuzz_replay)
  file(CONFIGURE OUTPUT ${generated}/fuzz_targets.inc CONTENT "${content}")
  add_executable(fuzz_replay ${CMAKE_SOURCE_DIR}/testkit/fuzz/replay_main.cpp)
  target_include_directories(fuzz_replay PRIVATE ${generated})
  corvale_warnings(fuzz_replay)
  target_link_libraries(fuzz_replay PRIVATE ${objects})
  corvale_link_fixed(fuzz_replay)
endfunction()
