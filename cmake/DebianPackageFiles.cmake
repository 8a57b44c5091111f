# What Debian expects in every package beside its programs: a machine-readable copyright file, a
# compressed changelog of this version, and the manual pages of the commands it puts on the PATH.
# The packages are native (their version has no Debian revision: the project packages itself), so
# their one changelog is changelog.gz, in the Debian changelog format.
# Each package gets its own, under /usr/share/doc/<package> and /usr/share/man/man1; no path is in
# both packages.
#
# Included by Packaging.cmake once the package names are known:
#   corvane_debian_package_files(PACKAGE COMPONENT MAN_PAGES...)
include_guard(GLOBAL)
include(GNUInstallDirs)

set(CORVANE_PACKAGE_MAINTAINER "Corvane Installer maintainers <packages@corvane.app>" CACHE STRING
    "Maintainer of the Debian packages: a name and an address")
if(NOT CORVANE_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "CORVANE_PACKAGE_MAINTAINER must be 'Name <address>': "
                      "'${CORVANE_PACKAGE_MAINTAINER}'")
endif()
set(CORVANE_PACKAGE_HOMEPAGE "https://corvane.app" CACHE STRING "Homepage of the packages")

find_program(CORVANE_GZIP gzip REQUIRED)
# The day of this build (SOURCE_DATE_EPOCH, when set, makes it reproducible): a day, not a
# moment, so that configuring again does not remake the files.
string(TIMESTAMP CORVANE_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
string(TIMESTAMP CORVANE_MAN_DATE "%Y-%m-%d" UTC)
set(corvane_package_files_dir "${PROJECT_BINARY_DIR}/package-files")
add_custom_target(corvane_package_files ALL)

# `source` configured into `folder`/`name`, then compressed as Debian wants it: gzip -9 without
# the name or time stamp, so that the same input gives the same bytes.
function(corvane_gzipped_file source folder name out)
  configure_file("${source}" "${folder}/${name}" @ONLY)
  add_custom_command(
    OUTPUT "${folder}/${name}.gz"
    COMMAND "${CORVANE_GZIP}" -9nkf "${folder}/${name}"
    # gzip gives the result its input's time; the build wants it newer.
    COMMAND "${CMAKE_COMMAND}" -E touch "${folder}/${name}.gz"
    DEPENDS "${folder}/${name}"
    COMMENT "Compressing ${name} for the packages"
    VERBATIM)
  set(${out} "${folder}/${name}.gz" PARENT_SCOPE)
endfunction()

function(corvane_debian_package_files package component)
  set(folder "${corvane_package_files_dir}/${package}")
  set(doc "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}")

  configure_file("${PROJECT_SOURCE_DIR}/resources/debian/copyright.in" "${folder}/copyright" @ONLY)
  install(FILES "${folder}/copyright" DESTINATION "${doc}" COMPONENT ${component})

  set(CORVANE_CHANGELOG_PACKAGE "${package}")
  corvane_gzipped_file("${PROJECT_SOURCE_DIR}/resources/debian/changelog.in" "${folder}"
                       changelog changelog)
  install(FILES "${changelog}" DESTINATION "${doc}" COMPONENT ${component})
  set(made "${changelog}")

  foreach(page IN LISTS ARGN)
    corvane_gzipped_file("${PROJECT_SOURCE_DIR}/resources/man/${page}.in" "${folder}/man"
                         ${page} manual)
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section "${page}")
    install(FILES "${manual}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}"
            COMPONENT ${component})
    list(APPEND made "${manual}")
  endforeach()

  add_custom_target(corvane_package_files_${component} DEPENDS ${made})
  add_dependencies(corvane_package_files corvane_package_files_${component})
endfunction()
