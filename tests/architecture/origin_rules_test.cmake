# The origin settings' rule, over a table of accepted and refused values. Run with cmake -P.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/OriginRules.cmake)

set(accepted
  "https://corvane.app"
  "https://preview.corvane.app"
  "https://localhost:47801"
  "https://127.0.0.1:47801"
  "https://[::1]:47801"
  "https://my-host.example")
set(refused
  "http://corvane.app"
  "https://corvane.app/"
  "https://corvane.app/path"
  "https://corvane.app?query=1"
  "https://corvane.app#fragment"
  "https://user@corvane.app"
  "https://user:secret@corvane.app"
  "https://corvane.app:"
  "https://corvane.app:0"
  "https://corvane.app:65536"
  "https://-corvane.app"
  "https://corvane..app"
  "https://"
  "corvane.app"
  "HTTPS://corvane.app")

set(wrong "")
foreach(value IN LISTS accepted)
  corvane_origin_problem("${value}" problem)
  if(problem)
    string(APPEND wrong "\n  refused but valid: ${value} (${problem})")
  endif()
endforeach()
foreach(value IN LISTS refused)
  corvane_origin_problem("${value}" problem)
  if(NOT problem)
    string(APPEND wrong "\n  accepted but invalid: ${value}")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "origin rule:${wrong}")
endif()
