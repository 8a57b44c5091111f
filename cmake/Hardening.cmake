# The hardening Debian builds its own programs with, for the release builds: fortified C library
# calls, stack protection, a read-only relocation table bound at start, and position-independent
# executables. The dev, sanitizer and benchmark builds leave it off: the sanitizers bring their own
# instrumentation, and fortification needs the optimiser.
option(CORVANE_HARDENING "Build with hardening flags (the release presets set it)" OFF)
if(CORVANE_HARDENING)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
