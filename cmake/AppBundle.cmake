# Application bundles in the build tree: a folder NAME.app with Contents/Info.plist and the
# executable in Contents/MacOS, as the installer expects to find them.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/AppBundle.cmake)
#
#   corvane_add_app_bundle(<target>
#     BUNDLE <path of the .app folder>
#     IDENTIFIER <CFBundleIdentifier>
#     VERSION <CFBundleShortVersionString>
#     [BUILD_VERSION <CFBundleVersion>]        # default: VERSION
#     EXECUTABLE <CFBundleExecutable>
#     [ICON <PNG file>]                        # Contents/Resources/<EXECUTABLE>.png, named by
#                                              # CFBundleIconFile
#     SOURCES <file>... [LIBRARIES <lib>...] [DEFINITIONS <name=value>...])
#
#   corvane_add_sample_app(<target>            # the sample desktop application (Qt 6 Widgets)
#     BUNDLE <path of the .app folder>
#     [IDENTIFIER <id>]                        # default: app.corvane.desktop
#     [VERSION <version>] [BUILD_VERSION <v>]  # default: 1.0.0
#     [EXECUTABLE <name>]                      # default: Corvane
#     [BEHAVIOUR window|exit|record])          # default: window
# The sample app carries the desktop app's icon (resources/desktop/icons).
#
# BEHAVIOUR exit ends at once with status 0; record writes its arguments, one per line, to the
# file <BUNDLE>.arguments next to the bundle and then behaves like window.
# Both set the target property CORVANE_BUNDLE to the bundle's path.
include_guard(GLOBAL)

function(corvane_add_app_bundle target)
  cmake_parse_arguments(ARG "" "BUNDLE;IDENTIFIER;VERSION;BUILD_VERSION;EXECUTABLE;ICON"
                        "SOURCES;LIBRARIES;DEFINITIONS" ${ARGN})
  foreach(required BUNDLE IDENTIFIER VERSION EXECUTABLE SOURCES)
    if(NOT ARG_${required})
      message(FATAL_ERROR "corvane_add_app_bundle(${target}): ${required} is required")
    endif()
  endforeach()
  if(NOT ARG_BUILD_VERSION)
    set(ARG_BUILD_VERSION ${ARG_VERSION})
  endif()
  foreach(value IN ITEMS ${ARG_IDENTIFIER} ${ARG_VERSION} ${ARG_BUILD_VERSION} ${ARG_EXECUTABLE})
    if(NOT value MATCHES "^[A-Za-z0-9._+-]+$")
      message(FATAL_ERROR "corvane_add_app_bundle(${target}): '${value}' is not a plain name")
    endif()
  endforeach()

  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_EXECUTABLE}
    RUNTIME_OUTPUT_DIRECTORY ${ARG_BUNDLE}/Contents/MacOS
    CORVANE_BUNDLE ${ARG_BUNDLE})

  set(icon_key "")
  if(ARG_ICON)
    string(CONCAT icon_key "\t<key>CFBundleIconFile</key>\n"
                           "\t<string>${ARG_EXECUTABLE}.png</string>\n")
  endif()
  set(plist ${CMAKE_CURRENT_BINARY_DIR}/${target}.Info.plist)
  file(CONFIGURE OUTPUT ${plist} @ONLY CONTENT [=[<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleDevelopmentRegion</key>
	<string>en</string>
	<key>CFBundleExecutable</key>
	<string>@ARG_EXECUTABLE@</string>
@icon_key@	<key>CFBundleIdentifier</key>
	<string>@ARG_IDENTIFIER@</string>
	<key>CFBundleInfoDictionaryVersion</key>
	<string>6.0</string>
	<key>CFBundleName</key>
	<string>@ARG_EXECUTABLE@</string>
	<key>CFBundlePackageType</key>
	<string>APPL</string>
	<key>CFBundleShortVersionString</key>
	<string>@ARG_VERSION@</string>
	<key>CFBundleVersion</key>
	<string>@ARG_BUILD_VERSION@</string>
</dict>
</plist>
]=])
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${plist} ${ARG_BUNDLE}/Contents/Info.plist
    VERBATIM)
  if(ARG_ICON)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ARG_ICON}
              ${ARG_BUNDLE}/Contents/Resources/${ARG_EXECUTABLE}.png
      VERBATIM)
  endif()
endfunction()

function(corvane_add_sample_app target)
  cmake_parse_arguments(ARG "" "BUNDLE;IDENTIFIER;VERSION;BUILD_VERSION;EXECUTABLE;BEHAVIOUR" ""
                        ${ARGN})
  if(NOT TARGET Qt6::Widgets)
    message(FATAL_ERROR "corvane_add_sample_app(${target}) needs Qt 6 Widgets (qt6-base-dev)")
  endif()
  if(NOT ARG_IDENTIFIER)
    set(ARG_IDENTIFIER app.corvane.desktop)
  endif()
  if(NOT ARG_VERSION)
    set(ARG_VERSION 1.0.0)
  endif()
  if(NOT ARG_BUILD_VERSION)
    set(ARG_BUILD_VERSION ${ARG_VERSION})
  endif()
  if(NOT ARG_EXECUTABLE)
    set(ARG_EXECUTABLE Corvane)
  endif()
  if(NOT ARG_BEHAVIOUR)
    set(ARG_BEHAVIOUR window)
  endif()
  if(ARG_BEHAVIOUR STREQUAL "window")
    set(behaviour 0)
  elseif(ARG_BEHAVIOUR STREQUAL "exit")
    set(behaviour 1)
  elseif(ARG_BEHAVIOUR STREQUAL "record")
    set(behaviour 2)
  else()
    message(FATAL_ERROR "corvane_add_sample_app(${target}): unknown BEHAVIOUR '${ARG_BEHAVIOUR}'")
  endif()
  corvane_add_app_bundle(${target}
    BUNDLE ${ARG_BUNDLE}
    IDENTIFIER ${ARG_IDENTIFIER}
    VERSION ${ARG_VERSION}
    BUILD_VERSION ${ARG_BUILD_VERSION}
    EXECUTABLE ${ARG_EXECUTABLE}
    ICON ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../resources/desktop/icons/app.corvane.desktop-256.png
    SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/sample-app/sample_app.cpp
    LIBRARIES Qt6::Widgets
    DEFINITIONS CORVANE_SAMPLE_VERSION="${ARG_VERSION}" CORVANE_SAMPLE_BEHAVIOUR=${behaviour})
endfunction()
