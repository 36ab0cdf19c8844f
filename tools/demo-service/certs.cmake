# The demo service's CA and localhost certificate, made at configure time into the build tree
# (never into the sources). Include this before anything reads VANTRO_DEMO_CA_FILE; including it
# again is harmless. Sets, in the including directory's scope:
#   VANTRO_DEMO_CERT_DIR   the directory holding ca.pem, server.pem, server.key
#   VANTRO_DEMO_CA_FILE    ca.pem, the CA the demo build trusts
set(VANTRO_DEMO_CERT_DIR "${PROJECT_BINARY_DIR}/demo-certs")
set(VANTRO_DEMO_CA_FILE "${VANTRO_DEMO_CERT_DIR}/ca.pem")
if(NOT EXISTS "${VANTRO_DEMO_CA_FILE}")
  execute_process(
    COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/make-certs.sh" "${VANTRO_DEMO_CERT_DIR}"
    RESULT_VARIABLE vantro_demo_certs_result)
  if(NOT vantro_demo_certs_result EQUAL 0)
    message(FATAL_ERROR "make-certs.sh failed (${vantro_demo_certs_result})")
  endif()
endif()
