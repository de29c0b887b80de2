# Every dependency is a Debian package installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS regex)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(EXPAT REQUIRED)
# Debian's civetweb CMake package names a server binary it does not ship, so find it by hand.
find_path(CIVETWEB_INCLUDE_DIR civetweb.h REQUIRED)
find_library(CIVETWEB_LIBRARY civetweb REQUIRED)
add_library(civetweb::civetweb UNKNOWN IMPORTED)
set_target_properties(civetweb::civetweb PROPERTIES
  IMPORTED_LOCATION ${CIVETWEB_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CIVETWEB_INCLUDE_DIR})
pkg_check_modules(JSONC REQUIRED IMPORTED_TARGET json-c)
pkg_check_modules(BOTAN REQUIRED IMPORTED_TARGET botan-2)
# Debian's curlpp.pc gives relative include and library paths, so find it by hand too.
find_path(CURLPP_INCLUDE_DIR curlpp/Easy.hpp REQUIRED)
find_library(CURLPP_LIBRARY curlpp REQUIRED)
add_library(curlpp::curlpp UNKNOWN IMPORTED)
set_target_properties(curlpp::curlpp PROPERTIES
  IMPORTED_LOCATION ${CURLPP_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CURLPP_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES CURL::libcurl)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
if(LUSYNC_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(LUSYNC_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
