# The Debian package, made from the install rules by `cpack -G DEB` in the build folder:
# build/quillery_<version>_amd64.deb, the version from project().
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillery)
set(CPACK_PACKAGE_CONTACT "Quillery maintainers <maintainers@quillery.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lightweight markdown notes app")
# Lines of at most 80 characters, as the package's control file wants them.
set(CPACK_PACKAGE_DESCRIPTION "Plain Markdown files in folders called brains, divided into sections,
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
# Debian's symbols file for libsoup 3 dates the functions it took over from libsoup 2.4 at
# "2.4.0", which gave "libsoup-3.0-0 (>= 2.4.0)", a version that package never had: the
# functions we call exist from 3.0.0 on, as packaging/shlibs.local tells dpkg-shlibdeps.
set(CPACK_QUILLERY_SHLIBS_LOCAL ${CMAKE_SOURCE_DIR}/packaging/shlibs.local)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageShlibs.cmake)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libglib2.0-bin, procps")
# No maintainer scripts: the desktop's entry, MIME and icon caches are refreshed by the
# triggers of the packages that own those caches, on install and on removal alike.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# --- the package's documents: copyright, changelog, manual page, AppStream metadata ---
include(GNUInstallDirs)
find_program(QUILLERY_NODE node REQUIRED)
find_program(QUILLERY_GZIP gzip REQUIRED)
set(docs ${CMAKE_BINARY_DIR}/package)
set(source_docs ${CMAKE_SOURCE_DIR}/packaging)

# Every package the page's build put into the program, with the project's own entry and the font's.
add_custom_command(OUTPUT ${docs}/copyright
  COMMAND ${QUILLERY_NODE} ${source_docs}/copyright.mjs ${source_docs}/copyright.head ${CMAKE_SOURCE_DIR}/ui
    ${PAGE_PACKAGES} ${docs}/copyright "ui/src/fonts/Literata-*.ttf=OFL-1.1=ui/src/fonts/OFL.txt"
  DEPENDS ${PAGE_PACKAGES} ${source_docs}/copyright.mjs ${source_docs}/copyright.head ${CMAKE_SOURCE_DIR}/ui/src/fonts/OFL.txt
  COMMENT "Writing the package's copyright file"
  VERBATIM)

# Compressed as Debian ships them: the most, and without a name or time stamp of their own.
configure_file(${source_docs}/quillery.1.in ${docs}/quillery.1 @ONLY)
foreach(pair "${source_docs}/changelog;changelog.gz" "${docs}/quillery.1;quillery.1.gz")
  list(GET pair 0 plain)
  list(GET pair 1 packed)
  add_custom_command(OUTPUT ${docs}/${packed}
    COMMAND sh -c "\"$0\" -9nc \"$1\" >\"$2\"" ${QUILLERY_GZIP} ${plain} ${docs}/${packed}
    DEPENDS ${plain}
    VERBATIM)
endforeach()
add_custom_target(package_documents ALL DEPENDS ${docs}/copyright ${docs}/changelog.gz ${docs}/quillery.1.gz)
# The bundled-package list is written by the page's build.
add_dependencies(package_documents quillery_assets)

set(doc_folder ${CMAKE_INSTALL_DATADIR}/doc/quillery)
install(FILES ${docs}/copyright ${docs}/changelog.gz DESTINATION ${doc_folder})
install(FILES ${docs}/quillery.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${source_docs}/app.quillery.notes.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

include(CPack)
