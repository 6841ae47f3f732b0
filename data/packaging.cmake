# The program's place on a desktop: what `cmake --install` puts where (the Debian
# package's build installs through these rules too), and the icon rendered from its SVG.
include(GNUInstallDirs)

# One name for the menu entry, the icon and the metainfo, so that each finds the others.
set(app_id org.quorvane.Quorvane)
set(QUORVANE_RELEASE_DATE 2026-12-15)
set(QUORVANE_SCREENSHOT_URL "https://quorvane.example/docs/main-window.png")

set(data_dir ${CMAKE_CURRENT_LIST_DIR})
set(made_dir ${CMAKE_CURRENT_BINARY_DIR}/data)
file(MAKE_DIRECTORY ${made_dir})

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)

# The menu and the task bar show the same card: PNGs for desktops that want
# them, and the same bytes inside the binary for the window's own icon.
foreach(size 48 128)
  set(png ${made_dir}/icon-${size}/${app_id}.png)
  set(embedded ${made_dir}/icon_${size}.cpp)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${made_dir}/icon-${size}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${data_dir}/${app_id}.svg
    DEPENDS ${data_dir}/${app_id}.svg VERBATIM)
  add_custom_command(OUTPUT ${embedded}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${png} -DNAME=quorvane_icon_${size}_png -DOUTPUT=${embedded}
            -P ${data_dir}/embed.cmake
    DEPENDS ${png} ${data_dir}/embed.cmake VERBATIM)
  target_sources(quorvane_ui PRIVATE ${embedded})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Texts that carry the version or the release date.
configure_file(${data_dir}/quorvane.1 ${made_dir}/quorvane.1 @ONLY)
configure_file(${data_dir}/${app_id}.metainfo.xml ${made_dir}/${app_id}.metainfo.xml @ONLY)

# Debian wants manual pages compressed, without a time stamp.
add_custom_command(OUTPUT ${made_dir}/quorvane.1.gz
  COMMAND ${GZIP} -9nkf ${made_dir}/quorvane.1
  DEPENDS ${made_dir}/quorvane.1 VERBATIM)
add_custom_target(compressed_docs ALL DEPENDS ${made_dir}/quorvane.1.gz)

# Directories the package makes must not take the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quorvane-probe RUNTIME DESTINATION ${QUORVANE_PROBE_DIR})
install(FILES ${data_dir}/${app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${data_dir}/${app_id}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${made_dir}/${app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${made_dir}/quorvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The changelog and the copyright are debhelper's to install (debian/), once.
