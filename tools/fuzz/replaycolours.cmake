# Checks that the plot-file fuzz driver replays a picture in its colours, as
# a view job does: cmake -DQVFUZZ=... -DSEED=file.pg6 -P replaycolours.cmake.
# The driver reads the seed unmutated, keeps its scratch folder and the
# replay's EPS page there must set at least one colour that is no gray (a
# driver that skipped the programs' start-up replays with empty palettes,
# everything in black).
execute_process(COMMAND ${QVFUZZ} --as-is --keep --plotfile ${SEED} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
string(REGEX MATCH "the scratch folder is ([^\n]+)" _ "${out}")
set(folder "${CMAKE_MATCH_1}")
if(NOT rc EQUAL 0 OR folder STREQUAL "" OR NOT EXISTS "${folder}/replay.eps")
  message(FATAL_ERROR "qvfuzz did not replay ${SEED} (exit ${rc}):\n${out}")
endif()
file(STRINGS "${folder}/replay.eps" colours REGEX "^[0-9.]+ [0-9.]+ [0-9.]+ C$")
file(REMOVE_RECURSE "${folder}")
set(hues 0)
foreach(c ${colours})
  string(REPLACE " " ";" rgb "${c}")
  list(GET rgb 0 r)
  list(GET rgb 1 g)
  list(GET rgb 2 b)
  if(NOT (r STREQUAL g AND g STREQUAL b))
    math(EXPR hues "${hues} + 1")
  endif()
endforeach()
list(LENGTH colours count)
if(hues EQUAL 0)
  message(FATAL_ERROR "the replay of ${SEED} set ${count} colours, none of them other than gray or black")
endif()
message("replayed in colour: ${hues} of ${count} colours are no gray")
