# Per-generator settings, read by cpack. The archive holds the application directory itself, not
# a directory named after the package around it.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
