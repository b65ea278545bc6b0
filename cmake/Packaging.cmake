# Packages of the plugin, made with `cpack --config <build folder>/CPackConfig.cmake`:
# a zip holding scripting-plugin.exe for the Windows build, a .deb (when
# dpkg-deb is there) and a .tar.gz holding bin/scripting-plugin for the Linux
# build. Only the plugin itself is packaged; the tools and tests stay behind.
if(WIN32)
  # The agent starts the executable from the folder it is unpacked into.
  install(TARGETS scripting-plugin RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/windows.md DESTINATION . OPTIONAL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-${CMAKE_SYSTEM_PROCESSOR})
else()
  install(TARGETS scripting-plugin RUNTIME DESTINATION bin)
  set(CPACK_GENERATOR TGZ)
  find_program(PLUGIN_DPKG_DEB dpkg-deb)
  if(PLUGIN_DPKG_DEB)
    list(PREPEND CPACK_GENERATOR DEB)
  endif()
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_PACKAGE_NAME scripting-plugin)
set(CPACK_PACKAGE_VENDOR Mirovane)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PLUGIN_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# The archive holds the files themselves, not a folder named after the package.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)

# The .deb installs below /opt, where an agent's plugins live apart from the
# system's programs; the archives keep paths relative. Its library
# dependencies are read from the binary.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
     "  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/mirovane/scripting-plugin)\n"
     "endif()\n")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Mirovane <support@mirovane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
find_program(PLUGIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PLUGIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
