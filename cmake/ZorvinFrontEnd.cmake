# Builds the front end with Vite and embeds its output, Brotli-compressed, as
# the asset table of the desktop application.
if(NOT NODE_EXECUTABLE OR NOT NPM_EXECUTABLE)
  message(FATAL_ERROR "the front end needs node and npm on PATH: run scripts/setup")
endif()

set(ZORVIN_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(ZORVIN_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
if(NOT EXISTS ${ZORVIN_UI_DIR}/node_modules/.package-lock.json)
  message(FATAL_ERROR "ui/node_modules is missing: run scripts/setup (it runs npm ci in ui/)")
endif()

file(GLOB_RECURSE ZORVIN_UI_SOURCES CONFIGURE_DEPENDS ${ZORVIN_UI_DIR}/src/*)
set(ZORVIN_UI_INPUTS ${ZORVIN_UI_SOURCES} ${ZORVIN_UI_DIR}/index.html ${ZORVIN_UI_DIR}/vite.config.ts
    ${ZORVIN_UI_DIR}/app-context.json ${ZORVIN_UI_DIR}/package-lock.json ${ZORVIN_UI_DIR}/tsconfig.json)

# zorvin_embed_front_end(<output .cpp>): the command that produces the asset table source.
function(zorvin_embed_front_end output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${NPM_EXECUTABLE} exec --no -- tsc --noEmit -p ${ZORVIN_UI_DIR}
    COMMAND ${NPM_EXECUTABLE} exec --no -- vite build --logLevel warn --outDir ${ZORVIN_UI_DIST} --emptyOutDir
    COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/embed-assets.mjs ${ZORVIN_UI_DIST} ${output}
    WORKING_DIRECTORY ${ZORVIN_UI_DIR}
    DEPENDS ${ZORVIN_UI_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/embed-assets.mjs
    COMMENT "Building and embedding the front end"
    VERBATIM)
endfunction()

# zorvin_embed_file(<input> <output .cpp> <namespace::function>): one file as a byte array.
function(zorvin_embed_file input output symbol)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    VERBATIM)
endfunction()

# The application context's fixed values, read once from ui/app-context.json.
file(READ ${ZORVIN_UI_DIR}/app-context.json ZORVIN_CONTEXT_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZORVIN_UI_DIR}/app-context.json)
foreach(key productName version identifier description packageName maker website csp)
  string(JSON ZORVIN_CTX_${key} GET "${ZORVIN_CONTEXT_JSON}" ${key})
endforeach()
foreach(key label url title width height minWidth minHeight)
  string(JSON ZORVIN_CTX_window_${key} GET "${ZORVIN_CONTEXT_JSON}" window ${key})
endforeach()
