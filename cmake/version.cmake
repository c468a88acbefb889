# Writes the version source from the project's number and, in a git checkout,
# `git describe`. Run at every build so a new commit shows without a
# re-configure; the file is rewritten only when its text changes, so an
# unchanged commit recompiles nothing.
# Usage: cmake -DVERSION=0.3.0 -DSOURCE_DIR=... -DTEMPLATE=... -DOUT=... -P version.cmake
set(describe "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --always --dirty
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE describe OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(describe "")
  endif()
endif()
set(ORVELLO_VERSION "${VERSION}")
if(describe)
  set(ORVELLO_VERSION_TEXT "${VERSION} (${describe})")
else()
  set(ORVELLO_VERSION_TEXT "${VERSION}")
endif()
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
