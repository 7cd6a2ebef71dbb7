# Version header, manual pages, install rules, the Debian package (CPack DEB) and the tests of what
# gets installed. Included at the end of the top-level CMakeLists.txt, after every target exists.
include(GNUInstallDirs)

# --- One version number: project(Ostrel VERSION ...) -------------------------------------------
# ostrel-cli --version, the About box, the manual pages and the packages all take it from here.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/ostrel_version.h @ONLY)
add_library(ostrel_version INTERFACE)
target_include_directories(ostrel_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
if(EMSCRIPTEN)
  return()  # the WebAssembly build installs and packs nothing
endif()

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
# Four Debian packages, one CPack component each: libostrel1 (the shared library), libostrel-dev
# (header, link, pkg-config file), ostrel-cli (the command line, no Qt) and ostrel (the two dialog
# programs). Every package has its documents in /usr/share/doc/<package>; the ostrel package keeps
# those of 1.0.0 (README, example picture).
set(OSTREL_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/ostrel)
set(OSTREL_INSTALL_ICONDIR ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor)
set(OSTREL_ICON_SIZES 16 32 48 64 128 256)
# The multiarch library folder where Debian has one (lib/x86_64-linux-gnu), in any prefix.
set(OSTREL_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(OSTREL_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(OSTREL_PACKAGE_OF_lib libostrel1)
set(OSTREL_PACKAGE_OF_dev libostrel-dev)
set(OSTREL_PACKAGE_OF_cli ostrel-cli)
set(OSTREL_PACKAGE_OF_gui ostrel)
set(OSTREL_PACKAGE_OF_pixbuf ostrel-gdk-pixbuf)
set(OSTREL_PACKAGE_OF_qt6 qt6-image-formats-plugin-ostrel)
set(OSTREL_PACKAGE_OF_qt5 qt5-image-formats-plugin-ostrel)
set(OSTREL_PACKAGE_OF_python python3-ostrel)

install(TARGETS ostrel LIBRARY DESTINATION ${OSTREL_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/lib/ostrel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# ostrel.pc names the prefix it is installed to (/usr in the packages), so that a sysroot
# (PKG_CONFIG_SYSROOT_DIR) is put in front of its paths as pkg-config does for system files.
set(OSTREL_PC_PREFIX "@OSTREL_PC_PREFIX@")
configure_file(${CMAKE_SOURCE_DIR}/lib/ostrel.pc.in ${CMAKE_BINARY_DIR}/generated/ostrel.pc.in @ONLY)
install(CODE "set(OSTREL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_BINARY_DIR}/generated/ostrel.pc.in\" \"${CMAKE_BINARY_DIR}/generated/ostrel.pc\" @ONLY)"
  COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/generated/ostrel.pc DESTINATION ${OSTREL_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(TARGETS ostrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(FILES ${OSTREL_DOC_BUILD_DIR}/ostrel-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
if(OSTREL_DIALOG_PROGRAMS)
  install(TARGETS ${OSTREL_DIALOG_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
endif()
foreach(page IN LISTS OSTREL_DIALOG_PROGRAMS)
  install(FILES ${OSTREL_DOC_BUILD_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gui)
endforeach()
# The file type goes with the library, on which every door for compact files depends; the
# shared-mime-info trigger (its interest in /usr/share/mime/packages) brings the database up to date.
install(FILES ${OSTREL_MIME_XML} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/mime/packages RENAME ostrel.xml COMPONENT lib)
# The viewers' plugins and the Python module (plugins/, python/). Their caches are the system's:
# libgdk-pixbuf-2.0-0's trigger on its loaders folder rewrites loaders.cache; Qt and the
# thumbnailers read their folders as they are.
set(OSTREL_PLUGIN_COMPONENTS pixbuf python)
install(TARGETS pixbufloader-ostrel
        LIBRARY DESTINATION ${OSTREL_INSTALL_LIBDIR}/gdk-pixbuf-2.0/${OSTREL_PIXBUF_BINARY_VERSION}/loaders COMPONENT pixbuf)
install(FILES ${CMAKE_SOURCE_DIR}/plugins/gdk-pixbuf/ostrel.thumbnailer
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/thumbnailers COMPONENT pixbuf)
foreach(major 6 5)
  if(TARGET ostrel_qt${major}_imageformat)
    list(APPEND OSTREL_PLUGIN_COMPONENTS qt${major})
    install(TARGETS ostrel_qt${major}_imageformat
            LIBRARY DESTINATION ${OSTREL_INSTALL_LIBDIR}/qt${major}/plugins/imageformats COMPONENT qt${major})
  endif()
endforeach()
list(TRANSFORM OSTREL_PYTHON_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/python/ OUTPUT_VARIABLE OSTREL_PYTHON_FILES)
install(FILES ${OSTREL_PYTHON_FILES} DESTINATION lib/python3/dist-packages/ostrel COMPONENT python)

foreach(component lib dev cli gui ${OSTREL_PLUGIN_COMPONENTS})
  install(FILES ${OSTREL_DOC_BUILD_DIR}/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${OSTREL_PACKAGE_OF_${component}} COMPONENT ${component})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${OSTREL_INSTALL_DOCDIR} COMPONENT gui)
install(FILES ${CMAKE_SOURCE_DIR}/tests/data/skimage-chelsea.png DESTINATION ${OSTREL_INSTALL_DOCDIR}/examples
        RENAME chelsea.png COMPONENT gui)

# A desktop entry and an icon in every size of the hicolor theme for each dialog program.
if(TARGET Ostrel)
  install(FILES ${CMAKE_SOURCE_DIR}/desktop/ostrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT gui)
  foreach(size IN LISTS OSTREL_ICON_SIZES)
    install(FILES ${CMAKE_SOURCE_DIR}/desktop/icons/ostrel-${size}.png
            DESTINATION ${OSTREL_INSTALL_ICONDIR}/${size}x${size}/apps RENAME ostrel.png COMPONENT gui)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/desktop/icons/ostrel.svg DESTINATION ${OSTREL_INSTALL_ICONDIR}/scalable/apps
          COMPONENT gui)
endif()
if(TARGET Ostrel_WINCE)
  install(FILES ${CMAKE_SOURCE_DIR}/handheld/ostrel-wince.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
  foreach(size IN LISTS OSTREL_ICON_SIZES)
    install(FILES ${CMAKE_SOURCE_DIR}/handheld/icons/ostrel-wince-${size}.png
            DESTINATION ${OSTREL_INSTALL_ICONDIR}/${size}x${size}/apps RENAME ostrel-wince.png COMPONENT gui)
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
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev cli)
if(OSTREL_DIALOG_PROGRAMS)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
list(APPEND CPACK_COMPONENTS_ALL ${OSTREL_PLUGIN_COMPONENTS})
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ostrel maintainers")
set(CPACK_PACKAGE_CONTACT "Ostrel maintainers <maintainers@users.noreply.c-seed-c806ef2b.example>")
# Each package's description is its own, summary line first (CPack would put a common summary in
# front of each if CPACK_PACKAGE_DESCRIPTION_SUMMARY were set).
set(OSTREL_DEB_SUMMARY "squeeze pictures into files of a few hundred bytes")
set(OSTREL_DEB_ABOUT "Ostrel turns a picture into a compact codestream file of a few hundred or a few
thousand bytes, small enough for a text message, a QR code or a slow radio
link, and turns such a file back into a bitmap. The compact file is a
JPEG 2000 codestream whose fixed main-header prefix is replaced by a 5-byte
header.
.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${OSTREL_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs link libostrel.so.1 of this build: dpkg-shlibdeps finds it here, and the packages
# name libostrel1 of the same version themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(OSTREL_SAME_VERSION "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libostrel1)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# A shlibs file (libostrel 1 libostrel1 (>= version)) for the programs that others build against it,
# and the ldconfig trigger as Debian has it, in place of CPack's scripts that call ldconfig.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/libostrel1/triggers
                                           ${CMAKE_CURRENT_LIST_DIR}/debian/libostrel1/postinst
                                           ${CMAKE_CURRENT_LIST_DIR}/debian/libostrel1/postrm)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LIB_DESCRIPTION "compact codestream files - shared library
${OSTREL_DEB_ABOUT}
This package holds the shared library libostrel, which encodes 8-bit gray or
RGB pixels into compact files and decodes them, through a small C API.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libostrel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libostrel1 ${OSTREL_SAME_VERSION}")
set(CPACK_COMPONENT_DEV_DESCRIPTION "compact codestream files - development files
${OSTREL_DEB_ABOUT}
This package holds the header ostrel.h and the pkg-config file (ostrel) for
building programs with libostrel.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME ostrel-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libostrel1 ${OSTREL_SAME_VERSION}")
# ostrel-cli and its manual page were in the ostrel package up to 1.0.0.
set(CPACK_DEBIAN_CLI_PACKAGE_BREAKS "ostrel (<< 1.1.0)")
set(CPACK_DEBIAN_CLI_PACKAGE_REPLACES "ostrel (<< 1.1.0)")
set(CPACK_COMPONENT_CLI_DESCRIPTION "${OSTREL_DEB_SUMMARY} - command line
${OSTREL_DEB_ABOUT}
This package holds the command-line program ostrel-cli.")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME ostrel)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "ostrel-cli ${OSTREL_SAME_VERSION}, libostrel1 ${OSTREL_SAME_VERSION}")
# The dialogs ask for 宋体, the Song face Debian has, and load Qt's Chinese texts (standard
# buttons, file dialog) from the system's Qt translations.
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "fonts-arphic-gbsn00lp, qt6-translations-l10n")
set(CPACK_COMPONENT_GUI_DESCRIPTION "${OSTREL_DEB_SUMMARY}
${OSTREL_DEB_ABOUT}
This package holds the desktop dialog program Ostrel and the handheld program
Ostrel_WINCE.")
set(CPACK_DEBIAN_PIXBUF_PACKAGE_NAME ostrel-gdk-pixbuf)
set(CPACK_DEBIAN_PIXBUF_PACKAGE_DEPENDS "libostrel1 ${OSTREL_SAME_VERSION}")
set(CPACK_COMPONENT_PIXBUF_DESCRIPTION "compact codestream files - gdk-pixbuf loader
${OSTREL_DEB_ABOUT}
This package holds the gdk-pixbuf loader module for compact files and a
thumbnailer entry, so that GNOME's image viewers (Eye of GNOME) open them and
GNOME Files shows their thumbnails.")

set(CPACK_DEBIAN_QT6_PACKAGE_NAME qt6-image-formats-plugin-ostrel)
set(CPACK_DEBIAN_QT6_PACKAGE_DEPENDS "libostrel1 ${OSTREL_SAME_VERSION}")
set(CPACK_COMPONENT_QT6_DESCRIPTION "compact codestream files - Qt 6 image format plugin
${OSTREL_DEB_ABOUT}
This package holds the Qt 6 image format plugin for compact files: Qt 6
programs read them with QImage and QImageReader.")

set(CPACK_DEBIAN_QT5_PACKAGE_NAME qt5-image-formats-plugin-ostrel)
set(CPACK_DEBIAN_QT5_PACKAGE_DEPENDS "libostrel1 ${OSTREL_SAME_VERSION}")
set(CPACK_COMPONENT_QT5_DESCRIPTION "compact codestream files - Qt 5 image format plugin
${OSTREL_DEB_ABOUT}
This package holds the Qt 5 image format plugin for compact files: Qt 5
programs read them, among them KDE's Gwenview and Dolphin's thumbnails.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ostrel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, libostrel1 ${OSTREL_SAME_VERSION}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-pil")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "compact codestream files - Python 3 module
${OSTREL_DEB_ABOUT}
This package holds the Python 3 module ostrel, which encodes and decodes
compact files through libostrel, and with Pillow installed adds the image
format OSTREL to it (Image.open reads compact files, Image.save writes them).")
# dpkg-shlibdeps looks for the target's libraries (and its objdump) when told the target.
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack-project.cmake.in ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)

# --- Tests of the installed tree ------------------------------------------------------------------
if(OSTREL_TESTS)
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
