# cmake -DMAN=man -DPAGE=file.1 -P check_page.cmake: formats the page as man does for a terminal,
# and fails on any warning groff gives.
execute_process(
    COMMAND ${MAN} --warnings -E UTF-8 -l ${PAGE}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE text
    ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${PAGE}: man exited with ${status}:\n${warnings}")
endif()
if(NOT text MATCHES "NAME")
    message(FATAL_ERROR "${PAGE}: formatted to no page:\n${text}")
endif()
