# Windows resources for Orla's executables: res/orla.rc with the icon, the common-controls
# manifest and the version information, named for each executable.
enable_language(RC)

# orla_add_windows_resources(<target> <file name shown in the version information> [DIALOGS])
# DIALOGS adds the dialog templates and the About item's text.
function(orla_add_windows_resources target fileName)
    cmake_parse_arguments(R "DIALOGS" "" "" ${ARGN})
    string(REPLACE "." "," versionNumbers "${PROJECT_VERSION}")
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/res/orla.rc")
    # windres reports no dependencies, so a changed icon or manifest would go unnoticed.
    set_property(SOURCE "${PROJECT_SOURCE_DIR}/res/orla.rc" TARGET_DIRECTORY ${target} APPEND
        PROPERTY OBJECT_DEPENDS
        "${PROJECT_SOURCE_DIR}/res/orla.manifest" "${PROJECT_SOURCE_DIR}/res/icons/orla.ico")
    # The icon and the manifest are named relative to res/.
    target_include_directories(${target} PRIVATE
        "$<$<COMPILE_LANGUAGE:RC>:${PROJECT_SOURCE_DIR}/res>")
    target_compile_definitions(${target} PRIVATE
        "$<$<COMPILE_LANGUAGE:RC>:ORLA_FILE_NAME=${fileName}>"
        "$<$<COMPILE_LANGUAGE:RC>:ORLA_VERSION_TEXT=${PROJECT_VERSION}>"
        "$<$<COMPILE_LANGUAGE:RC>:ORLA_VERSION_NUMBERS=${versionNumbers}>")
    if(R_DIALOGS)
        target_compile_definitions(${target} PRIVATE
            "$<$<COMPILE_LANGUAGE:RC>:ORLA_DIALOGS>"
            "$<$<COMPILE_LANGUAGE:RC>:ORLA_HOMEPAGE_HOST=${ORLA_HOMEPAGE_HOST}>")
    endif()
endfunction()
