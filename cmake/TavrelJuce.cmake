# Makes JUCE's CMake API available from the sources that scripts/fetch-juce.sh
# unpacked into the build tree.
#
# Debian's JUCEConfig.cmake points at /usr, so the pieces are loaded here
# directly: the module support and utility scripts of JUCE 8, juceaide from
# Debian 12's JUCE 7 (Debian 13's juceaide needs a newer glibc), and every
# module the plug-in and its tools use. VST3_HELPER.cmake is deliberately not
# included: JUCE then builds its own VST3 helper when one is needed.
# scripts/mend-juce.sh mends faults of JUCE's Linux web view and windows
# before use.

set(TAVREL_JUCE_DIR "" CACHE PATH "Folder that scripts/fetch-juce.sh unpacked JUCE into")

if(NOT TAVREL_JUCE_DIR)
    execute_process(
        COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-juce.sh" "${CMAKE_BINARY_DIR}"
        OUTPUT_VARIABLE fetched_dir
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE fetch_result)
    if(NOT fetch_result EQUAL 0)
        message(FATAL_ERROR "scripts/fetch-juce.sh failed; run scripts/setup.sh first")
    endif()
    set(TAVREL_JUCE_DIR "${fetched_dir}" CACHE PATH "Folder that scripts/fetch-juce.sh unpacked JUCE into" FORCE)
endif()

# Every configure: a tree unpacked before a mend was added gets it too.
execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/mend-juce.sh" "${TAVREL_JUCE_DIR}"
    RESULT_VARIABLE mend_result)
if(NOT mend_result EQUAL 0)
    message(FATAL_ERROR "scripts/mend-juce.sh failed on ${TAVREL_JUCE_DIR}")
endif()

file(GLOB juce_cmake_dirs "${TAVREL_JUCE_DIR}/root/usr/lib/*/cmake/JUCE-8.*")
list(GET juce_cmake_dirs 0 juce_cmake_dir)
file(GLOB juceaide_candidates "${TAVREL_JUCE_DIR}/juce7/usr/lib/*/juce/juceaide")
list(GET juceaide_candidates 0 juceaide_location)
set(TAVREL_JUCE_MODULES_DIR "${TAVREL_JUCE_DIR}/root/usr/share/juce/modules")

if(NOT EXISTS "${juce_cmake_dir}/JUCEUtils.cmake" OR NOT EXISTS "${juceaide_location}")
    message(FATAL_ERROR "JUCE is incomplete in ${TAVREL_JUCE_DIR}; delete it and run scripts/fetch-juce.sh again")
endif()

if(NOT TARGET juce::juceaide)
    add_executable(juce::juceaide IMPORTED GLOBAL)
    set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${juceaide_location}")
endif()

set(JUCE_MODULES_DIR "${TAVREL_JUCE_MODULES_DIR}" CACHE INTERNAL "The path to JUCE modules")
include("${juce_cmake_dir}/JUCEModuleSupport.cmake")
include("${juce_cmake_dir}/JUCEUtils.cmake")

foreach(module IN ITEMS
        juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
        juce_audio_basics juce_audio_formats juce_audio_processors juce_audio_plugin_client
        juce_dsp)
    juce_add_module("${TAVREL_JUCE_MODULES_DIR}/${module}" ALIAS_NAMESPACE juce)
endforeach()

# JUCE's front-end library, served to the editor's page as it comes with this JUCE.
set(TAVREL_JUCE_JAVASCRIPT_DIR "${TAVREL_JUCE_MODULES_DIR}/juce_gui_extra/native/javascript")

# Lets a tool or test target compile against a static library whose JUCE
# modules are linked privately (the plug-in's shared code, the host's JUCE):
# it sees the same headers and settings without compiling JUCE again.
function(tavrel_use_juce_library target library)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
    target_compile_features(${target} PRIVATE cxx_std_17)
    target_link_libraries(${target} PRIVATE ${library})
endfunction()
