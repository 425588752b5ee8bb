# Run by cpack on each staged tree before it is packed (CPACK_PRE_BUILD_SCRIPTS).
# The Debian package gets what Debian asks of every package: man pages and
# changelog compressed with gzip -9n, the lintian overrides, and zsh's
# functions where Debian's zsh looks for those of packages.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
file(COPY_FILE ${CPACK_CMDTOOLS_PACKAGING}/changelog ${doc}/changelog)
file(GLOB pages ${root}/share/man/man1/*.1)
foreach(file ${pages} ${doc}/changelog)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed (status ${status})")
  endif()
endforeach()
file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
file(COPY_FILE ${CPACK_CMDTOOLS_PACKAGING}/lintian-overrides
     ${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME})
set(zsh ${root}/share/zsh)
if(EXISTS ${zsh}/site-functions)
  file(RENAME ${zsh}/site-functions ${zsh}/vendor-completions)
endif()
