# Every outside library Korvel links, found the same way by Korvel's own build and by
# KorvelConfig.cmake for a project that links the installed package (where each find is a
# find_dependency, so a missing one fails find_package(Korvel) with its name).
#
# The pkg-config ones become imported targets (PkgConfig::<NAME>); the Graphviz layout plugins,
# which have no pkg-config module of their own, the imported target Korvel::graphviz_plugins.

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

# Graph pictures through the Graphviz library; its plugins are linked in, so no Graphviz program
# or plugin configuration is needed at run time.
if(NOT TARGET Korvel::graphviz_plugins)
  add_library(Korvel::graphviz_plugins INTERFACE IMPORTED)
  foreach(plugin core dot_layout pango)
    find_library(KORVEL_GVPLUGIN_${plugin} gvplugin_${plugin} PATH_SUFFIXES graphviz REQUIRED)
    target_link_libraries(Korvel::graphviz_plugins INTERFACE ${KORVEL_GVPLUGIN_${plugin}})
  endforeach()
endif()
