# Third-party pieces: GoogleTest built from Debian's source package (so it matches the
# target's ABI on every preset), nlohmann/json through an include folder that holds
# only that library (so a cross build never sees the build machine's /usr/include), and
# CLI11 (header-only) the same way.
set(VELMOR_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${VELMOR_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# An interface target whose include folder holds one header-only library of the build
# machine (a link to /usr/include/<folder>) and nothing else.
function(velmor_header_only_library target folder)
  set(include_dir ${CMAKE_BINARY_DIR}/third_party/${target})
  if(NOT EXISTS ${include_dir}/${folder})
    file(MAKE_DIRECTORY ${include_dir})
    file(CREATE_LINK /usr/include/${folder} ${include_dir}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${include_dir})
endfunction()
velmor_header_only_library(velmor_json nlohmann)
velmor_header_only_library(velmor_cli11 CLI)

# Where the platform declarations live; the library sees these and include/ only.
add_library(velmor_platform_headers INTERFACE)
target_include_directories(velmor_platform_headers INTERFACE ${CMAKE_SOURCE_DIR}/platform/include)
