# cmake -DKEY_DIR=<folder with trusted.pub, other.pub> -DWORK=<folder> -P manifest_key_test.cmake:
# the key check of the configure step passes the points of P-256 and stops on anything else, and a
# configure of the launcher with such a key stops with the check's message.
cmake_minimum_required(VERSION 3.25)
get_filename_component(repo ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
include(${repo}/cmake/QuorvelManifestKey.cmake)
file(REMOVE_RECURSE ${WORK})

set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
# The key with one bit of Y flipped: the lowest bit of the character at `at` (Y is characters 43 to 85).
function(flip_one_bit key at out)
  string(SUBSTRING "${key}" ${at} 1 character)
  string(FIND "${alphabet}" "${character}" value)
  math(EXPR flipped "${value} ^ 1")
  string(SUBSTRING "${alphabet}" ${flipped} 1 replacement)
  math(EXPR after "${at} + 1")
  string(SUBSTRING "${key}" 0 ${at} head)
  string(SUBSTRING "${key}" ${after} -1 tail)
  set(${out} "${head}${replacement}${tail}" PARENT_SCOPE)
endfunction()

set(points)
foreach(name trusted other)
  file(READ ${KEY_DIR}/${name}.pub key)
  string(STRIP "${key}" key)
  list(APPEND points "${key}")
endforeach()
list(GET points 0 trusted)
string(REPEAT "A" 86 zeros)
string(REPEAT "/" 85 ones)
flip_one_bit("${trusted}" 60 flipped_middle)
flip_one_bit("${trusted}" 84 flipped_late)
set(off_curve "${zeros}==" "${ones}w==" "${flipped_middle}" "${flipped_late}")
set(malformed "${zeros}=" "${zeros}AA" "${zeros}B=" "x${trusted}" "")

foreach(key IN LISTS points)
  quorvel_manifest_key_problem("${key}" ${WORK} problem)
  if(problem)
    message(SEND_ERROR "refused the point ${key}: ${problem}")
  endif()
endforeach()
foreach(key IN LISTS off_curve)
  quorvel_manifest_key_problem("${key}" ${WORK} problem)
  if(NOT problem MATCHES "is not a point of the P-256 curve")
    message(SEND_ERROR "${key}: '${problem}' instead of the curve refusal")
  endif()
endforeach()
foreach(key IN LISTS malformed)
  quorvel_manifest_key_problem("${key}" ${WORK} problem)
  if(NOT problem MATCHES "is not the base64 of a 64-byte key")
    message(SEND_ERROR "'${key}': '${problem}' instead of the format refusal")
  endif()
endforeach()

# The launcher's own configure step, with a valid key first and the flipped one after it.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${repo} -B ${WORK}/configure
    -DCMAKE_TOOLCHAIN_FILE=${repo}/cmake/mingw32-toolchain.cmake
    "-DQUORVEL_MANIFEST_PUBLIC_KEY=${trusted},${flipped_late}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
# CMake wraps its messages; the key is looked for as text ('+' and '/' are no pattern).
string(REGEX REPLACE "[ \n]+" " " flat "${output}")
string(FIND "${flat}" "QUORVEL_MANIFEST_PUBLIC_KEY: '${flipped_late}' is not a point of the P-256 curve" named)
if(status EQUAL 0)
  message(SEND_ERROR "the configure step took a key off the curve:\n${output}")
elseif(named EQUAL -1)
  message(SEND_ERROR "the configure step stopped, but without the key's message:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK})
