# The editor's page, compiled into the plug-in as the `WebAssets` byte arrays
# (header WebAssets.h, namespace WebAssets). Each resource is named after its
# file: "preset-manager.js" becomes presetmanager_js, "index.html" index_html.
#
# JUCE's two front-end library files are copied at build time from the JUCE
# that this build compiles, so the page always speaks the same protocol as the
# relays and native functions it talks to.

set(tavrel_web_dir "${CMAKE_CURRENT_SOURCE_DIR}/web")
set(tavrel_juce_web_dir "${CMAKE_CURRENT_BINARY_DIR}/web/js/juce")

set(tavrel_juce_web_files)
foreach(file IN ITEMS index.js check_native_interop.js)
    add_custom_command(
        OUTPUT "${tavrel_juce_web_dir}/${file}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${tavrel_juce_web_dir}"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${TAVREL_JUCE_JAVASCRIPT_DIR}/${file}" "${tavrel_juce_web_dir}/${file}"
        DEPENDS "${TAVREL_JUCE_JAVASCRIPT_DIR}/${file}"
        COMMENT "Copying JUCE's front-end library file ${file}"
        VERBATIM)
    list(APPEND tavrel_juce_web_files "${tavrel_juce_web_dir}/${file}")
endforeach()

juce_add_binary_data(WebAssets
    HEADER_NAME WebAssets.h
    NAMESPACE WebAssets
    SOURCES
        "${tavrel_web_dir}/index.html"
        "${tavrel_web_dir}/css/styles.css"
        "${tavrel_web_dir}/js/app.js"
        "${tavrel_web_dir}/js/i18n.js"
        "${tavrel_web_dir}/js/preset-manager.js"
        ${tavrel_juce_web_files}
        "${tavrel_web_dir}/img/birds.png"
        "${tavrel_web_dir}/css/eb-garamond.css"
        "${tavrel_web_dir}/fonts/EBGaramond-Regular.woff2"
        "${tavrel_web_dir}/fonts/EBGaramond-Italic.woff2"
        "${tavrel_web_dir}/fonts/EBGaramond-Bold.woff2")
