# Helpers for registering tests.
#
# Labels: every test carries the name of the folder of tests/ that registers it
# (tests/CMakeLists.txt gives it), and the helpers below add what else selects
# it: win for a test of the Windows build, wine as well when it runs Windows
# programs under Wine, unit for the cases of a GoogleTest program. The ARM
# trees' tests carry arm64 or armhf (tests/arm). Scripts and documents select
# tests by label only (ctest -L, -LE), so a test added with these helpers, or
# with add_test in its folder, needs no label of its own.

# The Windows, ARM and vm tests run programs of other build trees.
# wingload_built_tree(VAR PRESET WHAT PROGRAM...): VAR names such a tree. If the
# tree lacks one of the PROGRAMs (paths in it), VAR is emptied in the caller, so
# WHAT, the tests that need it, are left out, with a line that says which preset
# builds it; configuring this tree again afterwards adds them.
# (Normal variables shadow the cache entries here, in tests/ and below.)
function(wingload_built_tree var preset what)
  if(NOT ${var} OR WIN32)
    return()
  endif()
  foreach(program IN LISTS ARGN)
    if(NOT EXISTS ${${var}}/${program})
      message(WARNING "${${var}} holds no ${program}: the ${what} are left out. Build it with "
                      "`cmake --workflow --preset ${preset}`, then configure this tree again.")
      set(${var} "" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
wingload_built_tree(WINGLOAD_WIN_BUILD_DIR win "Windows tests (label win)" wingload/wingload.exe)
wingload_built_tree(WINGLOAD_VM_BUILD_DIR vm "tests in a QEMU guest (label vm)" wingload/wingload)

# The Windows build's tests run under Wine from the native tree, which also
# holds the simulator. A fixture boots one template prefix; each test makes
# a light clone of it (tests/wine/clone) so registry keys and COM links stay its own.
# scripts/bench and scripts/faults read the template's place from the cache.
set(WINGLOAD_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine/template CACHE PATH
    "the Wine prefix that the Windows tests clone")
# The tests' Wine environment is that of tests/wine/wine.env, whatever the caller's.
set(wine_env_file ${CMAKE_SOURCE_DIR}/tests/wine/wine.env)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${wine_env_file})
file(STRINGS ${wine_env_file} WINGLOAD_WINE_ENV REGEX "^[A-Za-z_][A-Za-z0-9_]*=")
list(APPEND WINGLOAD_WINE_ENV "WINGLOAD_WINE_TEMPLATE=${WINGLOAD_WINE_TEMPLATE}")

if(WINGLOAD_WIN_BUILD_DIR AND NOT WIN32)
  add_test(NAME wine.template
           COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/make-template ${WINGLOAD_WINE_TEMPLATE})
  # Every Wine test waits for it: it is started first (COST), also in a fresh tree.
  set_tests_properties(wine.template PROPERTIES FIXTURES_SETUP wine TIMEOUT 120 COST 1000
                       ENVIRONMENT "${WINGLOAD_WINE_ENV}" LABELS "win;wine")
endif()

# wingload_win_test(NAME COMMAND...): a test of the Windows build's files that
# runs no Windows program (label win).
function(wingload_win_test name)
  if(NOT WINGLOAD_WIN_BUILD_DIR OR WIN32)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS win)
endfunction()

# wingload_wine_test(NAME COMMAND...): a test that runs Windows programs under
# Wine, in a clone of the template (labels win and wine).
function(wingload_wine_test name)
  if(NOT WINGLOAD_WIN_BUILD_DIR OR WIN32)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS "win;wine"
                       ENVIRONMENT "${WINGLOAD_WINE_ENV}" TIMEOUT 300)
endfunction()

# wingload_wine_gtest(NAME EXE): a GoogleTest program of the Windows build, run
# whole under Wine (labels win, wine and unit).
function(wingload_wine_gtest name exe)
  wingload_wine_test(${name} ${CMAKE_SOURCE_DIR}/tests/wine/run ${WINGLOAD_WIN_BUILD_DIR}/${exe})
  if(TEST ${name})
    set_property(TEST ${name} APPEND PROPERTY LABELS unit)
  endif()
endfunction()

# wingload_gtests(TARGET PREFIX): each case of the native GoogleTest program
# TARGET as the test PREFIX.Suite.Case (label unit).
function(wingload_gtests target prefix)
  gtest_discover_tests(${target} TEST_PREFIX ${prefix}. PROPERTIES LABELS unit)
endfunction()

# wingload_list_cases(VAR COMMAND...): the case names a Python driver prints with
# --list, one a line, into VAR. A driver that fails or lists nothing stops the
# configure, so a broken driver cannot make its tests vanish.
function(wingload_list_cases var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE names OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR names STREQUAL "")
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} listed no cases (status ${status})")
  endif()
  string(REPLACE "\n" ";" names "${names}")
  set(${var} ${names} PARENT_SCOPE)
endfunction()

# wingload_waiting_tests(PREFIX COMMAND...): COMMAND, a driver's listing, names
# its cases that wait out one of wingload's own time limits, "NAME SECONDS" a
# line. Each such case registered here as the test PREFIXNAME gets the label
# waits, which the test command runs only in the native and Windows builds,
# whose platform code the wait exercises (the ARM and sanitizer builds leave it
# out: the logic of those waits is in the fake-clock tables they run), and its
# seconds as its COST, so that ctest starts it first even without the timings
# of an earlier run.
function(wingload_waiting_tests prefix)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE lines OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (status ${status})")
  endif()
  string(REPLACE "\n" ";" lines "${lines}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^ ]+) ([0-9]+)$")
      message(FATAL_ERROR "a waiting case is listed as \"NAME SECONDS\", not \"${line}\"")
    endif()
    if(TEST ${prefix}${CMAKE_MATCH_1})
      set_property(TEST ${prefix}${CMAKE_MATCH_1} APPEND PROPERTY LABELS waits)
      set_property(TEST ${prefix}${CMAKE_MATCH_1} PROPERTY COST ${CMAKE_MATCH_2})
    endif()
  endforeach()
endfunction()
