# Sourced by run-tests.sh: which failed cases of a CTest run get a second run.
#
# Under load Wine now and then ends a test process with a segmentation fault after the case has
# passed and printed all its output. Only such a case runs again: CTest reports it as SEGFAULT and
# its recorded output ends the way GoogleTest ends a passed run ("[  PASSED  ] N test(s)." and no
# "[  FAILED  ]" line). Any other failure (a failed assertion, a time-out, a crash before the output
# was complete, an exit status) is the run's failure.

# crashed_after_passing CONSOLE_LOG TEST_LOG: CONSOLE_LOG is CTest's own output (-O), TEST_LOG its
# Testing/Temporary/LastTest.log. Prints one line "NUMBER NAME" per failed case that may run again;
# returns 1 when the run failed in any other way, or CTest's failure list cannot be read.
crashed_after_passing() {
  local console=$1 test_log=$2 line number name reason listed=0 eligible=0 failed_count
  failed_count=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of [0-9]*$/\1/p' "$console" | tail -n 1)
  [ -n "$failed_count" ] && [ "$failed_count" -gt 0 ] || return 1
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*([0-9]+)\ -\ (.*)\ \(([^\(\)]*)\)$ ]] || continue
    number=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]} reason=${BASH_REMATCH[3]}
    listed=$((listed + 1))
    [ "$reason" = SEGFAULT ] || continue
    output_shows_a_pass "$test_log" "$number" || continue
    eligible=$((eligible + 1))
    printf '%s %s\n' "$number" "$name"
  done < <(sed -n '/^The following tests FAILED:$/,/^$/p' "$console")
  [ "$listed" = "$failed_count" ] && [ "$eligible" = "$listed" ]
}

# output_shows_a_pass TEST_LOG NUMBER: the recorded output of test NUMBER holds GoogleTest's final
# line of a passed run and no failed test (the output of a Windows program ends its lines in CR LF).
output_shows_a_pass() {
  awk -v wanted="$2" '
    /^[0-9]+\/[0-9]+ Testing: / { split($1, at, "/"); inside = (at[1] == wanted); output = 0; next }
    inside && /^Output:$/ { output = 1; getline; next }
    inside && /^<end of output>$/ { output = 0; next }
    output {
      sub(/\r$/, "")
      if ($0 ~ /^\[  PASSED  \] [1-9][0-9]* tests?\.$/) passed = 1
      if ($0 ~ /^\[  FAILED  \]/) failed = 1
    }
    END { exit !(passed && !failed) }' "$1"
}

# failed_numbers CONSOLE_LOG: the numbers of the tests in CTest's failure list, one a line.
failed_numbers() {
  sed -n '/^The following tests FAILED:$/,/^$/s/^[[:space:]]*\([0-9][0-9]*\) - .*/\1/p' "$1"
}
