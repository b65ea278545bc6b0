# Libraries from Debian's packages. The MinGW-w64 build reuses the
# header-only ones through a folder of links, because the cross compiler does
# not search /usr/include.
find_package(Threads REQUIRED)
add_library(plugin_deps INTERFACE)
target_link_libraries(plugin_deps INTERFACE Threads::Threads)

if(CMAKE_CROSSCOMPILING AND WIN32)
  set(header_dir ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${header_dir})
  foreach(h tl nlohmann CLI)
    if(NOT EXISTS ${header_dir}/${h})
      file(CREATE_LINK /usr/include/${h} ${header_dir}/${h} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(plugin_deps SYSTEM INTERFACE ${header_dir})
  # Windows has no zlib1.dll of its own (Wine does, which hides its absence).
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  target_link_libraries(plugin_deps INTERFACE ZLIB::ZLIB bcrypt dbghelp)
  target_link_options(plugin_deps INTERFACE -static -static-libgcc -static-libstdc++)
else()
  find_package(tl-expected REQUIRED)
  find_package(nlohmann_json REQUIRED)
  find_package(CLI11 REQUIRED)
  if(NOT PLUGIN_SANITIZE AND NOT PLUGIN_FUZZ)
    # The plugin starts once per task: loading and relocating libcrypto at
    # every start costs more than the few functions we use from it.
    set(OPENSSL_USE_STATIC_LIBS TRUE)
    set(ZLIB_USE_STATIC_LIBS ON)
  endif()
  find_package(ZLIB REQUIRED)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(plugin_deps INTERFACE tl::expected nlohmann_json::nlohmann_json
                                              CLI11::CLI11 ZLIB::ZLIB OpenSSL::Crypto ${CMAKE_DL_LIBS})
  # Function names in captured call stacks come from the dynamic symbol table.
  target_link_options(plugin_deps INTERFACE -rdynamic)
endif()
