# Build settings: fixed when the installer is built, never read at run time. They become one
# generated header of constants (corvane/build_config.h) and, through buildSettings(), one Settings
# value handed to the engine.
set(CORVANE_PRODUCTION_ORIGIN "https://localhost:47801" CACHE STRING "Production web origin (https, no path, no trailing slash)")
set(CORVANE_PREVIEW_ORIGIN "https://127.0.0.1:47801" CACHE STRING "Preview web origin (https, no path, no trailing slash)")
set(CORVANE_STORAGE_BASE_URL "https://localhost:47801" CACHE STRING "Release storage base URL (https origin, no trailing slash)")
set(CORVANE_TEAM_IDENTIFIER "CORVANEDEV" CACHE STRING "Publisher team identifier (10 characters)")
set(CORVANE_ANCHOR_FILE "" CACHE FILEPATH "PEM of the code-signing trust anchor; empty builds a development PKI")
option(CORVANE_REQUIRE_ANCHOR "Refuse to build without CORVANE_ANCHOR_FILE (production builds)" OFF)
set(CORVANE_EXTRA_TRUST_FILE "" CACHE STRING "Extra TLS trust file (PEM); empty means the system store")
# A PEM file of this machine that the installer's package ships as its extra TLS trust file
# (./dev package --extra-trust): it is installed beside the bundle, and that path is compiled in.
set(CORVANE_SHIPPED_TRUST_FILE "" CACHE FILEPATH
    "PEM shipped in the installer's package as its extra TLS trust file; empty: none shipped")
if(CORVANE_SHIPPED_TRUST_FILE)
  if(NOT EXISTS "${CORVANE_SHIPPED_TRUST_FILE}")
    message(FATAL_ERROR "CORVANE_SHIPPED_TRUST_FILE: ${CORVANE_SHIPPED_TRUST_FILE} does not exist")
  endif()
  if(NOT IS_ABSOLUTE "${CORVANE_INSTALL_BUNDLE_DIR}")
    message(FATAL_ERROR "CORVANE_SHIPPED_TRUST_FILE needs an absolute CORVANE_INSTALL_BUNDLE_DIR "
                        "(the package presets set /opt/corvane-installer)")
  endif()
  set(CORVANE_EXTRA_TRUST_FILE "${CORVANE_INSTALL_BUNDLE_DIR}/extra-trust.pem" CACHE STRING
      "Extra TLS trust file (PEM); empty means the system store" FORCE)
endif()
set(CORVANE_APPLICATIONS_FOLDER "~/Applications" CACHE STRING
    "Folder the application is installed into: absolute, or ~/ for the effective user's home")
set(CORVANE_DESKTOP_ENTRY_FOLDER "$XDG_DATA_HOME/applications" CACHE STRING
    "Folder of the installed app's desktop entry: absolute, ~/, or $XDG_DATA_HOME/")
set(CORVANE_MINIMUM_KERNEL "5.3.0" CACHE STRING "Minimum kernel release (major.minor.patch)")
set(CORVANE_ZIPINFO_PATH "/usr/bin/zipinfo" CACHE STRING "Archive listing tool")
set(CORVANE_TAR_PATH "/usr/bin/bsdtar" CACHE STRING "The release tool's archiver: corvane-release package writes the ZIP with it (the installer reads archives itself)")
set(CORVANE_FIND_PATH "/usr/bin/find" CACHE STRING "find, for the permission repair")
set(CORVANE_CHMOD_PATH "/bin/chmod" CACHE STRING "chmod, for the permission repair")
set(CORVANE_POLICY_CHECKER_PATH "" CACHE STRING "Policy checker; empty means Contents/Helpers of the running bundle")
set(CORVANE_PROXY_LOOKUP_PATH "" CACHE STRING "The desktop's proxy lookup; empty means Contents/Helpers of the running bundle")
set(CORVANE_RELEASE_STATEMENT "required" CACHE STRING
    "required: every manifest needs the publisher's signed release statement beside it; off: the manifest alone decides")
