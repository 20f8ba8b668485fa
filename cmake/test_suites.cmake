# Every test program is registered with CTest as one test per GoogleTest suite, named
# <program>.<suite>, rather than one per test case: a sanitizer test program costs about 0.3 CPU-s to
# start and to check for leaks at its exit, which a run of 1200 processes paid 1200 times. A suite's
# tests still run and report one by one in its output; `ctest -R <suite>` runs one suite, the
# program's --gtest_filter one case. Each suite runs in a process of its own.
set(CORVALE_LIST_TEST_SUITES ${CMAKE_CURRENT_LIST_DIR}/list_test_suites.cmake)
# A new library as the program creates it, made once per run by the library_template fixture
# (testkit/tools): creating one runs every schema script, and the tests' testkit::new_library copies it.
set(CORVALE_LIBRARY_TEMPLATE ${CMAKE_BINARY_DIR}/library-template.sqlite)

# corvale_add_test_suites(<target> [RESOURCE_LOCK <name>] [COST <cost>]): lists the suites after each
# link of <target>. Entries holding the same RESOURCE_LOCK run one at a time, beside the others. With
# -j, CTest starts entries of a higher COST first (until a run has measured them): a long entry that
# starts late runs on alone at the end of the run.
function(corvale_add_test_suites target)
  cmake_parse_arguments(SUITES "" "RESOURCE_LOCK;COST" "" ${ARGN})
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${tests_file}
    COMMAND ${CMAKE_COMMAND}
      -D PROGRAM=$<TARGET_FILE:${target}>
      -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
      -D OUTPUT=${tests_file}
      -D TIMEOUT=600
      -D RESOURCE_LOCK=${SUITES_RESOURCE_LOCK}
      -D COST=${SUITES_COST}
      -D LIBRARY_TEMPLATE=${CORVALE_LIBRARY_TEMPLATE}
      -P ${CORVALE_LIST_TEST_SUITES}
    VERBATIM)
  # A program that was never built shows as a failing test instead of vanishing from the run.
  file(WRITE ${include_file}
    "if(EXISTS \"${tests_file}\")\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
