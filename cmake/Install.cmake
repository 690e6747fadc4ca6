# The install layout and the Debian package.
#
#   <prefix>/lib/sonivue/     the program folder: the program, the libraries
#                             and the modules (window, player) it loads at run time
#                             and the language files, all side by side
#                             (the program finds them in the folder of
#                             its own file)
#   <prefix>/bin/sonivue      a relative link to ../lib/sonivue/sonivue
#   <prefix>/share/...        desktop entry, icons, metainfo, manual page
#                             (data/CMakeLists.txt)
#
# Every path is relative to the install prefix, so DESTDIR and
# CMAKE_INSTALL_PREFIX (also `cmake --install --prefix`) move all of it, and
# no install step writes anything else (no cache updates: the package
# manager's triggers run those).

include(GNUInstallDirs)

set(SONIVUE_INSTALL_PROGRAMDIR lib/sonivue CACHE STRING
    "The program folder, relative to the install prefix")

install(TARGETS sonivue RUNTIME DESTINATION ${SONIVUE_INSTALL_PROGRAMDIR})
foreach(library zorive32 msacm32 sonivue_window sonivue_play)
    if(TARGET ${library})
        install(TARGETS ${library} LIBRARY DESTINATION ${SONIVUE_INSTALL_PROGRAMDIR}
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
endforeach()
file(GLOB language_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/lang/lng/*.lng)
install(FILES ${language_files} DESTINATION ${SONIVUE_INSTALL_PROGRAMDIR})

# The link on the search path, made in the build tree and installed as it is.
file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR} /${SONIVUE_INSTALL_PROGRAMDIR}/sonivue)
set(program_link ${CMAKE_BINARY_DIR}/install-links/sonivue)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
file(CREATE_LINK ${link_target} ${program_link} SYMBOLIC)
install(FILES ${program_link} DESTINATION ${CMAKE_INSTALL_BINDIR})

# scripts/package: a Debian package of the above, its dependencies found by
# dpkg-shlibdeps from the shared libraries that the program and its
# libraries link.
set(SONIVUE_PACKAGE_MAINTAINER "Sonivue maintainers <maintainers@sonivue.example.org>"
    CACHE STRING "The maintainer named in the package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonivue)
set(CPACK_PACKAGE_VENDOR Talvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find, play and delete the sound recordings of a computer")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SONIVUE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's fonts (Greek letters included) and Qt's Wayland platform,
# which no linked library names.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation | fonts-dejavu-core, qt6-wayland")
# The long description under the summary; CPack indents it for the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Sonivue walks every mounted drive and lists each WAV and MP3 recording it
finds with its date, time and full path, in one window. Click a line to
listen to it, once or in a loop; search the list for a word; select the
recordings you no longer need and delete them after one confirmation.

The interface is Greek, English, French or German.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
