# Fails when the committed sample images differ from what orla-make-firmware makes now, so that
# a change to the generator cannot leave stale samples behind. Run with
#   -DMAKER=<orla-make-firmware> -DSAMPLES=<res/firmware> -DWORK=<scratch folder>
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${MAKER}" "${WORK}" COMMAND_ERROR_IS_FATAL ANY)
foreach(id 130 135 141)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/${id}.bin"
                            "${SAMPLES}/${id}.bin"
                    RESULT_VARIABLE different)
    if(different)
        message(FATAL_ERROR "${SAMPLES}/${id}.bin differs from the generator's output; "
                            "run orla-make-firmware ${SAMPLES} and commit the images")
    endif()
endforeach()
