# Install layout. Destinations are relative to the install prefix, which is
# "/" unless given: the programs find their resources, settings and one
# another at fixed default paths below /usr, /etc and /var, so the tree is
# laid out as the appliance's root. `cmake --install <build> --prefix <dir>`
# or DESTDIR stage it elsewhere; the packages are made with the prefix "/"
# (cmake/RuviPackaging.cmake).
#
# Two components, one a package: "ruvi" (the routing daemon, the tools, the
# status pages) and "RuviDevice" (the OCA device daemon and its updater).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX / CACHE PATH "Install prefix: the appliance's root" FORCE)
endif()
set(RUVI_INSTALL_BINDIR usr/bin)
set(RUVI_INSTALL_SETTINGSDIR etc/ruvi)
# The daemontools service directories; the integrator links them under
# /service (README).
set(RUVI_INSTALL_SERVICEDIR etc/ruvi/service)
# webstatus's page template and help texts (its resources_dir), and the web
# root the pages refer to (stylesheet, page scripts).
set(RUVI_INSTALL_WEBSTATUS_RESOURCESDIR usr/share/tamor/resources)
set(RUVI_INSTALL_WEBSTATUS_WWWDIR usr/share/tamor/www)
# ruvid's runtime and preset directories. Its configuration directory
# (/usr/share/ruvi) holds the appliance's host scripts, which are not ours.
set(RUVI_INSTALL_RUVID_RUNTIMEDIR var/ruvi)
set(RUVI_INSTALL_RUVID_PRESETDIR var/ruvi/ruvi)
# RuviDevice's working directory: its configuration store OcfConfig.ini and
# its upload directory live there.
set(RUVI_INSTALL_DEVICE_STATEDIR var/lib/RuviDevice)

# ruvi_install_service(<name> COMPONENT <component>): the service directory
# service/ of the current source folder as RUVI_INSTALL_SERVICEDIR/<name>,
# with the empty env/ its run script reads overrides from.
function(ruvi_install_service name)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/service/run
          DESTINATION ${RUVI_INSTALL_SERVICEDIR}/${name} COMPONENT ${ARG_COMPONENT})
  install(DIRECTORY DESTINATION ${RUVI_INSTALL_SERVICEDIR}/${name}/env COMPONENT ${ARG_COMPONENT})
endfunction()
