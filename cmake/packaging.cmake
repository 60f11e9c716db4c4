# The Debian package: `make package` (cpack -G DEB in the build folder) gives
# quorvin_<version>_<arch>.deb with what the install rules install under /usr,
# and the files beside the programs that Debian asks for, installed here.
if(WIN32)
  return()
endif()

# What Debian asks of every package beside the programs: the copyright and
# the changelog in the package's documentation folder, a manual page for each
# program, all of them compressed with gzip -9n (no name, no time stamp, so the
# same input gives the same bytes).
set(quorvin_docdir ${CMAKE_INSTALL_DATADIR}/doc/quorvin)
install(FILES cmake/debian/copyright DESTINATION ${quorvin_docdir})
install(FILES cmake/debian/changelog DESTINATION ${quorvin_docdir})
install(FILES completions/quorvin-clean.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME quorvin-clean)
set(quorvin_compressed ${quorvin_docdir}/changelog ${CMAKE_INSTALL_MANDIR}/man1/quorvin-clean.1)
if(QUORVIN_BUILD_UI)
  install(FILES ui/quorvin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  list(APPEND quorvin_compressed ${CMAKE_INSTALL_MANDIR}/man1/quorvin.1)
endif()
# The pages are installed as they are (quorvin-clean.1 by cli/) and compressed
# in place afterwards; this file is included last, so its rule runs last.
find_program(QUORVIN_GZIP gzip)
if(QUORVIN_GZIP)
  install(CODE "
    foreach(file IN ITEMS ${quorvin_compressed})
      set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\")
      if(IS_ABSOLUTE \"\${file}\")
        set(path \"\$ENV{DESTDIR}\${file}\")
      endif()
      if(EXISTS \"\${path}\")
        execute_process(COMMAND \"${QUORVIN_GZIP}\" -9nf \"\${path}\" RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
          message(FATAL_ERROR \"gzip \${path}: \${status}\")
        endif()
      endif()
    endforeach()")
else()
  message(WARNING "gzip not found: manual pages and changelog are installed uncompressed")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Ostrevel)
set(CPACK_PACKAGE_CONTACT "Ostrevel <quorvin@ostrevel.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove redundant spaces from text files, above all HTML pages")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvin rewrites text files in place, removing the spaces at the end of every\n"
    "line and making every run of spaces in text one space, while tags, comments\n"
    "and the content of pre, textarea, script and style elements stay as they\n"
    "are. It keeps backups of the old content and can undo a run. It comes as a\n"
    "desktop window (quorvin, Qt 6, Simplified Chinese interface) and as a command\n"
    "line for scripts, CI and pre-commit (quorvin-clean), which keeps each page's\n"
    "LF line ends and leaves unchanged pages untouched.")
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
