# wingload-build.json in the build tree: what the Python tests need to know of
# this tree (tests/support/build.py reads it): the USB ids it was configured
# with, its programs, and the trees of the other builds.
set(wingload_build_programs "")
foreach(target wingload wingload-station voltwing-sim voltwing-pack)
  if(TARGET ${target})
    string(APPEND wingload_build_programs
           "${wingload_build_programs_sep}\n    \"${target}\": \"$<TARGET_FILE:${target}>\"")
    set(wingload_build_programs_sep ",")
  endif()
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/wingload-build.json CONTENT "{
  \"source\": \"${CMAKE_SOURCE_DIR}\",
  \"tree\": \"${CMAKE_BINARY_DIR}\",
  \"ids\": {
    \"vendor\": \"${WINGLOAD_VENDOR_ID_TEXT}\",
    \"bootloader\": \"${WINGLOAD_BOOTLOADER_PID_TEXT}\",
    \"main\": \"${WINGLOAD_MAIN_PID_TEXT}\",
    \"alt_main\": \"${WINGLOAD_ALT_MAIN_PID_TEXT}\"
  },
  \"programs\": {${wingload_build_programs}
  },
  \"win_build\": \"${WINGLOAD_WIN_BUILD_DIR}\",
  \"vm_build\": \"${WINGLOAD_VM_BUILD_DIR}\"
}
")
