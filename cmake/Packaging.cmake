# What `cmake --install` lays out beside the program on Linux, so that menus, "Open with", software centres,
# man and bash find it, and the Debian package CPack makes of it (`cpack -G DEB`, or `make package`).
# Everything that carries the version or the release date is generated from project() and
# TRAMELO_RELEASE_DATE in CMakeLists.txt.

# Who makes Tramelo. The contact address and the homepage (HOMEPAGE_URL in project()) are placeholders under
# example.org until the project has addresses of its own; this is the one place that sets them.
set(TRAMELO_DEVELOPER "Equipo de Tramelo")
set(TRAMELO_MAINTAINER "${TRAMELO_DEVELOPER} <tramelo@example.org>")
# Tramelo links MuPDF, whose licence is the GNU AGPL, version 3 or later; so is Tramelo's. SPDX form.
set(TRAMELO_LICENSE "AGPL-3.0-or-later")
# The licence's text, from LICENSE, as a Debian copyright file writes a paragraph: each line indented by a
# space, blank lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE TRAMELO_LICENSE_TEXT)
string(REGEX REPLACE "\n+$" "" TRAMELO_LICENSE_TEXT "${TRAMELO_LICENSE_TEXT}")
string(REPLACE "\n\n" "\n.\n" TRAMELO_LICENSE_TEXT "${TRAMELO_LICENSE_TEXT}")
string(REPLACE "\n\n" "\n.\n" TRAMELO_LICENSE_TEXT "${TRAMELO_LICENSE_TEXT}")
string(REPLACE "\n" "\n " TRAMELO_LICENSE_TEXT " ${TRAMELO_LICENSE_TEXT}")

set(TRAMELO_EXECUTABLE tramelo)
set(TRAMELO_ICON tramelo)
string(SUBSTRING "${TRAMELO_RELEASE_DATE}" 0 4 TRAMELO_COPYRIGHT_YEAR)

set(TRAMELO_PACKAGING_DIR "${PROJECT_BINARY_DIR}/packaging")
set(TRAMELO_PACKAGING_SOURCE "${PROJECT_SOURCE_DIR}/packaging/linux")

configure_file(${TRAMELO_PACKAGING_SOURCE}/tramelo.desktop.in
               ${TRAMELO_PACKAGING_DIR}/${TRAMELO_APP_ID}.desktop @ONLY)
configure_file(${TRAMELO_PACKAGING_SOURCE}/tramelo.metainfo.xml.in
               ${TRAMELO_PACKAGING_DIR}/${TRAMELO_APP_ID}.metainfo.xml @ONLY)
configure_file(${TRAMELO_PACKAGING_SOURCE}/tramelo.1.in ${TRAMELO_PACKAGING_DIR}/tramelo.1 @ONLY)
configure_file(${TRAMELO_PACKAGING_SOURCE}/copyright.in ${TRAMELO_PACKAGING_DIR}/copyright @ONLY)

# A Debian changelog dates its entry in RFC 2822 form, weekday included; the C locale keeps it in English.
execute_process(COMMAND env LC_ALL=C date -u -R -d "${TRAMELO_RELEASE_DATE} 00:00 UTC"
                OUTPUT_VARIABLE TRAMELO_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${TRAMELO_PACKAGING_SOURCE}/changelog.in ${TRAMELO_PACKAGING_DIR}/changelog @ONLY)

# Manual pages and changelogs are installed compressed, without the name and time gzip would otherwise
# store, so the same sources always give the same package. configure_file above reruns this whenever a
# source changes.
foreach(text tramelo.1 changelog)
  execute_process(COMMAND gzip -9 -n -c ${TRAMELO_PACKAGING_DIR}/${text}
                  OUTPUT_FILE ${TRAMELO_PACKAGING_DIR}/${text}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()

install(FILES ${TRAMELO_PACKAGING_DIR}/${TRAMELO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TRAMELO_PACKAGING_DIR}/${TRAMELO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The PNG sizes are made from the SVG by scripts/make-icons.
install(DIRECTORY ${TRAMELO_PACKAGING_SOURCE}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${PROJECT_SOURCE_DIR}/assets/brand/tramelo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${TRAMELO_ICON}.svg)
install(FILES ${TRAMELO_PACKAGING_DIR}/tramelo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TRAMELO_PACKAGING_SOURCE}/tramelo.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${TRAMELO_EXECUTABLE})
# The bundled samples, beside the assets in the program's data folder: `tramelo --selftest` without a folder
# reads them there, so an installation can check itself from any working directory.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples DESTINATION ${CMAKE_INSTALL_DATADIR}/tramelo)
install(FILES ${TRAMELO_PACKAGING_DIR}/copyright ${TRAMELO_PACKAGING_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TRAMELO_EXECUTABLE})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tramelo)
set(CPACK_PACKAGE_VENDOR "${TRAMELO_DEVELOPER}")
set(CPACK_PACKAGE_CONTACT "${TRAMELO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian wants the long description in lines of under 80 characters; CPack indents them but does not wrap.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tramelo finds the documents of a folder whose text is alike (successive"
  "versions, drafts, identical copies) among PDF, DOCX, ODT, RTF, HTML, TXT and"
  "Markdown files, and shows them as groups. You choose how alike documents"
  "must be, and, only after you confirm, Tramelo copies or moves them into one"
  "folder per group inside a new output folder, leaving a JSON report of what"
  "it did that lets you undo it. It never deletes, overwrites or edits a"
  "document, and nothing leaves the computer."
  "."
  "It works as a desktop program, which file managers offer for folders under"
  "Open with, and from the command line for scripts and servers. Its interface"
  "is in Spanish.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# The libraries come from what the program is linked against, as dpkg-shlibdeps reads it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not libraries, so dpkg-shlibdeps cannot see them: the toolkit's own Spanish texts (its dialogs' buttons), the
# colour emoji the window and the command line show, and the helpers with which the bash completion quotes
# names and reads the line as bash's other completions do (without them it falls back to bash's own).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-noto-color-emoji, bash-completion")
set(CPACK_STRIP_FILES ON)
# The package holds the program alone, so packaging builds only the program (`make package` builds it first)
# rather than every test and benchmark; `cmake --install` never builds anything either.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
