# Run by cpack after the install into its staging tree: for the archive, the staging tree is cut
# down to the application directory, which becomes the archive's one top-level directory.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
  file(REMOVE_RECURSE ${root}.appdir)
  file(RENAME ${root}/${CPACK_VANTRO_APPDIR} ${root}.appdir)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  file(RENAME ${root}.appdir ${root}/vantro)
endif()
