# What a user downloads: the licence and the release's files, installed by
# every build; cpack -G DEB (POSIX) and cpack -G ZIP (Windows) from them.

# The day of the release, for a package made where there is no commit to
# date it (cpack-options.cmake.in).
set(SUITE_RELEASE_EPOCH 1798848000)  # 2027-01-02
configure_file(${PROJECT_SOURCE_DIR}/packaging/cpack-options.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/cpack-options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cpack-options.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-folders.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-members.cmake)

# A make-time copy compressed as Debian wants it: gzip -9n, so that no name
# or time is kept.
function(suite_gzip from to)
  add_custom_command(OUTPUT ${to}
    COMMAND gzip -9n -c ${from} > ${to}
    DEPENDS ${from})
endfunction()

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

  # Who answers for the package: its Maintainer and its changelog's signer.
  set(SUITE_MAINTAINER "The dossuite authors <authors@dossuite.example.org>"
    CACHE STRING "The Debian package's maintainer, name and address")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in
    ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  # The package is its own upstream, so its changelog is changelog.gz; the
  # release notes and the README travel beside it.
  set(docs ${PROJECT_BINARY_DIR}/packaging/changelog.gz ${PROJECT_BINARY_DIR}/packaging/CHANGELOG.md.gz
    ${PROJECT_BINARY_DIR}/packaging/README.md.gz)
  suite_gzip(${PROJECT_BINARY_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  suite_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/packaging/CHANGELOG.md.gz)
  suite_gzip(${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/packaging/README.md.gz)
  add_custom_target(package_docs ALL DEPENDS ${docs})
  # The copyright file carries the licence: no second copy of it.
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The folder is the suite's own: readable by all, though made under a
  # tight umask (which mkdir applies to the mode install asks for).
  install(CODE "file(CHMOD \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\" DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)")
  if(SUITE_STATIC)
    set(SUITE_LINTIAN_STATIC_TAG statically-linked-binary)
    if(SUITE_STATIC_PIE)
      set(SUITE_LINTIAN_STATIC_TAG shared-library-lacks-prerequisites)
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/packaging/lintian-overrides.in
      ${PROJECT_BINARY_DIR}/packaging/lintian-overrides @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME dossuite)
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SUITE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)

  # Debian's name for the processor the programs are built for, which is
  # not this machine's in a cross-build.
  if(CMAKE_CROSSCOMPILING)
    set(deb_arch_of_x86_64 amd64)
    set(deb_arch_of_aarch64 arm64)
    set(deb_arch_of_s390x s390x)
    set(deb_arch_of_ppc64le ppc64el)
    set(deb_arch_of_riscv64 riscv64)
    set(deb_arch_of_i686 i386)
    if(NOT deb_arch_of_${CMAKE_SYSTEM_PROCESSOR})
      message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch_of_${CMAKE_SYSTEM_PROCESSOR}})
  endif()

  # What the programs carry of other packages' code, linked in statically:
  # Built-Using names the source of each, at the version built against, so
  # that the source stays where the package is. Read from the packages that
  # hold the archives this compiler links, the target's own in a cross-build.
  set(built_using "")
  if(SUITE_STATIC)
    set(sources "")
    foreach(archive libc.a libm.a libstdc++.a libgcc.a libgcc_eh.a)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
        OUTPUT_VARIABLE where OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT IS_ABSOLUTE "${where}" OR NOT EXISTS "${where}")
        continue()
      endif()
      file(REAL_PATH "${where}" where)
      execute_process(COMMAND dpkg-query -S "${where}"
        OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
      if(failed OR NOT owner MATCHES "^([^ ,]+): ")
        message(WARNING "${where} belongs to no Debian package: the package will lack its Built-Using")
        continue()
      endif()
      execute_process(COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})" "${CMAKE_MATCH_1}"
        OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      list(APPEND sources "${source}")
    endforeach()
    list(REMOVE_DUPLICATES sources)
    list(SORT sources)
    list(JOIN sources ", " built_using)
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  # CPack has no setting for these fields; it writes a field's value as it
  # is, so they ride on Priority's line.
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional\nMulti-Arch: foreign")
  if(built_using)
    string(APPEND CPACK_DEBIAN_PACKAGE_PRIORITY "\nBuilt-Using: ${built_using}")
  endif()
  # CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY first, as the synopsis, and
  # indents each line after it by one blank; two keep a line as written.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Four command-line programs of a larger product, with the same arguments,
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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DOS product's tools: capability file checker, zero-run squeezer")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
include(CPack)

# Every install writes its list of files anew into the build folder, a
# package's too. One left there by an install as root would stop the next
# install or package made as the user, who may still remove it.
install(CODE "file(REMOVE \"${PROJECT_BINARY_DIR}/install_manifest.txt\")")
