# The version check on texts made for it: what it must take for a mention of the version,
# what it must leave alone, and that it finds a wrong one wherever it stands.
#   cmake -DCHECK=check_version.cmake -DWORK=dir -P check_version_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures 0)
set(n 0)

# expect(WANT VERSION KIND TEXT): the check of a file holding TEXT, as one that must (MUST) or
# may (MAY) name VERSION, passes (pass) or fails (fail).
function(expect want version kind text)
  math(EXPR n "${n} + 1")
  set(n ${n} PARENT_SCOPE)
  set(file ${WORK}/case-${n}.txt)
  file(WRITE ${file} "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DVERSION=${version} -D${kind}_NAME=${file} -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE said)
  if(status EQUAL 0)
    set(got pass)
  else()
    set(got fail)
  endif()
  if(NOT got STREQUAL want)
    message(SEND_ERROR "case ${n} (${kind} name ${version}): the check should ${want}, it did "
                       "${got}, on:\n${text}\n${said}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

# The mentions that README.md, the manual page and the Windows README make, right and wrong.
expect(pass 1.01 MUST "    Quarrenfold -PlayStation-  Image Extractor v1.01\n")
expect(fail 1.01 MUST "    Quarrenfold -PlayStation-  Image Extractor v1.02\n")
expect(pass 1.01 MUST "take `quarrenfold-extract-1.01-windows-x86_64.zip` (see")
expect(fail 1.01 MUST "take `quarrenfold-extract-1.02-windows-x86_64.zip` (see")
expect(fail 1.01 MUST
       "`quarrenfold-extract-1.01-Linux.tar.gz` and `quarrenfold-extract_1.02_amd64.deb`")
set(th ".TH QUARRENFOLD-EXTRACT 1 \"2026-12-23\"")
expect(pass 1.01 MUST "${th} \"quarrenfold-extract 1.01\" \"User Commands\"\n")
expect(fail 1.01 MUST "${th} \"quarrenfold-extract 1.02\" \"User Commands\"\n")
expect(fail 1.01 MUST "Quarrenfold Image Extractor 1.02 for Windows\n")
# Any case, at the start of a line or of the file, and only the whole number.
expect(fail 1.01 MUST "Quarrenfold-Extract 1.01 and QUARRENFOLD_EXTRACT 1.02")
expect(fail 1.01 MUST "Extractor v1.01\nv1.02 adds PNG files\n")
expect(fail 1.01 MUST "v1.02 adds PNG files, and Extractor v1.01 is the banner\n")
expect(fail 1.01 MUST "Extractor v1.011\n")
expect(fail 1.10 MUST "Extractor v1.1\n")
expect(pass 1.2.3 MUST "quarrenfold-extract 1.2.3\n")
# Dotted numbers that are not the tool's version, and a placeholder: nothing to check, which
# passes where the file may name the version and fails where it must.
string(CONCAT others "CMake 3.25, zlib 1.2.13, a CHD of version 5, x86_64, 2026-12-23, "
       "2352-byte sectors, dev1.2, the quarrenfold-extract 1 page\n")
expect(pass 1.01 MAY "${others}")
expect(fail 1.01 MUST "${others}")
expect(pass 1.01 MAY "\"quarrenfold-extract @PROJECT_VERSION@\"\n")
expect(fail 1.01 MUST "\"quarrenfold-extract \"\n")
expect(fail 1.01 MAY "Quarrenfold Image Extractor 1.00 for Windows\n")

# A file that is not there fails the check.
execute_process(COMMAND ${CMAKE_COMMAND} -DVERSION=1.01 -DMUST_NAME=${WORK}/missing.txt -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
  message(SEND_ERROR "a file that is not there passes the check")
  math(EXPR failures "${failures} + 1")
endif()

file(REMOVE_RECURSE ${WORK})
if(failures EQUAL 0)
  message(STATUS "the check tells the version from every other number in ${n} texts")
endif()
