# Installation beyond the programs' own rules, and the packages: a .deb from the
# native build and from each ARM cross build (programs, man pages, udev rule, a
# sample flash file, copyright and changelog) and a .zip from the Windows build
# (the static wingload.exe, a short text for Windows users and the licence).

# The project's maintainers, as a role address: the package's Maintainer and
# the copyright file's contact.
set(WINGLOAD_MAINTAINER "wingload developers <maintainers@wingload.org>")
set(CPACK_PACKAGE_NAME wingload)
set(CPACK_PACKAGE_VENDOR "wingload developers")
set(CPACK_PACKAGE_CONTACT "${WINGLOAD_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the Voltwing 2.0")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
# Folders that the install rules create get these modes whatever the umask, so
# the packages (and a tree installed from source) list the same modes everywhere.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The man pages with the project's version and, from SOURCE_DATE_EPOCH when it
# is set (scripts/release sets the commit's time), the date of their footers.
string(TIMESTAMP WINGLOAD_MAN_DATE "%Y-%m-%d" UTC)
foreach(page wingload wingload-station voltwing-sim voltwing-pack)
  configure_file(${CMAKE_SOURCE_DIR}/docs/${page}.1.in ${CMAKE_BINARY_DIR}/packaging/${page}.1 @ONLY)
endforeach()

if(WIN32)
  # The README's title, underlined to its length.
  string(LENGTH "wingload ${PROJECT_VERSION} for Windows" title_length)
  string(REPEAT "=" ${title_length} WINGLOAD_README_RULE)
  # One folder in the .zip with wingload.exe and README.txt side by side. The
  # exe is installed a second time, at the top, in a component of its own, and
  # only that component goes into the archive.
  configure_file(${CMAKE_SOURCE_DIR}/packaging/README-windows.txt.in
                 ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS wingload wingload-station RUNTIME DESTINATION . COMPONENT windows_zip
          EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .
          COMPONENT windows_zip EXCLUDE_FROM_ALL)
  configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt
                 NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt DESTINATION .
          COMPONENT windows_zip EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL windows_zip)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME wingload-${PROJECT_VERSION}-windows-x64)
else()
  # The rule names the ids as sysfs writes them (cmake/UsbIds.cmake): udev compares them as text.
  configure_file(${CMAKE_SOURCE_DIR}/packaging/60-voltwing.rules.in
                 ${CMAKE_BINARY_DIR}/packaging/60-voltwing.rules @ONLY)

  # Below the prefix, so both /usr (the .deb) and /usr/local (a source install)
  # land in a folder that udev reads.
  set(WINGLOAD_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
      "where the udev rule is installed, relative to the prefix or absolute")
  install(FILES ${CMAKE_BINARY_DIR}/packaging/60-voltwing.rules
          DESTINATION ${WINGLOAD_UDEV_RULES_DIR})

  # The station as a service: its systemd unit, which installing does not
  # enable, below the prefix like the udev rule, and its settings, in /etc
  # whatever the prefix: the unit names them there.
  set(WINGLOAD_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
      "where the systemd unit is installed, relative to the prefix or absolute")
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/wingload-station.service
          DESTINATION ${WINGLOAD_SYSTEMD_UNIT_DIR})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/station.conf DESTINATION /etc/wingload)

  # The man pages and the changelog, compressed as Debian keeps them. -n keeps
  # the name and time out of the gzip header, so every build gives the same bytes.
  find_program(WINGLOAD_GZIP gzip)
  set(compressed)
  function(wingload_install_compressed file name destination)
    if(WINGLOAD_GZIP)
      add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${name}.gz
                         COMMAND ${WINGLOAD_GZIP} -9 -n -c ${file}
                                 > ${CMAKE_BINARY_DIR}/packaging/${name}.gz
                         DEPENDS ${file}
                         COMMENT "Compressing ${name}")
      install(FILES ${CMAKE_BINARY_DIR}/packaging/${name}.gz DESTINATION ${destination})
      set(compressed ${compressed} ${CMAKE_BINARY_DIR}/packaging/${name}.gz PARENT_SCOPE)
    else()
      install(FILES ${file} DESTINATION ${destination} RENAME ${name})
    endif()
  endfunction()

  wingload_install_compressed(${CMAKE_BINARY_DIR}/packaging/wingload.1 wingload.1
                              ${CMAKE_INSTALL_MANDIR}/man1)
  wingload_install_compressed(${CMAKE_BINARY_DIR}/packaging/wingload-station.1
                              wingload-station.1 ${CMAKE_INSTALL_MANDIR}/man1)
  # The simulated device and the flash file packer, for trying wingload without a device.
  foreach(tool voltwing-sim voltwing-pack)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
      wingload_install_compressed(${CMAKE_BINARY_DIR}/packaging/${tool}.1 ${tool}.1
                                  ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endforeach()

  # The copyright file in Debian's machine-readable format: the copyright line
  # and the licence's text, both from LICENSE (cmake/Copyright.cmake).
  # The text as a field's continuation lines: each line indented, a blank one as " .".
  set(text "${WINGLOAD_LICENSE_BODY}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(WINGLOAD_LICENSE_TEXT " ${text}")
  configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright
                 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # A native package's changelog is changelog.gz.
  wingload_install_compressed(${CMAKE_SOURCE_DIR}/packaging/changelog changelog
                              ${CMAKE_INSTALL_DOCDIR})
  if(compressed)
    add_custom_target(wingload_compressed_docs ALL DEPENDS ${compressed})
  endif()
  # A statically linked build (the ARM ones) says to lintian that it is so on purpose.
  if(CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME wingload)
  endif()
  # A sample image and its flash file, so an installed wingload can be tried on
  # the installed simulator.
  install(FILES ${CMAKE_SOURCE_DIR}/examples/sample.flash ${CMAKE_SOURCE_DIR}/examples/sample.bin
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A cross build names its target in Debian's terms; a native one takes dpkg's.
  if(CMAKE_CROSSCOMPILING)
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^armv7")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
    else()
      message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
  endif()
  # The summary above is the synopsis line; this is the extended description.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "wingload finds the device's USB serial port, checks that the flash file is\n"
      "newer than the firmware it runs, restarts it into its bootloader and writes\n"
      "the file; wingload-station updates every device plugged in, many at once,\n"
      "with a record of each. The package also holds voltwing-sim, a simulated\n"
      "device on a pseudo-terminal, voltwing-pack, which makes flash files, and a\n"
      "udev rule that gives the logged-in user access to the device's port.")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  configure_file(${CMAKE_SOURCE_DIR}/packaging/postinst
                 ${CMAKE_BINARY_DIR}/packaging/postinst COPYONLY)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/postinst
      ${CMAKE_SOURCE_DIR}/packaging/conffiles)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
