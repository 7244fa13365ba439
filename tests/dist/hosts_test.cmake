# cmake -DCXX=<compiler> -DWORK=<folder> -P hosts_test.cmake: the hosts given at configure time
# become the launcher's built-in addresses, each one alone too; none given keeps the built-in ones;
# former hosts become the list the launcher moves settings away from.
cmake_minimum_required(VERSION 3.25)
get_filename_component(repo ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
# The hosts written into the source, for the cases that give none.
file(READ ${repo}/src/settings/server_addresses.h addresses)
foreach(which PRIMARY FALLBACK)
  if(NOT addresses MATCHES "#define QUORVEL_${which}_ORIGIN L\"([^\"]+)\"")
    message(FATAL_ERROR "no built-in QUORVEL_${which}_ORIGIN in src/settings/server_addresses.h")
  endif()
  string(TOLOWER ${which} name)
  set(builtin_${name} "${CMAKE_MATCH_1}")
endforeach()

# primary|fallback|former hosts as given (empty: not given)
set(cases
  "https://jogar.exemplo.org|https://espelho.exemplo.org:8443|"
  "https://jogar.exemplo.org||https://antigo.exemplo.org"
  "|https://espelho.exemplo.org|https://antigo.exemplo.org,https://velho.exemplo.org:8443"
  "||")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}|")
  list(GET parts 0 QUORVEL_PRIMARY_ORIGIN)
  list(GET parts 1 QUORVEL_FALLBACK_ORIGIN)
  list(GET parts 2 QUORVEL_FORMER_ORIGINS)
  string(REPLACE "," "\", L\"" expected_former "${QUORVEL_FORMER_ORIGINS}")
  set(QUORVEL_GENERATED_DIR ${WORK}/case-${index})
  file(REMOVE_RECURSE ${QUORVEL_GENERATED_DIR})
  include(${repo}/cmake/QuorvelHosts.cmake)
  set(primary "${QUORVEL_PRIMARY_ORIGIN}")
  if(primary STREQUAL "")
    set(primary "${builtin_primary}")
  endif()
  set(fallback "${QUORVEL_FALLBACK_ORIGIN}")
  if(fallback STREQUAL "")
    set(fallback "${builtin_fallback}")
  endif()
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only -I${repo}/src -I${QUORVEL_GENERATED_DIR}
      "-DEXPECTED_PRIMARY=L\"${primary}\"" "-DEXPECTED_FALLBACK=L\"${fallback}\""
      "-DEXPECTED_FORMER=L\"${expected_former}\""
      ${CMAKE_CURRENT_LIST_DIR}/hosts_check.cpp
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "hosts '${case}' did not become primary ${primary}, fallback ${fallback}:\n${errors}")
  endif()
  file(REMOVE_RECURSE ${QUORVEL_GENERATED_DIR})
  math(EXPR index "${index} + 1")
endforeach()
file(REMOVE_RECURSE ${WORK})
