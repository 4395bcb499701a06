# Runs an image that saves itself, then the saved file, and checks both exit codes.
# -DVM=command|arguments (joined with |) -DIMAGE=built image -DWORK=scratch folder
# -DRESUME=arguments (joined with |) added to the second run only
string(REPLACE "|" ";" vm "${VM}")
string(REPLACE "|" ";" resume "${RESUME}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${IMAGE} ${WORK}/resumption.image)
execute_process(COMMAND ${vm} ${WORK}/resumption.image RESULT_VARIABLE first)
if(NOT first EQUAL 10)
  message(FATAL_ERROR "the first run ended with ${first}, not 10")
endif()
execute_process(COMMAND ${vm} ${resume} ${WORK}/resumption.image RESULT_VARIABLE second)
if(NOT second EQUAL 20)
  message(FATAL_ERROR "the resumed run ended with ${second}, not 20")
endif()
