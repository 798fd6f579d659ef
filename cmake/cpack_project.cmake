# Read by cpack once for each package it makes, with CPACK_GENERATOR naming that one.
# The .deb installs under /usr; the .tar.gz holds one directory with bin/ and share/, from which
# the program is copied into an installation's bin/.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
