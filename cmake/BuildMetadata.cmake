# Build metadata fixed when the program is built: the version resource text,
# the build time (RFC 1123 with numeric zone) and the commit id.
set(PLUGIN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${PLUGIN_GENERATED_DIR})

set(PLUGIN_FILE_NAME "scripting-plugin${CMAKE_EXECUTABLE_SUFFIX}")
set(PLUGIN_DESCRIPTION "Runs script tasks for the endpoint-management agent")
set(PLUGIN_COPYRIGHT "Copyright (C) 2026 Mirovane. All rights reserved.")
set(PLUGIN_PRODUCT_NAME "Mirovane Scripting Plugin")
set(PLUGIN_PRODUCT_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")

string(TIMESTAMP PLUGIN_BUILD_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(PLUGIN_BUILD_SHA "0000000000000000000000000000000000000000")
if(EXISTS ${CMAKE_SOURCE_DIR}/.git)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --verify -q HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE sha OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND sha MATCHES "^[0-9a-f]+$")
      string(LENGTH "${sha}" len)
      if(len EQUAL 40)
        set(PLUGIN_BUILD_SHA ${sha})
      endif()
    endif()
  endif()
  # A new commit re-runs configure, so the id stays that of the checkout.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/.git/HEAD)
  if(EXISTS ${CMAKE_SOURCE_DIR}/.git/logs/HEAD)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/.git/logs/HEAD)
  endif()
endif()

set(v_major ${PROJECT_VERSION_MAJOR})
set(v_minor ${PROJECT_VERSION_MINOR})
set(v_patch ${PROJECT_VERSION_PATCH})
set(v_build ${PROJECT_VERSION_TWEAK})
set(PLUGIN_VERSION_RESOURCE "{\"FixedFileInfo\":{\"FileVersion\":{\"Major\":${v_major},\"Minor\":${v_minor},\"Patch\":${v_patch},\"Build\":${v_build}},\"ProductVersion\":{\"Major\":${v_major},\"Minor\":${v_minor},\"Patch\":${v_patch},\"Build\":${v_build}},\"FileType\":\"01\"},\"StringFileInfo\":{\"FileDescription\":\"${PLUGIN_DESCRIPTION}\",\"LegalCopyright\":\"${PLUGIN_COPYRIGHT}\",\"OriginalFilename\":\"${PLUGIN_FILE_NAME}\",\"ProductVersion\":\"${PLUGIN_PRODUCT_VERSION_TEXT}\",\"ProductName\":\"${PLUGIN_PRODUCT_NAME}\"},\"VarFileInfo\":{\"Translation\":{\"LangID\":\"0409\"}}}")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_metadata.h.in ${PLUGIN_GENERATED_DIR}/build_metadata.h @ONLY)

if(WIN32)
  enable_language(RC)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${PLUGIN_GENERATED_DIR}/version.rc @ONLY)
  set(PLUGIN_WINDOWS_RESOURCE ${PLUGIN_GENERATED_DIR}/version.rc)
endif()
