# Build-time settings: the only knobs the program has. Nothing is read at run time.
# The running version as the update feed and the alerts see it. A second build of the same
# source with a higher version is what a release of the demo is made from.
set(VANTRO_VERSION "1.0.2" CACHE STRING "Running version of the program (Semantic Versioning)")
if(NOT VANTRO_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+([-+][0-9A-Za-z.+-]+)?$")
  message(FATAL_ERROR "VANTRO_VERSION must be a Semantic Version such as 1.0.2, not '${VANTRO_VERSION}'")
endif()
set(VANTRO_SERVICE_ORIGIN "https://app.pelmora.com" CACHE STRING "Origin of the web service shown in the window")
set(VANTRO_STRIPE_CHECKOUT_HOST "checkout.stripe.com" CACHE STRING "Host of the hosted checkout pages")
set(VANTRO_STRIPE_BILLING_HOST "billing.stripe.com" CACHE STRING "Host of the billing portal")
set(VANTRO_SUPABASE_HOST_SUFFIX ".supabase.co" CACHE STRING "Domain suffix of sign-in project hosts")
set(VANTRO_PLAID_HOST_SUFFIX ".plaid.com" CACHE STRING "Domain suffix of bank-linking hosts")
# The product's update public key (the private half stays with the release process).
set(VANTRO_UPDATE_PUBLIC_KEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTlFNjc1NzQ3RkVBRDg3QQpSV1I2Mk9wL2RIWG1tZnplRkJXcmoxOGNZSGdSTlVXUkJYUTNGQ1gzVUFQUjcySjlTMXlTVlkvVAo="
    CACHE STRING "Base64 of the update signing public-key file")
# What the privileged update helper unpacks at most: about thirty times today's release (2.2 MB in
# 7 entries), so a release may grow a good deal before the caps need raising.
set(VANTRO_EXCHANGE_MAX_UNPACKED_MB 64 CACHE STRING "Largest unpacked release the privileged update helper installs, MiB")
set(VANTRO_EXCHANGE_MAX_ENTRIES 1024 CACHE STRING "Most entries of a release the privileged update helper installs")
set(VANTRO_EXTRA_CA_FILE "" CACHE FILEPATH "Extra CA certificate trusted by the program (demo and tests only)")
set(VANTRO_WPT_DIR "${PROJECT_SOURCE_DIR}/../shared/testdata/wpt" CACHE PATH "web-platform-tests data for the URL conformance tests")

option(VANTRO_BUILD_TESTS "Build the test suite" ON)
option(VANTRO_BUILD_BENCH "Build the benchmarks" ON)
option(VANTRO_BUILD_GTK "Build the GTK + WebKitGTK shell and the vantro program" ON)
# The window shell the program opens at run time: a folder of src/shell/ that builds the module
# vantro-shell-<name>.so (target vantro_shell_<name>) exporting vantro_shell_create.
set(VANTRO_SHELL "gtk" CACHE STRING "Window shell module the program opens (a folder of src/shell/)")
set(VANTRO_SHELL_TARGET "vantro_shell_${VANTRO_SHELL}")
set(VANTRO_SHELL_MODULE "vantro-shell-${VANTRO_SHELL}.so")
option(VANTRO_SANITIZE "Address and undefined-behaviour sanitizers" OFF)
option(VANTRO_FUZZ "libFuzzer targets (clang)" OFF)
option(VANTRO_DEMO "Demo build: trust the demo service CA and use the demo update key" OFF)

# The demo build trusts the demo service's own CA, made at configure time into the build tree.
if(VANTRO_DEMO AND NOT VANTRO_EXTRA_CA_FILE)
  include(${PROJECT_SOURCE_DIR}/tools/demo-service/certs.cmake)
  set(VANTRO_EXTRA_CA_FILE "${VANTRO_DEMO_CA_FILE}")
endif()

# The demo build verifies updates with its own key pair, made at configure time into the build
# tree (tools/release/make-demo-key); its releases are signed with the secret half there.
if(VANTRO_DEMO AND NOT DEFINED VANTRO_DEMO_UPDATE_PUBLIC_KEY)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/release/make-demo-key ${PROJECT_BINARY_DIR}/demo-keys
                  OUTPUT_VARIABLE demo_key OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE demo_key_rc)
  if(NOT demo_key_rc EQUAL 0)
    message(FATAL_ERROR "could not make the demo update key (is minisign installed?)")
  endif()
  set(VANTRO_DEMO_UPDATE_PUBLIC_KEY "${demo_key}")
endif()
