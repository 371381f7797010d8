# tarvolen_embed_files(OUTPUT f SYMBOL s NAMESPACE ns BASE dir FILES ...)
# Generates a C++ source holding the files' bytes as an array of
# tarvolen::core::EmbeddedFile {name, text}, name relative to BASE, in the
# order given. Rebuilt whenever one of the files changes.
function(tarvolen_embed_files)
  cmake_parse_arguments(E "" "OUTPUT;SYMBOL;NAMESPACE;BASE" "FILES" ${ARGN})
  string(REPLACE ";" "|" files_arg "${E_FILES}")
  add_custom_command(
    OUTPUT ${E_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${E_OUTPUT} -DSYMBOL=${E_SYMBOL} -DNAMESPACE=${E_NAMESPACE}
            -DBASE=${E_BASE} "-DFILES=${files_arg}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_files_script.cmake
    DEPENDS ${E_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_files_script.cmake
    COMMENT "Embedding ${E_SYMBOL}"
    VERBATIM)
endfunction()
