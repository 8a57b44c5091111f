# The folder settings' rule, over a table of accepted and refused values. Run with cmake -P.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/FolderRules.cmake)

# VALUE|ALLOW_DATA_HOME
set(accepted
  "/Applications|FALSE"
  "/home/a user/Applications|FALSE"
  "~/Applications|FALSE"
  "~/Apps/Installed|FALSE"
  "$XDG_DATA_HOME/applications|TRUE"
  "~/.local/share/applications|TRUE"
  "/srv/menu|TRUE")
set(refused
  "|FALSE"
  "Applications|FALSE"
  "./Applications|FALSE"
  "~|FALSE"
  "~/|FALSE"
  "~user/Applications|FALSE"
  "$HOME/Applications|FALSE"
  "$XDG_DATA_HOME/applications|FALSE"
  "$XDG_DATA_HOME|TRUE"
  "share/applications|TRUE"
  "~/../Applications|FALSE"
  "/srv/../etc|TRUE")

function(check_rows rows expect_accepted)
  foreach(row IN LISTS rows)
    string(FIND "${row}" "|" bar REVERSE)
    string(SUBSTRING "${row}" 0 ${bar} value)
    math(EXPR flag_start "${bar} + 1")
    string(SUBSTRING "${row}" ${flag_start} -1 allow)
    corvane_folder_problem("${value}" ${allow} problem)
    if(expect_accepted AND problem)
      string(APPEND wrong "\n  refused but valid: '${value}' (${problem})")
    elseif(NOT expect_accepted AND NOT problem)
      string(APPEND wrong "\n  accepted but invalid: '${value}' (data home ${allow})")
    endif()
  endforeach()
  set(wrong "${wrong}" PARENT_SCOPE)
endfunction()

set(wrong "")
check_rows("${accepted}" TRUE)
check_rows("${refused}" FALSE)
if(wrong)
  message(FATAL_ERROR "folder rule:${wrong}")
endif()
