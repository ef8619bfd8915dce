# Boost's HTTP library (Beast) and its networking (Asio), both header-only,
# from Debian's libboost1.81-dev: every build, native and cross, compiles them
# into its programs. A cross compiler must not see the build machine's other
# headers in /usr/include, so the build tree holds a folder with one link to
# Boost's folder alone, and that folder is the include path.
set(WINGLOAD_BOOST_INCLUDE_DIR /usr/include CACHE PATH
    "the folder that holds Boost's headers in boost/ (Debian's libboost1.81-dev)")
set(wingload_boost_version_file ${WINGLOAD_BOOST_INCLUDE_DIR}/boost/version.hpp)
if(NOT EXISTS ${wingload_boost_version_file})
  message(FATAL_ERROR "no ${wingload_boost_version_file}: install Debian's libboost1.81-dev "
                      "(scripts/bootstrap), or set WINGLOAD_BOOST_INCLUDE_DIR")
endif()
file(STRINGS ${wingload_boost_version_file} wingload_boost_version
     REGEX "^#define BOOST_VERSION [0-9]+$")
string(REGEX REPLACE "^#define BOOST_VERSION " "" wingload_boost_version "${wingload_boost_version}")
if(wingload_boost_version LESS 108100)
  message(FATAL_ERROR "Boost ${wingload_boost_version} in ${WINGLOAD_BOOST_INCLUDE_DIR}: "
                      "the status page needs 1.81 or later (Debian's libboost1.81-dev)")
endif()
set(wingload_boost_root ${PROJECT_BINARY_DIR}/include-roots/boost)
set(wingload_boost_link ${wingload_boost_root}/boost)
if(IS_SYMLINK ${wingload_boost_link})
  file(READ_SYMLINK ${wingload_boost_link} wingload_boost_target)
  if(NOT wingload_boost_target STREQUAL "${WINGLOAD_BOOST_INCLUDE_DIR}/boost")
    file(REMOVE ${wingload_boost_link})
  endif()
endif()
if(NOT IS_SYMLINK ${wingload_boost_link})
  file(MAKE_DIRECTORY ${wingload_boost_root})
  file(CREATE_LINK ${WINGLOAD_BOOST_INCLUDE_DIR}/boost ${wingload_boost_link} SYMBOLIC)
endif()

add_library(wingload_boost INTERFACE)
target_include_directories(wingload_boost SYSTEM INTERFACE ${wingload_boost_root})
find_package(Threads REQUIRED)
target_link_libraries(wingload_boost INTERFACE Threads::Threads)
# Asio without the interfaces its authors have retired.
target_compile_definitions(wingload_boost INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(WIN32)
  # Windows 7 and later; Winsock and its extensions (AcceptEx).
  target_compile_definitions(wingload_boost INTERFACE _WIN32_WINNT=0x0601)
  target_link_libraries(wingload_boost INTERFACE ws2_32 mswsock)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  # GCC notes that the armhf calling convention for some of Asio's templates
  # changed in GCC 7.1; every part of the program is built by one compiler.
  target_compile_options(wingload_boost INTERFACE -Wno-psabi)
endif()
