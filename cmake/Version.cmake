# The program's version comes from one place, project(VERSION) in the top
# CMakeLists.txt: MAJOR.MINOR.BUILD, shown as "MAJOR.MINOR (build NNNN)".
# A build from a git checkout adds the commit it was built from. The
# commit is looked up at every build (not only when CMake configures), so a
# binary never names a commit older than its sources; the header is
# rewritten only when its text changes, so an unchanged commit rebuilds
# nothing.
#
# Targets that show the version link dravo_version and include
# "dravo_version.h".
set(DRAVO_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/dravo_version.h)
add_custom_target(dravo_version_header
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${DRAVO_VERSION_HEADER}
          -DMAJOR=${PROJECT_VERSION_MAJOR} -DMINOR=${PROJECT_VERSION_MINOR}
          -DBUILD=${PROJECT_VERSION_PATCH} -DVERSION=${PROJECT_VERSION}
          -P ${PROJECT_SOURCE_DIR}/cmake/WriteVersion.cmake
  BYPRODUCTS ${DRAVO_VERSION_HEADER}
  COMMENT "Looking up the version and commit"
  VERBATIM)
add_library(dravo_version INTERFACE)
target_include_directories(dravo_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
add_dependencies(dravo_version dravo_version_header)
