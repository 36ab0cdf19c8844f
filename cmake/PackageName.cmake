# The demo build trusts the demo CA and the demo update key: a package of its own, which never
# passes for the product's.
if(VANTRO_DEMO)
  set(VANTRO_PACKAGE_NAME vantro-demo)
  set(VANTRO_PACKAGE_VERSION "${PROJECT_VERSION}~demo")
else()
  set(VANTRO_PACKAGE_NAME vantro)
  set(VANTRO_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()
