# The Debian package that scripts/package makes: what `cmake --install` puts in place, under
# /usr. Its library dependencies are read from the executable by dpkg-shlibdeps.
# scripts/build has built everything already; packing must not build the tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "Velmora developers <developers@velmora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote desktop viewer")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Velmora signs in to a relay server, lists the computers registered to the account and\n"
       "opens a session to one: its screen, sound and cursor arrive in the window; mouse,\n"
       "keyboard and clipboard text go back. The stream is sealed end to end.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by the web engine at run time, so no library link shows them: the H.264 decoder and the
# Secret Service that keeps the sign-in token.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-libav, gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
