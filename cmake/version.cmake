# Version record of the build: taken from git when the source is a checkout.
find_package(Git QUIET)
set(CORVANE_GIT_DATE "unknown date")
set(CORVANE_GIT_LINE "no version control information")
if(GIT_FOUND AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _date
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc1)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 "--format=%ci %h %s%d"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _line
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc2)
  if(_rc1 EQUAL 0 AND NOT _date STREQUAL "")
    set(CORVANE_GIT_DATE "${_date}")
  endif()
  if(_rc2 EQUAL 0 AND NOT _line STREQUAL "")
    set(CORVANE_GIT_LINE "${_line}")
  endif()
endif()
