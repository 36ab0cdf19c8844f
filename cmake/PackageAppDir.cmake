# Run by cpack after the install into its staging tree: for the archive, the staging tree is cut
# down to the application directory, which becomes the archive's one top-level directory.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
  # Unpacked anywhere, the program has no icon theme of its own: the tray's symbolic icon goes
  # into the application directory, which the status item names to panels. (The .deb installs
  # it into the system's theme instead.)
  set(status_icon hicolor/scalable/status/vantro-tray-symbolic.svg)
  file(COPY ${root}/usr/share/icons/${status_icon}
       DESTINATION ${root}/${CPACK_VANTRO_APPDIR}/icons/hicolor/scalable/status)
  file(REMOVE_RECURSE ${root}.appdir)
  file(RENAME ${root}/${CPACK_VANTRO_APPDIR} ${root}.appdir)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  file(RENAME ${root}.appdir ${root}/vantro)
endif()
