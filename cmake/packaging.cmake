# What a user downloads: the licence and the release's files, installed by
# every build; cpack -G DEB (POSIX) and cpack -G ZIP (Windows) from them.

if(WIN32)
  # The zip's own texts, lines ended by CR LF.
  function(suite_crlf from to)
    file(READ ${from} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${to} "${text}")
  endfunction()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in
    ${PROJECT_BINARY_DIR}/packaging/README.lf @ONLY)
  suite_crlf(${PROJECT_BINARY_DIR}/packaging/README.lf ${PROJECT_BINARY_DIR}/packaging/README.txt)
  suite_crlf(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/README.txt ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt
    DESTINATION .)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_GENERATOR ZIP)
else()
  # Debian's machine-readable copyright file carries the licence text, each
  # line indented and an empty one written " .".
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
  set(SUITE_LICENSE_BODY "")
  set(in_body FALSE)
  foreach(line IN LISTS licence_lines)
    if(line MATCHES "^Permission")
      set(in_body TRUE)
    endif()
    if(NOT in_body)
      continue()
    endif()
    if(line STREQUAL "")
      string(APPEND SUITE_LICENSE_BODY " .\n")
    else()
      string(APPEND SUITE_LICENSE_BODY " ${line}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" SUITE_LICENSE_BODY "${SUITE_LICENSE_BODY}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in
    ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    COMMAND gzip -9n -c changelog > changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
  add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/packaging/copyright
    ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME dossuite)

  set(SUITE_MAINTAINER "The dossuite authors <authors@dossuite.example.org>"
    CACHE STRING "The Debian package's maintainer, name and address")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SUITE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Static programs: they need no library, so the package depends on none.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  # CPack indents each line after the first by one blank; two keep a line
  # as written.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"tools of a DOS product: capability files, zero-run squeezing
Four command-line programs of a larger product, with the same arguments,
messages, exit statuses and file formats as on DOS, so that the product's
batch files keep working:
 - capcheck checks a terminal capability file and lists it;
 - zpack squeezes the runs of zero bytes out of a file (such as a disk
   image) and puts them back, as a filter too;
 - fixrun runs the product's KADRO program with a fixed command line and
   passes its status on;
 - echojoin writes its arguments joined, then a newline.
Each has a manual page.")
endif()

set(CPACK_PACKAGE_NAME dossuite)
set(CPACK_PACKAGE_VENDOR "the dossuite authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "capcheck, zpack, fixrun and echojoin")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
include(CPack)
