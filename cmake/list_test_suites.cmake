# Run after a test program is linked: asks it for its test suites and writes the CTest file that
# registers each folder of its tests as one test named <prefix>_<area>_tests, running every suite of
# that folder but the isolated ones in one process (--gtest_filter=<its suites>), and one test per
# isolated suite, named <prefix>_<area>_tests.<suite>. A suite belongs to the folder of the source that
# defines its tests; a suite whose tests lie in two folders fails the listing (its name must change).
# Every entry requires the run's library template (see test_suites.cmake), named in its environment.
# Input: PROGRAM, PREFIX, TESTS_ROOT, AREAS_FILE (sets AREAS and ISOLATED_<area>), WORKING_DIRECTORY,
# OUTPUT, TIMEOUT, LIBRARY_TEMPLATE, RESOURCE_LOCK, LANES and COST (the last three may be empty).
cmake_minimum_required(VERSION 3.25)

set(listing "${OUTPUT}.json")
execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_output=json:${listing}"
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 60
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS "${listing}")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${result}):\n${output}")
endif()
file(READ "${listing}" json)
file(REMOVE "${listing}")

include("${AREAS_FILE}")

set(properties TIMEOUT ${TIMEOUT} WORKING_DIRECTORY "[==[${WORKING_DIRECTORY}]==]"
  FIXTURES_REQUIRED library_template ENVIRONMENT "[==[CORVALE_LIBRARY_TEMPLATE=${LIBRARY_TEMPLATE}]==]")
string(JOIN " " properties ${properties})
if(NOT LANES)
  set(LANES 1)
endif()

function(fail message)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${message}")
endfunction()

# Writes one entry; without a COST of the program's, an entry costs its number of tests, so that on a
# run without measured times the larger entries start first. Entries take the LANES locks in turn.
set(script "")
set(entries 0)
function(add_entry name filter tests)
  set(cost ${tests})
  if(COST)
    set(cost ${COST})
  endif()
  set(lock "")
  if(RESOURCE_LOCK)
    math(EXPR lane "${entries} % ${LANES} + 1")
    set(lock " RESOURCE_LOCK [==[${RESOURCE_LOCK}_${lane}]==]")
  endif()
  math(EXPR entries "${entries} + 1")
  string(APPEND script
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES ${properties}${lock} COST ${cost})\n")
  set(script "${script}" PARENT_SCOPE)
  set(entries ${entries} PARENT_SCOPE)
endfunction()

# The folder under TESTS_ROOT of the source that defines a test.
function(area_of file out)
  file(RELATIVE_PATH relative "${TESTS_ROOT}" "${file}")
  string(REGEX MATCH "^[^/]+" area "${relative}")
  if(NOT area IN_LIST AREAS)
    fail("${PROGRAM}: the test source ${file} is not in a test folder of the program (${AREAS})")
  endif()
  set(${out} ${area} PARENT_SCOPE)
endfunction()

foreach(area IN LISTS AREAS)
  set(suites_${area} "")
  set(tests_${area} 0)
  set(found_${area} "")
endforeach()
string(JSON count LENGTH "${json}" testsuites)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    # Each string(JSON) call parses its whole input: the suite's part is parsed once from the listing.
    string(JSON entry GET "${json}" testsuites ${i})
    string(JSON suite GET "${entry}" name)
    string(JSON tests GET "${entry}" tests)
    string(JSON cases GET "${entry}" testsuite)
    # A suite's tests register source by source, so a suite spread over two folders has its first
    # and its last test in different ones.
    math(EXPR last_case "${tests} - 1")
    string(JSON first_file GET "${cases}" 0 file)
    string(JSON last_file GET "${cases}" ${last_case} file)
    area_of("${first_file}" suite_area)
    area_of("${last_file}" last_area)
    if(NOT last_area STREQUAL suite_area)
      fail("${PROGRAM}: the suite ${suite} has tests in the folders ${suite_area} and ${last_area}; suites of one program need distinct names")
    endif()
    if(suite IN_LIST ISOLATED_${suite_area})
      list(APPEND found_${suite_area} ${suite})
      add_entry("${PREFIX}_${suite_area}_tests.${suite}" "${suite}.*" ${tests})
    else()
      list(APPEND suites_${suite_area} "${suite}.*")
      math(EXPR tests_${suite_area} "${tests_${suite_area}} + ${tests}")
    endif()
  endforeach()
endif()
foreach(area IN LISTS AREAS)
  foreach(suite IN LISTS ISOLATED_${area})
    if(NOT suite IN_LIST found_${area})
      fail("${PREFIX}_${area}_tests has no test suite ${suite}, listed as one that runs alone")
    endif()
  endforeach()
  if(tests_${area} GREATER 0)
    string(JOIN ":" filter ${suites_${area}})
    add_entry("${PREFIX}_${area}_tests" "${filter}" ${tests_${area}})
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
