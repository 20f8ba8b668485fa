# Run after a test program is linked: asks it for its test suites and writes the CTest file that
# registers the program as one test named <program name>, running every suite but the isolated ones
# in one process, and one test per isolated suite, named <program name>.<suite>: the program run with
# --gtest_filter=<suite>.* (two programs may hold suites of the same name).
# Every entry requires the run's library template (see test_suites.cmake), named in its environment.
# Input: PROGRAM, WORKING_DIRECTORY, OUTPUT, TIMEOUT, LIBRARY_TEMPLATE, ISOLATED (suite names joined
# by ","), RESOURCE_LOCK and COST (the last three may be empty).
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

set(properties TIMEOUT ${TIMEOUT} WORKING_DIRECTORY "[==[${WORKING_DIRECTORY}]==]"
  FIXTURES_REQUIRED library_template ENVIRONMENT "[==[CORVALE_LIBRARY_TEMPLATE=${LIBRARY_TEMPLATE}]==]")
if(RESOURCE_LOCK)
  list(APPEND properties RESOURCE_LOCK "[==[${RESOURCE_LOCK}]==]")
endif()
string(JOIN " " properties ${properties})
string(REPLACE "," ";" isolated "${ISOLATED}")
get_filename_component(program_name "${PROGRAM}" NAME)

# Writes one entry; without a COST of the program's, an entry costs its number of tests, so that on a
# run without measured times the larger entries start first.
set(script "")
function(add_entry name filter tests)
  set(cost ${tests})
  if(COST)
    set(cost ${COST})
  endif()
  set(command "[==[${PROGRAM}]==]")
  if(filter)
    string(APPEND command " [==[--gtest_filter=${filter}]==]")
  endif()
  string(APPEND script
    "add_test([==[${name}]==] ${command})\n"
    "set_tests_properties([==[${name}]==] PROPERTIES ${properties} COST ${cost})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

set(found "")
set(excluded "")
set(shared_tests 0)
string(JSON count LENGTH "${json}" testsuites)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON suite GET "${json}" testsuites ${i} name)
    string(JSON tests GET "${json}" testsuites ${i} tests)
    if(suite IN_LIST isolated)
      list(APPEND found ${suite})
      list(APPEND excluded "${suite}.*")
      add_entry("${program_name}.${suite}" "${suite}.*" ${tests})
    else()
      math(EXPR shared_tests "${shared_tests} + ${tests}")
    endif()
  endforeach()
endif()
foreach(suite IN LISTS isolated)
  if(NOT suite IN_LIST found)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "${program_name} has no test suite ${suite}, listed as one that runs alone")
  endif()
endforeach()
if(shared_tests GREATER 0)
  set(filter "")
  if(excluded)
    string(JOIN ":" filter ${excluded})
    set(filter "-${filter}")
  endif()
  add_entry("${program_name}" "${filter}" ${shared_tests})
endif()
file(WRITE "${OUTPUT}" "${script}")