set_property(CACHE CORVANE_RELEASE_STATEMENT PROPERTY STRINGS required off)
set(CORVANE_DOWNLOAD_CONNECTIONS "4" CACHE STRING "Connections a large archive's download may use at once (1-8; 1: one connection)")

if(CORVANE_REQUIRE_ANCHOR AND NOT CORVANE_ANCHOR_FILE)
  message(FATAL_ERROR "This build needs the publisher's code-signing anchor: set CORVANE_ANCHOR_FILE "
                      "to its PEM file (a development root would refuse every genuine release)")
endif()
string(LENGTH "${CORVANE_TEAM_IDENTIFIER}" corvane_team_length)
if(NOT corvane_team_length EQUAL 10)
  message(FATAL_ERROR "CORVANE_TEAM_IDENTIFIER must have 10 characters: '${CORVANE_TEAM_IDENTIFIER}'")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/OriginRules.cmake)
foreach(origin CORVANE_PRODUCTION_ORIGIN CORVANE_PREVIEW_ORIGIN CORVANE_STORAGE_BASE_URL)
  corvane_origin_problem("${${origin}}" corvane_problem)
  if(corvane_problem)
    message(FATAL_ERROR "${origin} is not an https origin (${corvane_problem}): '${${origin}}'")
  endif()
endforeach()
# An install counts as a preview install when the installer's origin is the preview origin, so
# the two must differ or every install would be one.
if(CORVANE_PRODUCTION_ORIGIN STREQUAL CORVANE_PREVIEW_ORIGIN)
  message(FATAL_ERROR "CORVANE_PRODUCTION_ORIGIN and CORVANE_PREVIEW_ORIGIN must differ: "
                      "'${CORVANE_PRODUCTION_ORIGIN}'")
endif()
if(CORVANE_RELEASE_STATEMENT STREQUAL "required")
  set(CORVANE_RELEASE_STATEMENT_REQUIRED true)
elseif(CORVANE_RELEASE_STATEMENT STREQUAL "off")
  set(CORVANE_RELEASE_STATEMENT_REQUIRED false)
else()
  message(FATAL_ERROR "CORVANE_RELEASE_STATEMENT must be required or off: '${CORVANE_RELEASE_STATEMENT}'")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/FolderRules.cmake)
corvane_folder_problem("${CORVANE_APPLICATIONS_FOLDER}" FALSE corvane_problem)
if(corvane_problem)
  message(FATAL_ERROR "CORVANE_APPLICATIONS_FOLDER must be absolute or start with ~/ "
                      "(${corvane_problem}): '${CORVANE_APPLICATIONS_FOLDER}'")
endif()
corvane_folder_problem("${CORVANE_DESKTOP_ENTRY_FOLDER}" TRUE corvane_problem)
if(corvane_problem)
  message(FATAL_ERROR "CORVANE_DESKTOP_ENTRY_FOLDER must be absolute or start with ~/ or "
                      "$XDG_DATA_HOME/ (${corvane_problem}): '${CORVANE_DESKTOP_ENTRY_FOLDER}'")
endif()
if(NOT CORVANE_MINIMUM_KERNEL MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "CORVANE_MINIMUM_KERNEL must be major.minor.patch")
endif()
set(CORVANE_MINIMUM_KERNEL_MAJOR ${CMAKE_MATCH_1})
set(CORVANE_MINIMUM_KERNEL_MINOR ${CMAKE_MATCH_2})
set(CORVANE_MINIMUM_KERNEL_PATCH ${CMAKE_MATCH_3})

if(NOT CORVANE_DOWNLOAD_CONNECTIONS MATCHES "^[1-8]$")
  message(FATAL_ERROR "CORVANE_DOWNLOAD_CONNECTIONS must be a whole number from 1 to 8: "
                      "'${CORVANE_DOWNLOAD_CONNECTIONS}'")
endif()

set(CORVANE_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_config.h.in
               ${CORVANE_GENERATED_DIR}/corvane/build_config.h @ONLY)
