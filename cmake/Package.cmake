# The Debian package, made from the install rules by `cpack -G DEB` in the build folder:
# build/quillery_<version>_amd64.deb, the version from project().
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillery)
set(CPACK_PACKAGE_CONTACT "Quillery maintainers <maintainers@quillery.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lightweight markdown notes app")
set(CPACK_PACKAGE_DESCRIPTION "Plain Markdown files in folders called brains, divided into sections, \
with full-text search, git and a companion engine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The libraries come from dpkg-shlibdeps on the binary; the programs it runs by name are
# named here: git for the git view; the rest only for opening and revealing files and for
# the companion's tray.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libglib2.0-bin, procps")

# One script refreshes the desktop's caches after install and after removal.
set(QUILLERY_PACKAGE_DATADIR ${CPACK_PACKAGING_INSTALL_PREFIX}/share)
foreach(script postinst postrm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/refresh-caches.sh.in ${CMAKE_BINARY_DIR}/package/${script}
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/postinst ${CMAKE_BINARY_DIR}/package/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
