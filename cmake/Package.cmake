# What `cmake --install` puts under the prefix (GNUInstallDirs), and the Debian package that
# `cpack -G DEB` makes of it (scripts/package.sh). Nothing installed refers back to the source or
# build folders: pictures and jingles are built into the programs, and the programs find the demo
# songs from their own folder.

install(TARGETS vocalio vocalio-info RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---- the desktop: menu entry, icon, song types, software-centre data ----

set(desktop_source ${PROJECT_SOURCE_DIR}/resources/desktop)
set(desktop_build ${CMAKE_BINARY_DIR}/desktop)
set(id ${VOCALIO_APP_ID})

install(FILES ${desktop_source}/${id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${desktop_source}/${id}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${desktop_source}/${id}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The 256-pixel icon, drawn from the same SVG.
add_custom_command(OUTPUT ${desktop_build}/${id}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${desktop_build}
    COMMAND svg-to-image ${desktop_source}/${id}.svg 256x256 ${desktop_build}/${id}.png
    DEPENDS svg-to-image ${desktop_source}/${id}.svg
    COMMENT "Drawing the 256-pixel icon"
    VERBATIM)
install(FILES ${desktop_build}/${id}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

configure_file(${desktop_source}/${id}.metainfo.xml.in ${desktop_build}/${id}.metainfo.xml @ONLY)
install(FILES ${desktop_build}/${id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# ---- manual pages, from their scdoc sources in doc/ ----

find_program(SCDOC scdoc)
set(manual_pages)
if(SCDOC)
    foreach(page vocalio.1 vocalio-info.1)
        set(source ${PROJECT_SOURCE_DIR}/doc/${page}.scd)
        set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND sh -c "\"$0\" < \"$1\" | gzip -9n > \"$2\"" ${SCDOC} ${source} ${output}
            DEPENDS ${source}
            COMMENT "Writing the manual page ${page}"
            VERBATIM)
        list(APPEND manual_pages ${output})
    endforeach()
    install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(WARNING "scdoc not found: no manual pages (scripts/install-deps.sh installs it)")
endif()

# ---- the demo songs, numbered: the album of the first start ----

# The album file is made here, so the installed album, which its user may not write, opens as it is.
file(GLOB demo_songs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/samples/*.kar)
set(demo_build ${CMAKE_BINARY_DIR}/demo-songs)
add_custom_command(OUTPUT ${demo_build}/vocalio.alb
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${demo_build}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${demo_build}
    COMMAND ${CMAKE_COMMAND} -E copy ${demo_songs} ${demo_build}
    COMMAND sh -c "\"$0\" --album \"$1\" > /dev/null" $<TARGET_FILE:vocalio-info> ${demo_build}
    DEPENDS vocalio-info ${demo_songs}
    COMMENT "Numbering the demo songs"
    VERBATIM)
install(DIRECTORY ${demo_build}/ DESTINATION ${VOCALIO_DEMO_SONGS_DIR})

add_custom_target(installed-files ALL
    DEPENDS ${desktop_build}/${id}.png ${manual_pages} ${demo_build}/vocalio.alb)

# ---- the Debian package ----

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vocalio)
set(CPACK_PACKAGE_VENDOR "Vocalio Ltda.")
set(CPACK_PACKAGE_CONTACT "Vocalio Ltda. <suporte@vocalio.com.br>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.vocalio.com.br/)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "karaoke player that scores your singing")
set(CPACK_PACKAGE_DESCRIPTION
    "Vocalio plays karaoke songs (.kar, .mid, .rmi and STAR .st3) through a MIDI
synthesizer and shows the lyrics in time on a full-screen stage with a cue
light. It listens to the singer through the microphone and scores the
performance from 0 to 100. Songs come from an album folder where each song
has a number the singer types to reserve it.
.
The interface is in Brazilian Portuguese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries the programs link: the SoundFont the synthesizer loads by default, Qt's
# Portuguese texts for the standard dialogs, and the fonts of the lyrics and the panels.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "timgm6mb-soundfont | sf2-soundfont-gm, qt6-translations-l10n, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
