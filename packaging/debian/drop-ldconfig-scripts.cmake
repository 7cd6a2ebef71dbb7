# Run by cpack once the packages are written (CPACK_POST_BUILD_SCRIPTS). CPack gives a package
# that installs a shared library under /usr/lib a postinst and a postrm that call ldconfig, unless
# the package brings scripts of those names itself. libostrel1 needs neither: its ldconfig trigger
# (debian/libostrel1/triggers) updates the linker's cache, and a package with a postrm stays in
# dpkg's "rc" state after "apt remove" until it is purged. So the two scripts are taken out of
# libostrel1's control archive and the package is put together again; its files are untouched.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^libostrel1_.*\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
