# What an origin setting may be: "https://" and a host (a DNS name, an IPv4 address or a
# bracketed IPv6 address), with an optional port; no user information, path, query, fragment or
# trailing slash. Sets OUT to a description of the problem, or to nothing when VALUE is such an
# origin.
function(corvane_origin_problem value out)
  set(host "([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")
  set(ipv6 "\\[[0-9A-Fa-f:.]+\\]")
  set(port "(:[0-9]+)?")
  if("${value}" MATCHES "^https://(${host}|${ipv6})${port}$")
    if("${value}" MATCHES ":([0-9]+)$")
      set(number "${CMAKE_MATCH_1}")
      if(number LESS 1 OR number GREATER 65535)
        set(${out} "the port is outside 1 to 65535" PARENT_SCOPE)
        return()
      endif()
    endif()
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "it must be https:// and a host with an optional port, and nothing else"
        PARENT_SCOPE)
  endif()
endfunction()
