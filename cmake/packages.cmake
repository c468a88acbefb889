# The internal packages as libraries, one per folder under internal/, each
# linked to exactly the packages it builds on. A program or test links the
# packages it uses and gets their foundations with them.
#
# The graph, one line per package: the package, then what it builds on. The
# arrows run one way (programs above internal/, nothing back up, no cycle).
# Configuring fails when a package's source includes a package that its line
# does not name, or a package or program includes a program's files, so the
# graph cannot drift from the code.

function(orvello_package name)
  set(ORVELLO_PACKAGES ${ORVELLO_PACKAGES} ${name} PARENT_SCOPE)
  set(deps ${ARGN})
  orvello_check_includes(internal/${name} "${deps}")
  orvello_sources(s internal/${name})
  if(name STREQUAL "version")
    # Its one source is generated from the project's number (cmake/ship.cmake).
    list(APPEND s ${ORVELLO_VERSION_CPP})
  endif()
  if(s)
    add_library(orvello_${name} STATIC ${s})
    target_compile_options(orvello_${name} PRIVATE ${ORVELLO_WARNINGS})
    set(scope PUBLIC)
  else()
    # Headers only on this platform (winsys outside Windows).
    add_library(orvello_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(orvello_${name} ${scope} ${CMAKE_CURRENT_SOURCE_DIR})
  list(TRANSFORM deps PREPEND orvello_)
  target_link_libraries(orvello_${name} ${scope} ${deps} Threads::Threads)
endfunction()

# Refuses a source of `dir` that includes an internal package not in `deps`,
# and any file of `dir` (tests and entry points too) that includes a
# program's files from outside that program: internal/ never includes cmd/,
# and no program includes another's. Tests and entry points may reach any
# package (a test links what it includes; a program's main.cpp links on its
# own). Every platform's files are read, so a POSIX build also catches a
# Windows file's include.
function(orvello_check_includes dir deps)
  file(GLOB files ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.inc)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${f})
    set(free OFF)
    if(f MATCHES "(test[^/]*|/main\\.cpp)$")
      set(free ON)
    endif()
    file(STRINGS ${f} lines REGEX "^#include \"(internal|cmd)/[a-z0-9-]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"((internal|cmd)/[a-z0-9-]+)/.*" "\\1" used "${line}")
      if(used STREQUAL dir)
        continue()
      endif()
      if(used MATCHES "^cmd/")
        if(dir MATCHES "^internal/")
          message(FATAL_ERROR "${rel} includes ${used}: a package never includes a program's files.")
        endif()
        message(FATAL_ERROR "${rel} includes ${used}: a program never includes another program's files "
                            "(move what both need into a package under internal/).")
      endif()
      string(REPLACE "internal/" "" pkg ${used})
      if(NOT free AND NOT pkg IN_LIST deps)
        message(FATAL_ERROR "${rel} includes ${used}, which ${dir} does not build on: "
                            "name it where ${dir} is declared (cmake/packages.cmake, CMakeLists.txt) if the graph allows.")
      endif()
    endforeach()
  endforeach()
endfunction()

#               package      builds on
orvello_package(errs)
orvello_package(version)
orvello_package(als)
orvello_package(sha256)
orvello_package(text         errs)
orvello_package(winsys       errs)
orvello_package(stop         errs)
orvello_package(console      winsys)
orvello_package(proc         winsys)
orvello_package(flag         text)
# The terminal view: a screen redrawn in place or lines, and the strips.
orvello_package(termview     text)
orvello_package(nmea         text)
orvello_package(chans        stop)
orvello_package(fsys         errs text winsys)
orvello_package(rtcm         errs text)
orvello_package(orbit        rtcm)
orvello_package(serialports  errs winsys)
orvello_package(serialx      errs text winsys)
orvello_package(cmdfile      als errs fsys text)
# A live command's hold on a port: reads to a deadline, a stop, a reopen.
orvello_package(session      errs serialx stop text)
# The Telnet COM port control client, bytes in and out, no socket.
orvello_package(rfc2217      errs text)
orvello_package(scan         als nmea orbit rtcm)
# The expectations judge of -expect (scan, monitor, send -watch).
orvello_package(expect       errs flag nmea rtcm scan text)
# The report: the HTML page and its timeline, the C/N0, station and sky
# lines and JSON the commands print, and how JSON is printed.
orvello_package(report       errs expect orbit rtcm scan text)
# The send engine: the plan and its trace, the run on one device, the batch
# and its board, the fleet's device list, the report of a run.
orvello_package(sendrun      als cmdfile errs expect fsys report rtcm scan serialports session sha256 termview text)
# The monitor: its statistics, and its live run on a port (the view, the
# reconnection, the summary).
orvello_package(monitor      als errs expect fsys orbit report rtcm scan session termview text)
# Serial ports behind a device server (raw TCP, Telnet COM port control).
orvello_package(netport      errs rfc2217 serialx text winsys)
if(WIN32)
  target_link_libraries(orvello_netport PUBLIC ws2_32)
endif()
orvello_package(ntrip        errs rtcm text)
orvello_package(relay        errs ntrip rtcm sha256 text)
# Fakes, frame builders, temporary folders and the child-process harness, for
# the tests, fuzz targets, benchmarks and measurement probes only.
orvello_package(testsupport  als nmea rtcm scan serialx winsys)
set_target_properties(orvello_testsupport PROPERTIES EXCLUDE_FROM_ALL ON)
