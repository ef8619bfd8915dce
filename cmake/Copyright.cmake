# The copyright line and the licence's text, both from LICENSE: the Debian
# copyright file and wingload.exe's version resource carry them.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE wingload_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
if(NOT wingload_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE holds no line \"Copyright (c) ...\" before the licence's text")
endif()
# "2026 wingload developers"
set(WINGLOAD_COPYRIGHT ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" WINGLOAD_LICENSE_BODY)
