# The desktop install and its packages.
#
# The install tree is laid out as a root file system: the application directory (the program,
# its modules, the update helper, the web-process extension and the bundle marker; what an
# update replaces whole) under
# opt/vantro, a usr/bin/vantro link to it, the desktop entry, the icons and the package's
# documents under usr/share. `cmake --install build/<preset>` therefore installs to /, and
# `--prefix DIR` stages the same tree below DIR.
#
# CPack makes two packages from it: a .deb of the whole tree, and a .tar.gz holding only the
# application directory (its one top-level directory "vantro"), which runs from wherever it is
# unpacked and updates itself there.
if(NOT VANTRO_BUILD_GTK OR NOT TARGET vantro)
  return()
endif()

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Root of the install tree (laid out as a root file system)" FORCE)
endif()
set(VANTRO_INSTALL_APPDIR "opt/vantro")

# The identifier is written once, for the launcher's probe; the bundle marker carries the same.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/config/identity.hpp identifier_line
     REGEX "kIdentifier = \"[^\"]+\"")
string(REGEX REPLACE ".*kIdentifier = \"([^\"]+)\".*" "\\1" VANTRO_IDENTIFIER "${identifier_line}")
if(NOT VANTRO_IDENTIFIER)
  message(FATAL_ERROR "cannot read the application identifier from src/config/identity.hpp")
endif()

include(${PROJECT_SOURCE_DIR}/cmake/PackageName.cmake)

set(package_dir ${PROJECT_BINARY_DIR}/package)
file(WRITE ${package_dir}/.vantro-bundle "${VANTRO_IDENTIFIER}\n")
# Between top-level directories a link is absolute; it names the installed place.
file(CREATE_LINK /${VANTRO_INSTALL_APPDIR}/vantro ${package_dir}/vantro SYMBOLIC)

# ---- the application directory
set(app_targets vantro vantro_app_module)
foreach(target vantro-update vantro-exchange ${VANTRO_SHELL_TARGET})
  if(TARGET ${target})
    list(APPEND app_targets ${target})
  endif()
endforeach()
install(TARGETS ${app_targets} RUNTIME DESTINATION ${VANTRO_INSTALL_APPDIR}
        LIBRARY DESTINATION ${VANTRO_INSTALL_APPDIR})
install(FILES ${package_dir}/.vantro-bundle DESTINATION ${VANTRO_INSTALL_APPDIR})
# The web-process extension, in a folder of its own: the engine loads every module it finds there.
if(TARGET vantro_page_bridge)
  install(TARGETS vantro_page_bridge LIBRARY DESTINATION ${VANTRO_INSTALL_APPDIR}/web-extensions)
endif()

# ---- the desktop's view of it
install(FILES ${package_dir}/vantro DESTINATION usr/bin)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/vantro.desktop DESTINATION usr/share/applications)
# What software centres and package tools read about the program.
include(${PROJECT_SOURCE_DIR}/cmake/Metainfo.cmake)
file(STRINGS ${PROJECT_SOURCE_DIR}/src/config/identity.hpp desktop_id_line
     REGEX "kDesktopFileId = \"[^\"]+\"")
string(REGEX REPLACE ".*kDesktopFileId = \"([^\"]+)\".*" "\\1" VANTRO_DESKTOP_FILE_ID "${desktop_id_line}")
set(metainfo ${package_dir}/${VANTRO_IDENTIFIER}.metainfo.xml)
vantro_write_metainfo(${PROJECT_SOURCE_DIR}/resources/desktop/com.pelmora.desktop.metainfo.xml.in
                      ${PROJECT_SOURCE_DIR}/resources/package/changelog ${metainfo})
install(FILES ${metainfo} DESTINATION usr/share/metainfo)
# Drawn by resources/icons/make-icons.py from the product mark; committed, like the mark.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION usr/share/icons)

# The polkit action of the update's one privileged step (privileged_exchange.hpp).
configure_file(${PROJECT_SOURCE_DIR}/resources/package/com.pelmora.desktop.policy.in
               ${package_dir}/${VANTRO_IDENTIFIER}.policy @ONLY)
install(FILES ${package_dir}/${VANTRO_IDENTIFIER}.policy DESTINATION usr/share/polkit-1/actions)

# Documents a Debian package carries: the copyright file and the compressed changelog.
set(changelog_gz ${package_dir}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
                   COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/package/changelog > ${changelog_gz}
                   DEPENDS ${PROJECT_SOURCE_DIR}/resources/package/changelog VERBATIM)
install(FILES ${PROJECT_SOURCE_DIR}/resources/package/copyright ${changelog_gz}
        DESTINATION usr/share/doc/${VANTRO_PACKAGE_NAME})
set(manual_gz ${package_dir}/vantro.1.gz)
add_custom_command(OUTPUT ${manual_gz}
                   COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/package/vantro.1 > ${manual_gz}
                   DEPENDS ${PROJECT_SOURCE_DIR}/resources/package/vantro.1 VERBATIM)
add_custom_target(vantro_package_documents ALL DEPENDS ${changelog_gz} ${manual_gz})
install(FILES ${manual_gz} DESTINATION usr/share/man/man1)
configure_file(${PROJECT_SOURCE_DIR}/resources/package/lintian-overrides.in
               ${package_dir}/lintian-overrides @ONLY)
install(FILES ${package_dir}/lintian-overrides
        DESTINATION usr/share/lintian/overrides RENAME ${VANTRO_PACKAGE_NAME})

# ---- the packages
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME ${VANTRO_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Pelmora")
set(CPACK_PACKAGE_CONTACT "Pelmora <desktop@pelmora.com>")
set(CPACK_PACKAGE_VERSION ${VANTRO_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pelmora personal finance in a desktop window")
set(CPACK_PACKAGE_FILE_NAME "${VANTRO_PACKAGE_NAME}-${VANTRO_PACKAGE_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pelmora.com")
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Vantro shows the Pelmora personal-finance service (portfolio, alerts,"
       "accounts, data import, settings and support) in one native window, keeps"
       "the net worth in view in the tray, opens pelmora:// sign-in links and"
       "updates itself from signed releases.")
if(VANTRO_DEMO)
  string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" "."
         "This is the demo build, for the project's local demo service: it trusts the"
         "demo CA and the demo update key made by the project's scripts, and takes the"
         "place of the product's vantro package.")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_PACKAGE_DESCRIPTION_SUMMARY} (demo build)")
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS vantro)
  set(CPACK_DEBIAN_PACKAGE_REPLACES vantro)
else()
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS vantro-demo)
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside what the libraries pull in: the engine release the program is tested with, and the
# programs the engine runs to sandbox its web processes (it runs them by path, so no library
# dependency names them).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libwebkit2gtk-4.1-0 (>= ${VANTRO_WEBKIT_MIN_VERSION}), bubblewrap, xdg-dbus-proxy")
# pkexec asks for an administrator when an update has to replace a directory the user may not
# write, as this package's is.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/resources/package/postinst ${PROJECT_SOURCE_DIR}/resources/package/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageAppDir.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackageGenerators.cmake)
set(CPACK_VANTRO_APPDIR ${VANTRO_INSTALL_APPDIR})
include(CPack)
