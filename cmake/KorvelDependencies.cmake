# Every outside library Korvel links, found the same way by Korvel's own build and by
# KorvelConfig.cmake for a project that links the installed package (where each find is a
# find_dependency, so a missing one fails find_package(Korvel) with its name).
#
# The pkg-config ones become imported targets (PkgConfig::<NAME>). libcurl, OSMesa and Graphviz
# are opened on first use, so only their headers are needed, at Korvel's own build.

if(KORVEL_FIND_FOR_PACKAGE)
  include(CMakeFindDependencyMacro)
  macro(korvel_find_package)
    find_dependency(${ARGN})
  endmacro()
else()
  macro(korvel_find_package)
    find_package(${ARGN} REQUIRED)
  endmacro()
endif()

korvel_find_package(Threads)
korvel_find_package(nlohmann_json)
korvel_find_package(simdjson)
korvel_find_package(CURL)
korvel_find_package(SQLite3)
korvel_find_package(OpenSSL)
korvel_find_package(PNG)
korvel_find_package(fmt)
korvel_find_package(PkgConfig)

# cpp-httplib: the back-end service and the inspector serve HTTP. libzip: content bundles.
# Bullet: physics. OSMesa: pictures through Mesa's software OpenGL, off-screen (no display
# needed). ENet: reliable and sequenced channels over UDP for the relay. libpq: the back-end
# service's PostgreSQL store. Graphviz: state machine pictures.
foreach(module HTTPLIB:cpp-httplib LIBZIP:libzip BULLET:bullet OSMESA:osmesa ENET:libenet PQ:libpq GVC:libgvc)
  string(REPLACE ":" ";" module ${module})
  list(GET module 0 prefix)
  list(GET module 1 name)
  if(NOT TARGET PkgConfig::${prefix})
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${name})
  endif()
endforeach()

# Graphviz's layout plugins are opened with the library when the first picture is drawn, from
# the folder found here (Korvel's own build only: nothing links them).
if(NOT KORVEL_FIND_FOR_PACKAGE)
  find_library(KORVEL_GVPLUGIN_core gvplugin_core PATH_SUFFIXES graphviz REQUIRED)
  get_filename_component(KORVEL_GRAPHVIZ_PLUGIN_DIR ${KORVEL_GVPLUGIN_core} DIRECTORY)
endif()
