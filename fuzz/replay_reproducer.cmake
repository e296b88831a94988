# Replays one stored reproducer: cmake -DTARGET=<fuzz target> -DINPUT=<file> -DLIMIT_MB=<n>
# -DLIMIT_SECONDS=<n> -P replay_reproducer.cmake. Fails on whatever libFuzzer counts as a finding
# (a crash, a sanitizer report, a time-out, one allocation of LIMIT_MB or more), when the process's
# peak memory passed LIMIT_MB (memory taken in many small pieces is amplification too, and a run
# this short may end before libFuzzer's once-a-second memory check looks) and when the run takes
# longer than LIMIT_SECONDS of wall time: libFuzzer's own -timeout has let a file of 19 s pass,
# so the process is also killed from here.
execute_process(
  COMMAND ${TARGET} -timeout=${LIMIT_SECONDS} -rss_limit_mb=${LIMIT_MB} -malloc_limit_mb=${LIMIT_MB}
          -print_final_stats=1 ${INPUT}
  TIMEOUT ${LIMIT_SECONDS}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(status MATCHES "timeout")
  message(FATAL_ERROR "${output}\n${INPUT}: the fuzz target ran for more than ${LIMIT_SECONDS} s")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${output}\n${INPUT}: the fuzz target ended with status ${status}")
endif()
if(NOT output MATCHES "stat::peak_rss_mb: *([0-9]+)")
  message(FATAL_ERROR "${output}\n${INPUT}: the fuzz target did not report its peak memory")
endif()
if(CMAKE_MATCH_1 GREATER LIMIT_MB)
  message(FATAL_ERROR "${INPUT}: peak memory ${CMAKE_MATCH_1} MB, over the ${LIMIT_MB} MB a reproducer may take")
endif()
