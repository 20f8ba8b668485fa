# Every folder of tests (tests/<area>) is registered with CTest as one test named
# <prefix>_<area>_tests, which runs the folder's suites in one process of its program, rather than one
# per suite or test case: a sanitizer test program costs 0.3 to 0.9 CPU-s to start and to check for
# leaks at its exit. The tests still run and report one by one in its output; the program's
# --gtest_filter runs one suite or case. Suites of one program need distinct names.
# A suite that leaves something behind for the rest of its process (the development build's file rule
# stays for the life of the process), or that needs a time limit of its own (the window tests), is
# listed in isolated_suites.txt in its test folder: it runs in a process of its own, as the test
# <prefix>_<area>_tests.<suite>, and the others run without it.
set(CORVALE_LIST_TEST_SUITES ${CMAKE_CURRENT_LIST_DIR}/list_test_suites.cmake)
# A new library as the program creates it, made once per run by the library_template fixture
# (testkit/tools): creating one runs every schema script, and the tests' testkit::new_library copies it.
set(CORVALE_LIBRARY_TEMPLATE ${CMAKE_BINARY_DIR}/library-template.sqlite)

# corvale_add_test_suites(<target> <prefix> <tests root> <areas> [RESOURCE_LOCK <name> [LANES <n>]] [COST <cost>]):
# lists the suites after each link of <target>, whose sources are the folders <areas> under <tests
# root>. A folder's isolated_suites.txt, when it exists, names its isolated suites, one a line; "#"
# starts a comment. Entries holding the same RESOURCE_LOCK run one at a time, beside the others; with
# LANES, the entries are dealt in turn to that many locks (<name>_1 ...), so that as many run at once. With
# -j, CTest starts entries of a higher COST first (until a run has measured them): a long entry that
# starts late runs on alone at the end of the run.
function(corvale_add_test_suites target prefix tests_root areas)
  cmake_parse_arguments(SUITES "" "RESOURCE_LOCK;LANES;COST" "" ${ARGN})
  set(areas_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_areas.cmake)
  set(areas_script "set(AREAS [==[${areas}]==])\n")
  foreach(area IN LISTS areas)
    set(isolated "")
    set(isolated_file ${tests_root}/${area}/isolated_suites.txt)
    if(EXISTS ${isolated_file})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${isolated_file})
      file(STRINGS ${isolated_file} lines)
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "#.*" "" line "${line}")
        string(STRIP "${line}" line)
        if(line)
          list(APPEND isolated ${line})
        endif()
      endforeach()
    endif()
    string(APPEND areas_script "set(ISOLATED_${area} [==[${isolated}]==])\n")
  endforeach()
  file(WRITE ${areas_file} "${areas_script}")
  # Its digest stands in the listing's command, so that a changed list of isolated suites lists the
  # program again (a build step whose command changed runs again).
  string(MD5 areas_digest "${areas_script}")
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${tests_file}
    COMMAND ${CMAKE_COMMAND}
      -D PROGRAM=$<TARGET_FILE:${target}>
      -D PREFIX=${prefix}
      -D TESTS_ROOT=${tests_root}
      -D AREAS_FILE=${areas_file}
      -D AREAS_DIGEST=${areas_digest}
      -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
      -D OUTPUT=${tests_file}
      -D TIMEOUT=600
      -D RESOURCE_LOCK=${SUITES_RESOURCE_LOCK}
      -D LANES=${SUITES_LANES}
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
