# The Debian package: `make package` (cpack -G DEB in the build folder) gives
# quorvin_<version>_<arch>.deb with what the install rules install under /usr.
if(WIN32)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Ostrevel)
set(CPACK_PACKAGE_CONTACT "Ostrevel <quorvin@ostrevel.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove redundant spaces from text files, above all HTML pages")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvin rewrites text files in place, removing the spaces at the end of every\n"
    "line and, in markup mode, making every run of spaces outside tags one space\n"
    "while tags and script blocks stay as they are. It keeps backups of the old\n"
    "content and can undo a run. It comes as a desktop window (quorvin, Qt 6,\n"
    "Simplified Chinese interface) and as a command line for scripts and CI\n"
    "(quorvin-clean).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.example.org/ostrevel/quorvin/")
# dpkg-shlibdeps (dpkg-dev) turns the libraries the programs link, Qt 6's
# included, into versioned dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The window's texts are Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-zenhei")

include(CPack)
