# Every mention of the tool's version in what a user reads must be the version the build
# takes from project(VERSION). README.md is the repository's front page and cannot be
# configured, so its mentions are written out and must be moved by hand with the version; the
# manual page and the Windows README take it from placeholders, so their sources need hold
# none, and what configure made of them must name it.
#   cmake -DVERSION=1.01 -DMUST_NAME=file|file -DMAY_NAME=file|file -P check_version.cmake
# MUST_NAME: files that must name the version at least once; MAY_NAME: files that may name it.
#
# A mention is a dotted number after the tool's name (quarrenfold-extract 1.01, the packages'
# quarrenfold-extract-1.01-... and quarrenfold-extract_1.01_...), after "Extractor" (the
# banner, the Windows README's title) or written as v1.01, in any case. Other dotted numbers,
# such as another program's version, are not the tool's.
cmake_minimum_required(VERSION 3.25)
if(NOT VERSION MATCHES "^[0-9]+(\\.[0-9]+)+$")
  message(FATAL_ERROR "not a version to look for: \"${VERSION}\"")
endif()
set(mention "(quarrenfold[-_]extract[-_ ]v?|extractor v?|[^a-z0-9_.-]v)[0-9]+(\\.[0-9]+)+")

set(failures 0)
# check(FILE NEEDED): every mention in FILE is VERSION; NEEDED says there must be one.
function(check file needed)
  if(NOT EXISTS "${file}")
    message(SEND_ERROR "${file} is not there")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
    return()
  endif()
  file(READ "${file}" text)
  # A newline before the text lets a v1.01 at its very start count as well.
  set(text "\n${text}")
  string(TOLOWER "${text}" rest)
  set(offset 0)
  set(line 0)
  set(count 0)
  while(rest MATCHES "${mention}")
    set(found "${CMAKE_MATCH_0}")
    # The first place the text stands is where it matched: the pattern sees no further back
    # than the text it matches.
    string(FIND "${rest}" "${found}" at)
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(REGEX MATCHALL "\n" newlines "${before}")
    list(LENGTH newlines n)
    math(EXPR line "${line} + ${n}")
    string(REGEX MATCHALL "\n" newlines "${found}")
    list(LENGTH newlines n)
    math(EXPR line "${line} + ${n}")
    string(LENGTH "${found}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    # Shown as it is written.
    math(EXPR at "${offset} + ${at}")
    math(EXPR offset "${offset} + ${after}")
    string(SUBSTRING "${text}" ${at} ${length} shown)
    string(STRIP "${shown}" shown)
    string(REGEX MATCH "[0-9]+(\\.[0-9]+)+$" number "${found}")
    math(EXPR count "${count} + 1")
    if(NOT number STREQUAL VERSION)
      message(SEND_ERROR "${file}:${line}: \"${shown}\" names ${number}; the build is ${VERSION}")
      math(EXPR failures "${failures} + 1")
    endif()
  endwhile()
  if(needed AND count EQUAL 0)
    message(SEND_ERROR "${file} does not name the version ${VERSION}")
    math(EXPR failures "${failures} + 1")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" must "${MUST_NAME}")
string(REPLACE "|" ";" may "${MAY_NAME}")
foreach(f IN LISTS must)
  check("${f}" TRUE)
endforeach()
foreach(f IN LISTS may)
  check("${f}" FALSE)
endforeach()
if(failures EQUAL 0)
  message(STATUS "every mention of the version is ${VERSION}")
endif()
