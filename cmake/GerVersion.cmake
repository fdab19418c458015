# The product's version (project(... VERSION ...)) and the commit of the source tree,
# as the header "ger17900_version.h" of the interface library ger_version, refreshed at
# every build. The programs print them (--version), and the server shows them in /health
# and its first log line.
set(GER_VERSION_DIR "${PROJECT_BINARY_DIR}/generated")
set(GER_VERSION_HEADER "${GER_VERSION_DIR}/ger17900_version.h")
add_custom_target(ger_version_header
  COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DOUT=${GER_VERSION_HEADER} -P ${PROJECT_SOURCE_DIR}/cmake/WriteVersion.cmake
  BYPRODUCTS "${GER_VERSION_HEADER}"
  COMMENT "Product version and commit"
  VERBATIM)
add_library(ger_version INTERFACE)
target_include_directories(ger_version INTERFACE "${GER_VERSION_DIR}")
add_dependencies(ger_version ger_version_header)
