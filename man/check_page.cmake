# cmake -DMAN=man -DPAGE=file.1 -DPROGRAM=exe -P check_page.cmake: formats the page as man does
# for a terminal and fails on any warning groff gives, or on an option that PROGRAM's --help
# lists and the page does not.
execute_process(
    COMMAND ${MAN} --warnings -E UTF-8 -l ${PAGE}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE text
    ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${PAGE}: man exited with ${status}:\n${warnings}")
endif()

execute_process(
    COMMAND env -u DISPLAY -u WAYLAND_DISPLAY ${PROGRAM} --help
    RESULT_VARIABLE status
    OUTPUT_VARIABLE help)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help exited with ${status}")
endif()
file(READ ${PAGE} source)
string(REGEX MATCHALL "--[a-z][a-z-]*[a-z]" options "${help}")
list(REMOVE_DUPLICATES options)
set(missing "")
foreach(option ${options})
    string(REPLACE "-" "\\-" spelled "${option}")
    string(FIND "${source}" "${spelled}" at)
    if(at EQUAL -1)
        list(APPEND missing ${option})
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "${PAGE} does not describe ${missing}, which --help lists")
endif()
