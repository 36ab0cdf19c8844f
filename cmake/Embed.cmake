# Embeds a file in the program as a byte array: vantro_embed(<target> <symbol> <file> [BROTLI]).
# The generated source defines `extern const std::string_view <symbol>;` in namespace
# vantro::resources. With BROTLI the bytes are compressed (RFC 7932) at build time.
function(vantro_embed target symbol input)
  cmake_parse_arguments(E "BROTLI" "" "" ${ARGN})
  set(out_dir ${PROJECT_BINARY_DIR}/generated/resources)
  set(source ${input})
  if(E_BROTLI)
    find_program(BROTLI_TOOL brotli REQUIRED)
    get_filename_component(name ${input} NAME)
    set(source ${out_dir}/${name}.br)
    add_custom_command(OUTPUT ${source}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${BROTLI_TOOL} --best --force --output=${source} ${input}
      DEPENDS ${input} VERBATIM)
  endif()
  set(cpp ${out_dir}/${symbol}.cpp)
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${cpp} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedWrite.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/EmbedWrite.cmake VERBATIM)
  target_sources(${target} PRIVATE ${cpp})
endfunction()
