# Third-party pieces: GoogleTest built from Debian's source package (so it matches the
# target's ABI on every preset), nlohmann/json through an include folder that holds
# only that library (so a cross build never sees the build machine's /usr/include).
set(VELMOR_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${VELMOR_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(VELMOR_JSON_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
if(NOT EXISTS ${VELMOR_JSON_INCLUDE}/nlohmann)
  file(MAKE_DIRECTORY ${VELMOR_JSON_INCLUDE})
  file(CREATE_LINK /usr/include/nlohmann ${VELMOR_JSON_INCLUDE}/nlohmann SYMBOLIC)
endif()
add_library(velmor_json INTERFACE)
target_include_directories(velmor_json SYSTEM INTERFACE ${VELMOR_JSON_INCLUDE})

# Where the platform declarations live; the library sees these and include/ only.
add_library(velmor_platform_headers INTERFACE)
target_include_directories(velmor_platform_headers INTERFACE ${CMAKE_SOURCE_DIR}/platform/include)
