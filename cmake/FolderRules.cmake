# The rule of the folder settings: a folder is absolute, or relative to a base the installer
# resolves for its user when it starts ("~/" the home; for the desktop entry folder also
# "$XDG_DATA_HOME/"). Anything else would depend on the folder the installer is started from.
#
#   corvane_folder_problem(VALUE ALLOW_DATA_HOME OUT)  sets OUT to the reason VALUE is refused,
#                                                      or to "" when it is accepted
function(corvane_folder_problem value allow_data_home out)
  set(problem "")
  if(value STREQUAL "")
    set(problem "empty")
  elseif(value MATCHES "^/")
  elseif(value MATCHES "^~/.")
  elseif(allow_data_home AND value MATCHES "^\\$XDG_DATA_HOME/.")
  elseif(allow_data_home)
    set(problem "neither absolute nor under ~/ or $XDG_DATA_HOME/")
  else()
    set(problem "neither absolute nor under ~/")
  endif()
  if(NOT problem AND value MATCHES "(^|/)\\.\\.(/|$)")
    set(problem "it climbs with ..")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()
