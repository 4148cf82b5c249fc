# Regenerates the grammar tables into OUT and compares them with the
# committed files of SRC/reader.
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${GEN} ${SRC}/reader/pde.grammar ${OUT}/pdetables.cpp ${OUT}/pdeactions.h
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lalrgen failed (${rc})")
endif()
foreach(f pdetables.cpp pdeactions.h)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${f} ${SRC}/reader/${f} RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "reader/${f} is not what reader/pde.grammar gives: run tools/lalrgen")
  endif()
endforeach()
