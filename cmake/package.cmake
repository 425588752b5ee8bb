# Packages made by cpack (make package):
#   Linux:   cmdtools-VERSION-Linux-x86_64.tar.gz and a Debian package,
#   Windows: cmdtools-VERSION-win64.zip.
set(CPACK_PACKAGE_NAME cmdtools)
set(CPACK_PACKAGE_VENDOR "cmdtools developers")
set(CMDTOOLS_MAINTAINER "cmdtools developers <cmdtools@example.org>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT ${CMDTOOLS_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read and migrate binary command files")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME cmdtools-${PROJECT_VERSION}-win64)
else()
  install(FILES ${cmdtools_docs} packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME
      cmdtools-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_PACKAGE_DESCRIPTION "cmdprint prints a binary command file as a paged
fixed-column report on the console or into a file; cmdmigr converts it into
the equivalent text command file.")
  # The Debian package's own files: compressed man pages, a changelog and the
  # lintian overrides, added to the staged tree before it is packed.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debstage.cmake)
  set(CPACK_CMDTOOLS_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
endif()
include(CPack)
