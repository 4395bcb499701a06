# Runs an image with a copy of the product whose ini file picks the 3-D back end.
# -DVM=product -DRUN=scripts/vm -DOPTIONS=VM options joined with | -DIMAGE=file -DWORK=directory
# -DOPENGL=0|1
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${VM} DESTINATION ${WORK})
cmake_path(GET VM FILENAME executable)
file(WRITE ${WORK}/Vesk32KezVM.ini "[Global]\r\nQ3DXUsesOpenGL=${OPENGL}\r\nDynamicConsole=0\r\n")
string(REPLACE "|" ";" options "${OPTIONS}")
execute_process(COMMAND env JEXLET_VM_EXECUTABLE=${WORK}/${executable} ${RUN} ${options} ${IMAGE} WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the image quit with ${code}")
endif()
