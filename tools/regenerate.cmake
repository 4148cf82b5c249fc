# Regenerates the grammar tables into OUT and compares them with the
# committed files of SRC/reader/grammar.
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${GEN} ${SRC}/reader/grammar/pde.grammar ${OUT}/pdetables.cpp ${OUT}/pdeactions.h
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lalrgen failed (${rc})")
endif()
foreach(f pdetables.cpp pdeactions.h)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${f} ${SRC}/reader/grammar/${f} RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "reader/grammar/${f} is not what reader/grammar/pde.grammar gives: run tools/lalrgen")
  endif()
endforeach()
