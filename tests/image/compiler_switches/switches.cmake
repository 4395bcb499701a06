# Runs the image plainly, with --tracestores and with --dpcso, and checks that each switch changes
# the machine code of the method it concerns and of no other.
# -DVM=command|arguments (joined with |) -DIMAGE=built image
string(REPLACE "|" ";" vm "${VM}")

# The sizes the image prints, as the store's and the primitive's, after the switch words given.
function(code_sizes store primitive)
  execute_process(COMMAND ${vm} ${ARGN} ${IMAGE} OUTPUT_VARIABLE output RESULT_VARIABLE result)
  string(REGEX MATCH "store ([0-9]+)[\r\n]+primitive ([0-9]+)" found "${output}")
  if(NOT result EQUAL 0 OR NOT found OR CMAKE_MATCH_1 EQUAL 0 OR CMAKE_MATCH_2 EQUAL 0)
    message(FATAL_ERROR "the run with '${ARGN}' ended with ${result} and printed: ${output}")
  endif()
  set(${store} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${primitive} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

code_sizes(store primitive)
code_sizes(tracedStore tracedPrimitive --tracestores)
code_sizes(offsetStore offsetPrimitive --dpcso 64)
if(NOT tracedStore GREATER store OR NOT tracedPrimitive EQUAL primitive)
  message(FATAL_ERROR "--tracestores: store ${store} -> ${tracedStore}, primitive ${primitive} -> ${tracedPrimitive}")
endif()
if(NOT offsetPrimitive GREATER primitive OR NOT offsetStore EQUAL store)
  message(FATAL_ERROR "--dpcso: store ${store} -> ${offsetStore}, primitive ${primitive} -> ${offsetPrimitive}")
endif()
message(STATUS "store ${store} -> ${tracedStore}, primitive ${primitive} -> ${offsetPrimitive}")
