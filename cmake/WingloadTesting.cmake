# Helpers for registering tests.

# The Windows build's tests run under Wine from the native tree, which also
# holds the simulator. A fixture boots one template prefix; each test makes
# a light clone of it (tests/wine/clone) so registry keys and COM links stay its own.
set(WINGLOAD_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine/template)
set(WINGLOAD_WINE_ENV
    "WINGLOAD_WINE_TEMPLATE=${WINGLOAD_WINE_TEMPLATE}"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=")

if(WINGLOAD_WIN_BUILD_DIR AND NOT WIN32)
  add_test(NAME wine.template
           COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/make-template ${WINGLOAD_WINE_TEMPLATE})
  set_tests_properties(wine.template PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)
endif()

# wingload_wine_test(NAME COMMAND...): a test that needs the Wine template.
function(wingload_wine_test name)
  if(NOT WINGLOAD_WIN_BUILD_DIR OR WIN32)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
                       ENVIRONMENT "${WINGLOAD_WINE_ENV}" TIMEOUT 300)
endfunction()

# wingload_wine_gtest(NAME EXE): a GoogleTest program of the Windows build, run under Wine.
function(wingload_wine_gtest name exe)
  wingload_wine_test(${name} ${CMAKE_SOURCE_DIR}/tests/wine/run ${WINGLOAD_WIN_BUILD_DIR}/${exe})
endfunction()
