# Embeds a data file into the program as a byte array, so that configuration data keeps one
# readable home in the source tree and the program needs no file at run time.
#
# Included: vocalio_embed_file(TARGET FILE SYMBOL) adds a generated source to TARGET that
# defines `extern const unsigned char SYMBOL[]` and `extern const std::size_t SYMBOLSize`,
# regenerated whenever FILE changes.
# As a script (cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P EmbedFile.cmake): writes that source.

if(CMAKE_SCRIPT_MODE_FILE)
    file(READ "${INPUT}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    file(WRITE "${OUTPUT}.tmp"
        "// Generated from ${INPUT}; edit that file instead.\n"
        "#include <cstddef>\n"
        "extern const unsigned char ${SYMBOL}[] = {\n    ${bytes}};\n"
        "extern const std::size_t ${SYMBOL}Size = sizeof(${SYMBOL});\n")
    file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
    file(REMOVE "${OUTPUT}.tmp")
    return()
endif()

set(VOCALIO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(vocalio_embed_file target input symbol)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
                -P ${VOCALIO_EMBED_SCRIPT}
        DEPENDS ${input} ${VOCALIO_EMBED_SCRIPT}
        COMMENT "Embedding ${input}"
        VERBATIM)
    target_sources(${target} PRIVATE ${output})
endfunction()
