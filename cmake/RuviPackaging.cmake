# The two RPM packages of the appliance, built by CPack's RPM generator from
# the install components (cmake/RuviInstall.cmake): one CPack configuration
# each, since each carries a version of its own.
#
#   cpack --config <build>/CPackConfig-ruvi.cmake
#   cpack --config <build>/CPackConfig-RuviDevice.cmake
#
# scripts/package does both, for i386 and x86_64.

# ruvi_read_version(<variable> <header> <name> <parts...>): the version
# "A.B.C" held by the header's constants "<name><part> = <number>;", read
# so that the package and the program that reports it have one source.
function(ruvi_read_version variable header name)
  file(STRINGS ${PROJECT_SOURCE_DIR}/${header} lines REGEX "${name}[A-Za-z]+ = [0-9]+;")
  # A changed header configures again, so the package follows it.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${header})
  set(version "")
  foreach(part ${ARGN})
    if(NOT lines MATCHES "${name}${part} = ([0-9]+)")
      message(FATAL_ERROR "the version (${name}${part}) not found in ${header}")
    endif()
    list(APPEND version ${CMAKE_MATCH_1})
  endforeach()
  list(JOIN version "." version)
  set(${variable} ${version} PARENT_SCOPE)
endfunction()

# ruvid's own version: component 9 ("RuviApi") of the device reads it back
# from the installed package as MAJOR.MINOR.BUILD-RELEASE.
ruvi_read_version(RUVI_PACKAGE_VERSION_ruvi ruvid/ruvid_config.h RUVID_CONFIG_VERSION_ MAJOR MINOR PATCH)
# The device software's version, component 7, which the device and the
# updater report.
ruvi_read_version(RUVI_PACKAGE_VERSION_RuviDevice device/Firmware/DeviceVersion.h kDeviceVersion Major Minor Build)

# rpm's names of the two processors: the appliance is 32-bit x86.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(RUVI_PACKAGE_ARCHITECTURE i686)
else()
  set(RUVI_PACKAGE_ARCHITECTURE x86_64)
endif()

# ruvi_package(<component> VERSION <v> SUMMARY <s> DESCRIPTION <d>
#              REQUIRES <r> CONFIG <files...>): CPackConfig-<component>.cmake.
# A function scope of its own keeps one package's settings (and CPack's
# include guard) out of the other's.
function(ruvi_package component)
  cmake_parse_arguments(ARG "" "VERSION;SUMMARY;DESCRIPTION;REQUIRES" "CONFIG" ${ARGN})
  if(ARG_DESCRIPTION MATCHES ";" OR ARG_SUMMARY MATCHES ";")
    message(FATAL_ERROR "${component}: a ';' would cut the package's summary or description (a CMake list)")
  endif()
  set(CPACK_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackConfig-${component}.cmake)
  set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceConfig-${component}.cmake)
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
  set(CPACK_GENERATOR RPM)
  set(CPACK_PACKAGE_NAME ${component})
  set(CPACK_PACKAGE_VERSION ${ARG_VERSION})
  set(CPACK_PACKAGE_VENDOR "ruvi")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${ARG_SUMMARY}")
  set(CPACK_PACKAGE_DESCRIPTION "${ARG_DESCRIPTION}")
  # Only this component, as one package named after it.
  set(CPACK_COMPONENTS_ALL ${component})
  set(CPACK_RPM_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_RPM_PACKAGE_NAME ${component})
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${RUVI_PACKAGE_ARCHITECTURE})
  set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
  set(CPACK_RPM_PACKAGE_GROUP "System Environment/Daemons")
  set(CPACK_RPM_PACKAGE_URL "")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${ARG_DESCRIPTION}")
  # The install destinations are relative (cmake/RuviInstall.cmake): made
  # with the root as prefix, every file lands where the programs look, and
  # the package is not relocatable.
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  # No /usr/lib/.build-id links: the two packages would share those directories.
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
  # rpm finds the shared libraries the programs need; what it cannot find
  # (programs run by path, the service supervisor) is declared here.
  set(CPACK_RPM_PACKAGE_AUTOREQ ON)
  set(CPACK_RPM_PACKAGE_REQUIRES "${ARG_REQUIRES}")
  # rpmbuild's own file name: <name>-<version>-<release>.<arch>.rpm.
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  # Settings an administrator changed survive an update; only they are
  # configuration: programs, run scripts and resources are replaced.
  list(TRANSFORM ARG_CONFIG PREPEND "%config(noreplace) ")
  set(CPACK_RPM_USER_FILELIST ${ARG_CONFIG})
  # Directories that the system or the appliance's own packages own.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /etc/ruvi /etc/ruvi/service /usr/share/tamor /var /var/lib)
  include(CPack)
endfunction()

ruvi_package(ruvi
  VERSION ${RUVI_PACKAGE_VERSION_ruvi}
  SUMMARY "Routing daemon ruvid, its tools and the status pages of the audio-network appliance"
  DESCRIPTION "The routing daemon ruvid, which gives each subnet of an audio network PTP, DHCP, DNS with DNS-SD, IGMP and CARP redundancy, with its settings file /etc/ruvi/ruvid.conf and its daemontools service directory /etc/ruvi/service/ruvi (linked as /service/ruvi). The tools ruvictl, voduzoctl, cmmctl and pktsend. The FastCGI status pages webstatus with their template and resources. The appliance's host scripts (/usr/share/ruvi) are not part of it."
  REQUIRES "daemontools, /bin/date, /bin/ping, /usr/bin/tracepath, /usr/bin/dig"
  CONFIG /etc/ruvi/ruvid.conf)

ruvi_package(RuviDevice
  VERSION ${RUVI_PACKAGE_VERSION_RuviDevice}
  SUMMARY "OCA device daemon RuviDevice and its updater RuviDeviceUpdater"
  DESCRIPTION "RuviDevice serves the appliance to AES70 (OCA) controllers over OCP.1. RuviDeviceUpdater takes over from it for a whole-device update. With the settings file /etc/ruvi/RuviDevice.conf, the working directory /var/lib/RuviDevice (the configuration store OcfConfig.ini) and the daemontools service directory /etc/ruvi/service/RuviDevice, linked as /service/RuviDevice."
  REQUIRES "daemontools, rpm"
  CONFIG /etc/ruvi/RuviDevice.conf)
