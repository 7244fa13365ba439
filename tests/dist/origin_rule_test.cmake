# cmake -P: the host settings accept exactly the origins a build may carry.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/quorvel-origin.cmake)

set(accepted
  "https://www.quorvel.example"
  "https://jogar.exemplo.org"
  "https://espelho.exemplo.org:8443"
  "https://10.0.0.5"
  "https://a")
set(refused
  "http://www.quorvel.example"
  "www.quorvel.example"
  "https://www.quorvel.example/"
  "https://www.quorvel.example/update/"
  "https://"
  "https://host:0"
  "https://host:65536"
  "https://host:"
  "https://-host"
  "https://host..example"
  "https://user@host"
  "https://host?x=1"
  "https://ho st"
  "https://host\"L\"x"
  "https://host\\\\x"
  "L\"https://host\"")

foreach(origin IN LISTS accepted)
  quorvel_origin_problem("${origin}" problem)
  if(problem)
    message(SEND_ERROR "refused ${origin}: ${problem}")
  endif()
endforeach()
foreach(origin IN LISTS refused)
  quorvel_origin_problem("${origin}" problem)
  if(NOT problem)
    message(SEND_ERROR "accepted ${origin}")
  endif()
endforeach()

# Former hosts: a comma-separated list of such origins, none of them a host still in use.
set(primary "https://jogar.exemplo.org")
set(fallback "https://espelho.exemplo.org")
set(former_accepted
  "https://antigo.exemplo.org"
  "https://antigo.exemplo.org,https://velho.exemplo.org:8443")
set(former_refused
  "http://antigo.exemplo.org"
  "https://antigo.exemplo.org/"
  "https://antigo.exemplo.org,"
  ",https://antigo.exemplo.org"
  "https://antigo.exemplo.org,,https://velho.exemplo.org"
  "https://antigo.exemplo.org, https://velho.exemplo.org"
  "https://antigo.exemplo.org,https://ANTIGO.exemplo.org"
  "https://jogar.exemplo.org"
  "https://antigo.exemplo.org,https://Espelho.exemplo.org"
  "https://antigo.exemplo.org\"L\"x")
foreach(list IN LISTS former_accepted)
  quorvel_former_origins_problem("${list}" "${primary}" "${fallback}" problem)
  if(problem)
    message(SEND_ERROR "refused former hosts ${list}: ${problem}")
  endif()
endforeach()
foreach(list IN LISTS former_refused)
  quorvel_former_origins_problem("${list}" "${primary}" "${fallback}" problem)
  if(NOT problem)
    message(SEND_ERROR "accepted former hosts ${list}")
  endif()
endforeach()
