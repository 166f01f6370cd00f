# Run by cpack after it has staged the files and before the Debian generator asks dpkg-shlibdeps
# for the libraries' packages: puts our shlibs.local where dpkg-shlibdeps looks for it (the
# generator's debian/ folder, which it removes again, so the file never enters the package).
file(MAKE_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/debian")
file(COPY_FILE "${CPACK_QUILLERY_SHLIBS_LOCAL}" "${CPACK_TEMPORARY_DIRECTORY}/debian/shlibs.local")
