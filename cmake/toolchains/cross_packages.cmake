# What the Windows cross builds take from the host instead of find_package:
# GoogleTest built from Debian's sources with the cross compiler, and the
# header-only CLI11 seen through a folder of its own, so that no host
# include folder (with the host's C library headers) reaches the cross
# compiler.

set(QUORVIN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
set(QUORVIN_CLI11_HEADERS /usr/include/CLI CACHE PATH "The CLI11 header folder for cross builds")

if(NOT TARGET CLI11::CLI11)
  set(cli11_stage ${CMAKE_BINARY_DIR}/cross-headers)
  file(MAKE_DIRECTORY ${cli11_stage})
  if(NOT EXISTS ${cli11_stage}/CLI)
    file(CREATE_LINK ${QUORVIN_CLI11_HEADERS} ${cli11_stage}/CLI SYMBOLIC)
  endif()
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${cli11_stage})
  # find_package(CLI11 CONFIG) then finds this stand-in config, which adds nothing.
  file(WRITE ${cli11_stage}/CLI11Config.cmake "# The target is made by cross_packages.cmake.\n")
  set(CLI11_DIR ${cli11_stage} CACHE PATH "" FORCE)
endif()

if(QUORVIN_BUILD_TESTS AND NOT TARGET GTest::gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${QUORVIN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own CMakeLists names the targets GTest::gtest, GTest::gmock and so on.
endif()
