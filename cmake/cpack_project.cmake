# Read by cpack once for each package it makes, with CPACK_GENERATOR naming that one.
# The .deb installs under /usr; the .tar.gz holds one directory with bin/ and share/, from which
# the program is copied into an installation's bin/.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
# Packages are made from Release builds (scripts/package.sh configures one).
if(NOT CPACK_KMT_BUILD_TYPE STREQUAL "Release")
  message(WARNING "packaging a ${CPACK_KMT_BUILD_TYPE} build; scripts/package.sh makes a Release one")
endif()
