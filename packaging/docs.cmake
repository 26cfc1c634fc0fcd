# Run by CPack on the staging tree before the package is made: puts down the
# package's copyright file and its changelog (gzip -9n, as Debian keeps it:
# no name or time stamp inside), which `cmake --install` leaves out.
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_KURVIO_COPYRIGHT}" "${doc}/copyright")
file(COPY_FILE "${CPACK_KURVIO_CHANGELOG}" "${doc}/changelog")
# Readable by all, whatever the permissions of the checkout they came from.
file(CHMOD "${doc}/copyright" "${doc}/changelog" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${doc}/changelog failed: ${rc}")
endif()
if(CPACK_DEBIAN_PACKAGE_MAINTAINER STREQUAL CPACK_KURVIO_PLACEHOLDER)
  message(NOTICE "CPack: the Maintainer is the placeholder ${CPACK_KURVIO_PLACEHOLDER}; "
                 "set KURVIO_MAINTAINER to the person who answers for this package")
endif()
