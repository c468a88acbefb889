# What ships: the programs' Windows version resources, the install layout
# and the packages CPack builds (scripts/package.sh drives it). Included last,
# so it sees every target; programs that a configuration lacks are skipped.
# The version text itself is built with the packages (CMakeLists.txt).

# --- Windows: a version resource per program.
if(WIN32)
  enable_language(RC)
endif()

# Gives a Windows program a version resource; nothing elsewhere.
function(orvello_version_resource target description)
  if(NOT WIN32 OR NOT TARGET ${target})
    return()
  endif()
  set(rc_name ${target})
  set(rc_description "${description}")
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
orvello_version_resource(orvello "orvello: sets up a GNSS receiver over a serial line")
orvello_version_resource(orvtool "orvtool: checks and composes command files, sends them, watches a receiver, finds its port and speed, reads captures")

# --- Install layout. Windows: one folder with the programs at its top, as
# an operator unpacks it; elsewhere the usual prefix tree.
include(GNUInstallDirs)
if(WIN32)
  set(orvello_bin_dir .)
  set(orvello_conf_dir conf)
  set(orvello_doc_dir .)
else()
  set(orvello_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(orvello_conf_dir ${CMAKE_INSTALL_DATADIR}/orvello/conf)
  set(orvello_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/orvello)
endif()
foreach(program orvello orvtool orvello-rxsim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${orvello_bin_dir})
  endif()
endforeach()
file(GLOB orvello_conf_files ${CMAKE_SOURCE_DIR}/conf/*.cmd ${CMAKE_SOURCE_DIR}/conf/*.ini)
install(FILES ${orvello_conf_files} DESTINATION ${orvello_conf_dir})

# Text files a Windows user opens in Notepad get CRLF line ends.
function(orvello_crlf_copy src dst)
  file(READ ${src} body)
  string(REPLACE "\r\n" "\n" body "${body}")
  string(REPLACE "\n" "\r\n" body "${body}")
  file(WRITE ${dst} "${body}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
endfunction()

set(orvello_gen ${CMAKE_BINARY_DIR}/generated)
if(WIN32)
  orvello_crlf_copy(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${orvello_gen}/README.txt)
  orvello_crlf_copy(${CMAKE_SOURCE_DIR}/LICENSE ${orvello_gen}/LICENSE.txt)
  install(FILES ${orvello_gen}/README.txt ${orvello_gen}/LICENSE.txt DESTINATION ${orvello_doc_dir})
else()
  # Debian's places: the licence as "copyright", a compressed changelog
  # (gzip -n: no time stamp, so the package is reproducible).
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${orvello_gen}/changelog @ONLY)
  execute_process(COMMAND gzip -n -9 -f ${orvello_gen}/changelog RESULT_VARIABLE gz_rc)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${orvello_doc_dir})
  # The README links to the manuals beside it.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs DESTINATION ${orvello_doc_dir} FILES_MATCHING PATTERN "*.md")
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${orvello_doc_dir})
  if(gz_rc EQUAL 0)
    install(FILES ${orvello_gen}/changelog.gz DESTINATION ${orvello_doc_dir})
  endif()
  foreach(program orvello orvtool orvello-rxsim)
    if(TARGET ${program})
      configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${program}.1 ${orvello_gen}/${program}.1 COPYONLY)
      execute_process(COMMAND gzip -n -9 -f ${orvello_gen}/${program}.1)
      install(FILES ${orvello_gen}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endforeach()
endif()

# --- Packages: scripts/package.sh runs cpack in a Windows and a Linux build.
set(CPACK_PACKAGE_NAME orvello)
set(CPACK_PACKAGE_VENDOR "The orvello authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set up a GNSS receiver over a serial line")
set(CPACK_PACKAGE_DESCRIPTION "orvello sends a command file to a GNSS receiver over a serial line and
counts its acknowledgements until every command is confirmed. orvtool
checks, repairs and composes command files, sends them command by
command, monitors what a receiver sends, finds its port and speed, and
reads recorded receiver output. orvello-rxsim simulates a receiver for tests.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME orvello-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_PACKAGE_FILE_NAME orvello-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "orvello maintainers <orvello@users.noreply.github.com>")
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
