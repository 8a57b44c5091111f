# What `cmake --install` puts on a machine, and the Debian packages CPack makes of it (`./dev
# package`). Two packages:
#
#   corvane-installer         the installer's bundle under /opt/corvane-installer, a launcher on
#                             the PATH, and whatever the `desktop` component installs (the desktop
#                             entry and icons)
#   corvane-publisher-tools   corvane-release, corvane-codesign and corvane-check-release
#
# A build without a publisher's anchor trusts the development PKI's root; its packages say so in
# their names (a "-development" suffix) and descriptions, and conflict with the real ones, since
# they install the same files.
#
# Dependencies come from dpkg-shlibdeps, plus the programs the installer runs by path. Upgrades
# and removal are dpkg's own: every file belongs to the package, so no maintainer script is needed.
include_guard(GLOBAL)
include(GNUInstallDirs)

# Where the bundle goes: relative to the install prefix for `cmake --install --prefix PREFIX`
# (PREFIX/lib/corvane-installer), absolute for the packages (the package presets set
# /opt/corvane-installer).
set(CORVANE_INSTALL_BUNDLE_DIR "${CMAKE_INSTALL_LIBDIR}/corvane-installer"
    CACHE STRING "Where the installer's bundle is installed (relative: under the prefix)")
get_filename_component(corvane_bundle_name "${CORVANE_INSTALLER_BUNDLE}" NAME)
set(corvane_bundle "${CORVANE_INSTALL_BUNDLE_DIR}/${corvane_bundle_name}")
set(corvane_bundle_contents "${CORVANE_INSTALLER_BUNDLE}/Contents")

# The bundle: its information list, program, string tables, icon and helper, as the build
# assembles it.
install(FILES "${corvane_bundle_contents}/Info.plist"
        DESTINATION "${corvane_bundle}/Contents" COMPONENT installer)
install(TARGETS corvane-installer
        RUNTIME DESTINATION "${corvane_bundle}/Contents/MacOS" COMPONENT installer)
install(FILES "${corvane_bundle_contents}/Resources/Locales.json"
              "${corvane_bundle_contents}/Resources/app.corvane.installer.png"
        DESTINATION "${corvane_bundle}/Contents/Resources" COMPONENT installer)
install(TARGETS corvane-policy-check corvane-proxy-lookup
        RUNTIME DESTINATION "${corvane_bundle}/Contents/Helpers" COMPONENT installer)
# The extra TLS trust file the build compiled in (cmake/Settings.cmake), when it ships one.
if(CORVANE_SHIPPED_TRUST_FILE)
  install(FILES "${CORVANE_SHIPPED_TRUST_FILE}" DESTINATION "${CORVANE_INSTALL_BUNDLE_DIR}"
          RENAME extra-trust.pem COMPONENT installer)
endif()

# The launcher on the PATH: a link to the bundle's program, which finds its bundle from its own
# resolved path. Under the prefix the link is relative, so that the installed tree can move
# (DESTDIR, a package's root); to an absolute bundle folder it is absolute.
if(IS_ABSOLUTE "${corvane_bundle}")
  set(corvane_launcher_target "${corvane_bundle}/Contents/MacOS/corvane-installer")
else()
  set(corvane_launcher_target "../${corvane_bundle}/Contents/MacOS/corvane-installer")
endif()
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/corvane-installer\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(REMOVE \"\${link}\")
  file(CREATE_LINK \"${corvane_launcher_target}\" \"\${link}\" SYMBOLIC)
  message(STATUS \"Installing: \${link}\")"
  COMPONENT installer)

install(TARGETS corvane-release corvane-codesign corvane-check-release
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tools)
# corvane-check-release runs the policy checker the installer runs, from beside itself.
install(TARGETS corvane-policy-check
        RUNTIME DESTINATION "lib/corvane-publisher-tools" COMPONENT tools)

# The desktop entry and its icons: install() rules with COMPONENT desktop (under
# ${CMAKE_INSTALL_DATADIR}/applications and .../icons/hicolor) go into the installer's package
# without any change here.
set(CORVANE_DESKTOP_COMPONENT desktop CACHE INTERNAL "The component of the desktop entry and icons")

# --- Debian packages --------------------------------------------------------------------------
if(CORVANE_DEV_ANCHOR)
  set(corvane_package_suffix "-development")
  string(CONCAT corvane_description_note
         "\nThis is a development build: it trusts the development PKI's root instead\n"
         "of a publisher's, so it installs only releases signed in development.")
  set(corvane_summary_note " (development build)")
else()
  set(corvane_package_suffix "")
  set(corvane_description_note "")
  set(corvane_summary_note "")
endif()
set(corvane_installer_package "corvane-installer${corvane_package_suffix}")
set(corvane_tools_package "corvane-publisher-tools${corvane_package_suffix}")
if(CORVANE_DEV_ANCHOR)
  set(corvane_installer_other "corvane-installer")
  set(corvane_tools_other "corvane-publisher-tools")
else()
  set(corvane_installer_other "corvane-installer-development")
  set(corvane_tools_other "corvane-publisher-tools-development")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-installer)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_DEB_COMPONENT_INSTALL ON)
