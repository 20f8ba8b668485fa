# Run after a test program is linked: asks it for its test suites and writes the CTest file that
# registers one test per suite, named <program name>.<suite>: the program run with
# --gtest_filter=<suite>.* (two programs may hold suites of the same name).
# Every entry requires the run's library template (see test_suites.cmake), named in its environment.
# Input: PROGRAM, WORKING_DIRECTORY, OUTPUT, TIMEOUT, LIBRARY_TEMPLATE, RESOURCE_LOCK and COST (may
# be empty).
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
if(COST)
  list(APPEND properties COST ${COST})
endif()
string(JOIN " " properties ${properties})
set(script "")
get_filename_component(program_name "${PROGRAM}" NAME)
string(JSON count LENGTH "${json}" testsuites)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON suite GET "${json}" testsuites ${i} name)
    set(name "${program_name}.${suite}")
    string(APPEND script
      "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES ${properties})\n")
  endforeach()
endif()
file(WRITE "${OUTPUT}" "${script}")
