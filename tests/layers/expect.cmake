# Runs the layer check on the small tree beside this file and expects exactly its faults.
#   cmake -DCHECK=<check_layers.cmake> -P expect.cmake
cmake_minimum_required(VERSION 3.25)
set(here ${CMAKE_CURRENT_LIST_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${here} -DTABLE=${here}/layers.txt -P ${CHECK}
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward arrows:\n${out}${err}")
endif()
set(expected
  "bench/b.cpp includes high/top.h: bench may not include high"
  "src/high/top.cpp includes ../low/base.h: climbs out of its folder"
  "src/high/top.cpp includes testing/helper.h: only tests include testing/"
  "src/high/top.cpp includes other/x.h: the folder other is not in the table"
  "src/low/base.cpp includes high/top.h: low may not include high")
string(REGEX MATCHALL "[^\n]* includes [^\n]*: [^\n]*" found "${err}")
if(NOT found STREQUAL expected)
  list(JOIN expected "\n" e)
  list(JOIN found "\n" f)
  message(FATAL_ERROR "expected the faults\n${e}\nbut the check reported\n${f}")
endif()