# The programs go without their debugging sections, as Debian's own do.
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL installer ${CORVANE_DESKTOP_COMPONENT} tools)
set(CPACK_COMPONENT_INSTALLER_GROUP installer)
set(CPACK_COMPONENT_DESKTOP_GROUP installer)
set(CPACK_COMPONENT_TOOLS_GROUP tools)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The maintainer, copyright, changelog and manual pages: cmake/DebianPackageFiles.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/DebianPackageFiles.cmake)
corvane_debian_package_files("${corvane_installer_package}" installer corvane-installer.1)
corvane_debian_package_files("${corvane_tools_package}" tools corvane-release.1 corvane-codesign.1
  corvane-check-release.1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CORVANE_PACKAGE_HOMEPAGE}")
# The bundle lies below /opt, which the packages must not claim as their own.
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebianOptOwnership.cmake")
set(CPACK_CORVANE_AR "${CMAKE_AR}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_INSTALLER_PACKAGE_NAME "${corvane_installer_package}")
# zipinfo lists the archive; Qt needs a platform plugin to show the window; "Open Download Page"
# goes through xdg-open; TLS needs the system's certificate authorities. A Chinese or Japanese
# window needs a CJK font. libproxy comes through the proxy lookup's shared libraries; its
# plugins read the GNOME and KDE settings and run PAC files. A Wayland session without XWayland
# needs Qt's Wayland plugin, which qt6-qpa-plugins does not hold.
set(CPACK_DEBIAN_INSTALLER_PACKAGE_DEPENDS "unzip, qt6-qpa-plugins, xdg-utils, ca-certificates")
string(CONCAT CPACK_DEBIAN_INSTALLER_PACKAGE_RECOMMENDS
       "fonts-wqy-microhei | fonts-noto-cjk, "
       "libproxy1-plugin-gsettings, libproxy1-plugin-kconfig, libproxy1-plugin-webkit, "
       "qt6-wayland")
set(CPACK_DEBIAN_INSTALLER_PACKAGE_CONFLICTS "${corvane_installer_other}")
set(CPACK_DEBIAN_INSTALLER_PACKAGE_REPLACES "${corvane_installer_other}")
set(CPACK_DEBIAN_INSTALLER_PACKAGE_SECTION utils)
string(CONCAT CPACK_DEBIAN_INSTALLER_DESCRIPTION
       "Installer of the Corvane desktop application${corvane_summary_note}\n"
       "Asks the Corvane release service which release to install, downloads it\n"
       "with resume and retry, proves it genuine (size, SHA-256, code signature,\n"
       "policy), places it atomically in the user's applications folder and puts\n"
       "it in the desktop's menu."
       "${corvane_description_note}")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "${corvane_tools_package}")
# corvane-release packs and unpacks archives with bsdtar and lists them with zipinfo, as
# corvane-check-release does. `corvane-release serve` runs nginx.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libarchive-tools, unzip")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "nginx")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONFLICTS "${corvane_tools_other}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_REPLACES "${corvane_tools_other}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
       "Publisher's tools for Corvane releases${corvane_summary_note}\n"
       "corvane-codesign makes a signing PKI and signs application bundles;\n"
       "corvane-release packs a signed application into a release tree that a\n"
       "static web server can serve."
       "${corvane_description_note}")

include(CPack)
