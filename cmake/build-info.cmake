# Writes the build's version header: the version from the repository's VERSION file and the commit
# the sources came from. Run at every build (cmake -P), so a new commit needs no reconfigure; the
# header is replaced only when its text changes, so nothing recompiles otherwise.
#   -DSOURCE_DIR=<repository> -DOUTPUT=<header>
file(STRINGS "${SOURCE_DIR}/VERSION" version LIMIT_COUNT 1)
string(STRIP "${version}" version)
if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION must hold MAJOR.MINOR.PATCH, found '${version}'")
endif()
set(numbers "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
foreach(part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
  if(part GREATER 65535)
    message(FATAL_ERROR "VERSION parts must be at most 65535 (Windows version resource): '${version}'")
  endif()
endforeach()

# A source tree without git (an exported archive) names its commit through QUORVEL_COMMIT.
set(commit "$ENV{QUORVEL_COMMIT}")
if(commit STREQUAL "")
  execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_status)
  if(git_status EQUAL 0)
    # Tracked files that differ from the commit make the build something the commit alone does not
    # describe.
    # No optional locks: a build must not hold the index lock while the developer runs git.
    execute_process(COMMAND git --no-optional-locks -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changes ERROR_QUIET)
    if(NOT changes STREQUAL "")
      string(APPEND commit "-modified")
    endif()
  else()
    set(commit "unknown")
  endif()
endif()
if(NOT commit MATCHES "^[0-9A-Za-z._-]+$")
  message(FATAL_ERROR "QUORVEL_COMMIT may hold only letters, digits, '.', '_' and '-': '${commit}'")
endif()

# The product version shown by Explorer carries the commit too, shortened: 1.0.0+0123456789ab.
set(short_commit "${commit}")
if(commit MATCHES "^([0-9a-f]+)(.*)$")
  string(SUBSTRING "${CMAKE_MATCH_1}" 0 12 short_commit)
  string(APPEND short_commit "${CMAKE_MATCH_2}")
endif()
set(text "// Generated at build time from VERSION and git; do not edit.
#pragma once
#define QUORVEL_VERSION \"${version}\"
#define QUORVEL_VERSION_NUMBERS ${numbers}
#define QUORVEL_COMMIT \"${commit}\"
#define QUORVEL_PRODUCT_VERSION \"${version}+${short_commit}\"
")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
