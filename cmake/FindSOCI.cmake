# FindSOCI: SOCI 4.0 as Debian ships it (libsoci-dev), which has no CMake config
# or pkg-config file.
#
# Components: core (always), sqlite3, postgresql, firebird, odbc, mysql.
# Imported targets: SOCI::core and SOCI::<component>, each back end linking
# SOCI::core and its client library.
# Result: SOCI_FOUND, SOCI_INCLUDE_DIR, SOCI_<component>_FOUND.

find_path(SOCI_INCLUDE_DIR NAMES soci/soci.h)
find_library(SOCI_core_LIBRARY NAMES soci_core)

set(_soci_components ${SOCI_FIND_COMPONENTS})
list(REMOVE_ITEM _soci_components core)

if(SOCI_INCLUDE_DIR AND SOCI_core_LIBRARY)
  set(SOCI_core_FOUND TRUE)
  if(NOT TARGET SOCI::core)
    add_library(SOCI::core UNKNOWN IMPORTED)
    set_target_properties(SOCI::core PROPERTIES
      IMPORTED_LOCATION "${SOCI_core_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${SOCI_INCLUDE_DIR}"
      INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
  endif()
endif()

# Client library of each back end.
set(_soci_client_sqlite3 sqlite3)
set(_soci_client_postgresql pq)
set(_soci_client_firebird fbclient)
set(_soci_client_odbc odbc)
set(_soci_client_mysql mysqlclient mariadb)
# Header of each client library that the back end's own header includes.
set(_soci_header_postgresql libpq-fe.h)
set(_soci_header_firebird ibase.h)
set(_soci_header_mysql mysql.h)

foreach(_c IN LISTS _soci_components)
  find_library(SOCI_${_c}_LIBRARY NAMES soci_${_c})
  set(_client_lib "")
  if(DEFINED _soci_client_${_c})
    find_library(SOCI_${_c}_CLIENT_LIBRARY NAMES ${_soci_client_${_c}})
    set(_client_lib ${SOCI_${_c}_CLIENT_LIBRARY})
  endif()
  set(_client_inc "")
  if(DEFINED _soci_header_${_c})
    find_path(SOCI_${_c}_CLIENT_INCLUDE_DIR NAMES ${_soci_header_${_c}}
              PATH_SUFFIXES postgresql firebird mysql mariadb)
    set(_client_inc ${SOCI_${_c}_CLIENT_INCLUDE_DIR})
  endif()
  if(SOCI_core_FOUND AND SOCI_${_c}_LIBRARY AND (_client_lib OR NOT DEFINED _soci_client_${_c})
     AND (_client_inc OR NOT DEFINED _soci_header_${_c}))
    set(SOCI_${_c}_FOUND TRUE)
    if(NOT TARGET SOCI::${_c})
      add_library(SOCI::${_c} UNKNOWN IMPORTED)
      set_target_properties(SOCI::${_c} PROPERTIES
        IMPORTED_LOCATION "${SOCI_${_c}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${_client_inc}"
        INTERFACE_LINK_LIBRARIES "SOCI::core;${_client_lib}")
    endif()
  else()
    set(SOCI_${_c}_FOUND FALSE)
  endif()
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(SOCI
  REQUIRED_VARS SOCI_INCLUDE_DIR SOCI_core_LIBRARY
  HANDLE_COMPONENTS)
mark_as_advanced(SOCI_INCLUDE_DIR SOCI_core_LIBRARY)
