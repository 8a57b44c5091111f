# Run by CPack after it has made the packages (CPACK_POST_BUILD_SCRIPTS). CPack lists every parent
# folder of a package's files as the package's own, /opt included; dpkg would then remove /opt
# with the package, or warn on removal that it is not empty. Every Debian system has /opt (made by
# base-files, owned by no package), so a package that installs below it must not claim it: this
# takes the ./opt/ entry out of each package's data archive and leaves everything else as CPack
# made it (the control archive, the md5sums, the other folders).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(work "${package}.repack")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND dpkg-deb --fsys-tarfile "${package}" OUTPUT_FILE "${work}/data.tar"
                  RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND tar --list --quoting-style=literal -f "${work}/data.tar" OUTPUT_VARIABLE listed
                    RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "cannot read the data archive of ${package}")
  endif()
  string(REGEX MATCH "(^|\n)\\./opt/\n" claims_opt "${listed}")
  if(NOT claims_opt)
    file(REMOVE_RECURSE "${work}")
    continue()
  endif()
  file(WRITE "${work}/debian-binary" "2.0\n")
  # The archive again from its own files, in its own order, without that one entry (tar --delete
  # cannot be trusted with every archive CPack writes). Owners are root's, as CPack made them.
  string(REGEX REPLACE "(^|\n)\\./opt/\n" "\\1" kept "${listed}")
  file(WRITE "${work}/members" "${kept}")
  file(MAKE_DIRECTORY "${work}/tree")
  execute_process(COMMAND tar -xpf "${work}/data.tar" -C "${work}/tree" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${work}/data.tar")
  execute_process(
    COMMAND tar -cf "${work}/data.tar" --format=gnu --owner=0 --group=0 --numeric-owner
            -C "${work}/tree" --no-recursion --verbatim-files-from -T "${work}/members"
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --ctrl-tarfile "${package}" OUTPUT_FILE "${work}/control.tar"
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND xz -9 "${work}/data.tar" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND xz -9 "${work}/control.tar" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${package}")
  # The members in the order dpkg requires; Debian's ar writes them without owners or times.
  execute_process(
    COMMAND "${CPACK_CORVANE_AR}" rcD "${package}" debian-binary control.tar.xz data.tar.xz
    WORKING_DIRECTORY "${work}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
endforeach()
