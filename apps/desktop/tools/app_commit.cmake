# Writes the header that fixes the program's source revision at build time: the commit of the
# source tree (40 lower-case hexadecimal digits), or 40 zeros when the tree is not a git checkout.
# The header is rewritten only when the revision changed, so an unchanged tree rebuilds nothing.
#   cmake -DSOURCE_DIR=<tree> -DOUTPUT=<header> -P app_commit.cmake
execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
  OUTPUT_VARIABLE commit
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE failed)
if(failed OR NOT commit MATCHES "^[0-9a-f]+$")
  string(REPEAT "0" 40 commit)
endif()
set(text "#pragma once\n\n// Generated at build time: the source revision of this build.\n\n#include <string_view>\n\nnamespace corvale_desktop {\ninline constexpr std::string_view kAppCommit = \"${commit}\";\n}  // namespace corvale_desktop\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
