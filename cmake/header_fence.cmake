# Every layer is included from one root (src), so any header there is reachable by its path. A
# fence takes some of them out of a target's reach: a directory of stand-ins, one per fenced
# header, each stopping the compilation with the message. It is searched with -iquote, which
# comes before every -I directory for "..." includes, so the stand-in is what the target finds.
# `headers` are paths as included ("rtc/dcep.h"); scope is PRIVATE, INTERFACE or PUBLIC.
function(corvane_header_fence target scope name message)
  set(dir ${CMAKE_BINARY_DIR}/header_fences/${name})
  file(REMOVE_RECURSE ${dir})  # a header that has left the fenced set must be reachable again
  foreach(header ${ARGN})
    file(WRITE ${dir}/${header} "#error \"${header}: ${message}\"\n")
  endforeach()
  target_compile_options(${target} ${scope} -iquote${dir})
endfunction()
