# Writes the build settings source (src/config/build_settings.cpp.in) to OUT for the running
# version VERSION: the build options, the effective update key (the demo build signs with its own
# key, made by the project's scripts) and the extra CA's text.
# The update key this build verifies releases with: the demo build's own, else the product's.
function(vantro_effective_update_key out_var)
  set(key "${VANTRO_UPDATE_PUBLIC_KEY}")
  if(VANTRO_DEMO AND DEFINED VANTRO_DEMO_UPDATE_PUBLIC_KEY)
    set(key "${VANTRO_DEMO_UPDATE_PUBLIC_KEY}")
  endif()
  set(${out_var} "${key}" PARENT_SCOPE)
endfunction()

function(vantro_write_build_settings out version)
  set(VANTRO_VERSION ${version})
  vantro_effective_update_key(VANTRO_EFFECTIVE_UPDATE_PUBLIC_KEY)
  set(VANTRO_EXTRA_CA_PEM "")
  if(VANTRO_EXTRA_CA_FILE AND EXISTS "${VANTRO_EXTRA_CA_FILE}")
    file(READ "${VANTRO_EXTRA_CA_FILE}" VANTRO_EXTRA_CA_PEM)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/src/config/build_settings.cpp.in ${out} @ONLY)
endfunction()
