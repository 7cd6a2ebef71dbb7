# Version header, manual pages, install rules, the Debian package (CPack DEB) and the tests of what
# gets installed. Included at the end of the top-level CMakeLists.txt, after every target exists.
include(GNUInstallDirs)

# --- One version number: project(Ostrel VERSION ...) -------------------------------------------
# ostrel-cli --version, the About box, the manual pages and the packages all take it from here.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/ostrel_version.h @ONLY)
add_library(ostrel_version INTERFACE)
target_include_directories(ostrel_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

# --- Manual pages and Debian documentation, compressed as Debian policy asks (gzip -9n) ---------
set(OSTREL_DOC_BUILD_DIR ${CMAKE_BINARY_DIR}/doc)
set(OSTREL_MAN_PAGES ostrel-cli)
set(OSTREL_DIALOG_PROGRAMS)
foreach(program Ostrel Ostrel_WINCE)
  if(TARGET ${program})
    list(APPEND OSTREL_MAN_PAGES ${program})
    list(APPEND OSTREL_DIALOG_PROGRAMS ${program})
  endif()
endforeach()
function(ostrel_gzip source target)
  execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${target} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
endfunction()
foreach(page IN LISTS OSTREL_MAN_PAGES)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${OSTREL_DOC_BUILD_DIR}/${page}.1 @ONLY)
  ostrel_gzip(${OSTREL_DOC_BUILD_DIR}/${page}.1 ${OSTREL_DOC_BUILD_DIR}/${page}.1.gz)
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${OSTREL_DOC_BUILD_DIR}/changelog COPYONLY)
ostrel_gzip(${OSTREL_DOC_BUILD_DIR}/changelog ${OSTREL_DOC_BUILD_DIR}/changelog.gz)

# --- Install rules --------------------------------------------------------------------------------
# The Debian package is named "ostrel"; its documents belong in /usr/share/doc/ostrel.
set(OSTREL_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/ostrel)
set(OSTREL_INSTALL_ICONDIR ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor)
set(OSTREL_ICON_SIZES 16 32 48 64 128 256)

install(TARGETS ostrel-cli ${OSTREL_DIALOG_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page IN LISTS OSTREL_MAN_PAGES)
  install(FILES ${OSTREL_DOC_BUILD_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${OSTREL_DOC_BUILD_DIR}/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
              ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${OSTREL_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/tests/data/skimage-chelsea.png DESTINATION ${OSTREL_INSTALL_DOCDIR}/examples
        RENAME chelsea.png)

# A desktop entry and an icon in every size of the hicolor theme for each dialog program.
if(TARGET Ostrel)
  install(FILES ${CMAKE_SOURCE_DIR}/desktop/app/ostrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size IN LISTS OSTREL_ICON_SIZES)
    install(FILES ${CMAKE_SOURCE_DIR}/desktop/app/icons/ostrel-${size}.png
            DESTINATION ${OSTREL_INSTALL_ICONDIR}/${size}x${size}/apps RENAME ostrel.png)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/desktop/app/icons/ostrel.svg DESTINATION ${OSTREL_INSTALL_ICONDIR}/scalable/apps)
endif()
if(TARGET Ostrel_WINCE)
  install(FILES ${CMAKE_SOURCE_DIR}/handheld/app/ostrel-wince.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size IN LISTS OSTREL_ICON_SIZES)
    install(FILES ${CMAKE_SOURCE_DIR}/handheld/app/icons/ostrel-wince-${size}.png
            DESTINATION ${OSTREL_INSTALL_ICONDIR}/${size}x${size}/apps RENAME ostrel-wince.png)
  endforeach()
endif()

# --- Debian package: cpack -G DEB in the build folder ---------------------------------------------
if(CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE OSTREL_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT OSTREL_DEB_ARCH)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE OSTREL_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ostrel maintainers")
set(CPACK_PACKAGE_CONTACT "Ostrel maintainers <maintainers@users.noreply.c-seed-c806ef2b.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "squeeze pictures into files of a few hundred bytes")
set(CPACK_PACKAGE_DESCRIPTION "Ostrel turns a picture into a compact codestream file of a few hundred or a few
thousand bytes, small enough for a text message, a QR code or a slow radio
link, and turns such a file back into a bitmap. The compact file is a
JPEG 2000 codestream whose fixed main-header prefix is replaced by a 5-byte
header.
.
This package holds the command-line program ostrel-cli, the desktop dialog
program Ostrel and the handheld program Ostrel_WINCE.")
# A package built without the dialog programs says what it holds, in the same words.
if(NOT OSTREL_DIALOG_PROGRAMS)
  string(REPLACE "the command-line program ostrel-cli, the desktop dialog
program Ostrel and the handheld program Ostrel_WINCE." "the command-line program ostrel-cli."
    CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${OSTREL_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(OSTREL_DIALOG_PROGRAMS)
  # The dialogs ask for 宋体, the Song face Debian has, and load Qt's Chinese texts (standard
  # buttons, file dialog) from the system's Qt translations.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-arphic-gbsn00lp, qt6-translations-l10n")
endif()
# dpkg-shlibdeps looks for the target's libraries (and its objdump) when told the target.
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack-project.cmake.in ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)

# --- Tests of the installed tree ------------------------------------------------------------------
if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  # Lists as one word each, items separated by spaces.
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " OSTREL_TEST_EMULATOR)
  list(JOIN OSTREL_DIALOG_PROGRAMS " " OSTREL_TEST_DIALOGS)
  add_test(NAME packaging.install
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
                   "${OSTREL_TEST_DIALOGS}" ${CMAKE_SOURCE_DIR}/tests/data "${OSTREL_TEST_EMULATOR}")
  add_test(NAME packaging.man_page_covers_help
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/man_covers_help.sh $<TARGET_FILE:ostrel-cli>
                   ${OSTREL_DOC_BUILD_DIR}/ostrel-cli.1 "${OSTREL_TEST_EMULATOR}")
endif()
