# The program's place on a desktop and its Debian package: what `cmake --install`
# puts where, the icon rendered from its SVG, and the `cpack -G DEB` settings.
include(GNUInstallDirs)

# One name for the menu entry, the icon and the metainfo, so that each finds the others.
set(app_id org.quorvane.Quorvane)
set(QUORVANE_RELEASE_DATE 2026-12-15)
set(QUORVANE_MAINTAINER "Quorvane maintainers <maintainers@quorvane.example>")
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
configure_file(${data_dir}/changelog ${made_dir}/changelog @ONLY)

# Debian wants manual pages and changelogs compressed, without a time stamp.
set(compressed)
foreach(name quorvane.1 changelog)
  add_custom_command(OUTPUT ${made_dir}/${name}.gz
    COMMAND ${GZIP} -9nkf ${made_dir}/${name}
    DEPENDS ${made_dir}/${name} VERBATIM)
  list(APPEND compressed ${made_dir}/${name}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})

# Directories the package makes must not take the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${data_dir}/${app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${data_dir}/${app_id}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${made_dir}/${app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${made_dir}/quorvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${data_dir}/copyright ${made_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVANE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVANE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prepare an SD card from a root filesystem archive")
set(CPACK_PACKAGE_DESCRIPTION
  "Quorvane is a small X11 desktop tool that prepares an SD card for a
Raspberry Pi from a tar archive of a root filesystem compressed with gzip,
lz4 or lzop. After asking for the sudo password it lists the machine's
disks; once the card and the archive are chosen and the erase question is
answered, it writes a new partition table with a FAT32 boot, an ext4 root
and a swap partition, formats them and unpacks the archive onto them. It
refuses disks that hold the running system and names the command that
failed when a step goes wrong.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries come from the binary itself; every tool the program
# starts is named here, since nothing else would tell apt about them. tar and
# util-linux are essential, so they are named only with the version the
# program needs: lsblk's MOUNTPOINTS column came with util-linux 2.37, and tar
# keeps extended attributes from 1.27 on. gzip is essential and any version does.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "sudo, fdisk, parted, dosfstools, e2fsprogs, util-linux (>= 2.37), mount, tar (>= 1.27), lz4, lzop, udev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
