# Version record of the build: taken from git when the source is a checkout.
find_package(Git QUIET)
set(CORVANE_GIT_DATE "unknown date")
set(CORVANE_GIT_LINE "no version control information")
if(GIT_FOUND AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _date
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc1)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 "--format=%ci %h %s"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _line
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc2)
  # Tags only: branch names depend on the checkout, not on the check-in.
  execute_process(COMMAND ${GIT_EXECUTABLE} tag --points-at HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _tags
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT _tags STREQUAL "")
    string(REPLACE "\n" ", " _tags "${_tags}")
    set(_line "${_line} (tags: ${_tags})")
  endif()
  if(_rc1 EQUAL 0 AND NOT _date STREQUAL "")
    set(CORVANE_GIT_DATE "${_date}")
  endif()
  if(_rc2 EQUAL 0 AND NOT _line STREQUAL "")
    # The line lands in a C++ string literal: a commit subject may hold quotes or backslashes.
    string(REPLACE "\\" "\\\\" _line "${_line}")
    string(REPLACE "\"" "\\\"" _line "${_line}")
    set(CORVANE_GIT_LINE "${_line}")
  endif()
endif()
