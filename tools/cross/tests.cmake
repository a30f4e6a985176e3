# What a cross build of the tests needs beyond the native one; included by
# tests/CMakeLists.txt when CMAKE_CROSSCOMPILING (the toolchains are beside
# this file, make cross-test runs them).

# Test discovery under the emulator when ctest runs, and the deferred call
# below, came with CMake 3.18 and 3.19.
if(CMAKE_VERSION VERSION_LESS 3.19)
  message(FATAL_ERROR "Cross builds of the tests need CMake 3.19 or newer")
endif()

# GoogleTest compiled for the target from Debian's sources (package googletest).
set(SPOT_PAINT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built for the target")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${SPOT_PAINT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Unoptimised: it is the longest compile of the build and none of its speed
# matters to the tests.
target_compile_options(gtest PRIVATE -O0)
add_library(GTest::gtest ALIAS gtest)
add_library(GTest::gtest_main ALIAS gtest_main)

# Each suite lists its tests when ctest runs, under the emulator, rather than
# right after it links: building then needs no emulator, and the parallel
# links do not wait on Wine's first start.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# MinGW's math.h, like MSVC's, defines M_PI only when asked to.
if(WIN32)
  add_compile_definitions(_USE_MATH_DEFINES)
endif()

# Debian packages GMP for Linux targets (libgmp-dev:arm64) but not for MinGW.
# Without it the targets that link it (the GMP oracles and the suites built on
# them) are left out of the build and of ctest, by name, with a notice.
file(REMOVE ${CMAKE_BINARY_DIR}/left-out.txt)
include(CheckIncludeFileCXX)
check_include_file_cxx(gmpxx.h SPOT_PAINT_TARGET_HAS_GMP)

# Whether target links GMP, directly or through a target of this project.
function(spot_paint_links_gmp target result)
  set(found FALSE)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libraries ${target} ${property})
    foreach(library IN LISTS libraries)
      if(library MATCHES "^gmp(xx)?$")
        set(found TRUE)
      elseif(TARGET ${library} AND NOT library STREQUAL target)
        spot_paint_links_gmp(${library} nested)
        if(nested)
          set(found TRUE)
        endif()
      endif()
    endforeach()
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# Run at the end of tests/CMakeLists.txt, once every target is defined.
function(spot_paint_leave_out_gmp_users)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  set(left_out "")
  foreach(target IN LISTS targets)
    spot_paint_links_gmp(${target} uses)
    if(uses)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      list(FILTER includes EXCLUDE REGEX "/${target}(\\[[0-9]+\\])?_include\\.cmake$")
      list(APPEND left_out ${target})
    endif()
  endforeach()
  set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES ${includes})
  list(JOIN left_out " " left_out)
  message(STATUS "No GMP for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}: left out ${left_out}")
  file(WRITE ${CMAKE_BINARY_DIR}/left-out.txt "${left_out}\n")
endfunction()

if(NOT SPOT_PAINT_TARGET_HAS_GMP)
  cmake_language(DEFER CALL spot_paint_leave_out_gmp_users)
endif()
