# The README shows an example program in a fenced block right after the line
# "<!-- examples/NAME -->"; that block must be the file itself, byte for byte, so
# the program the build compiles is the one the README shows.
#   cmake -DREADME=README.md -DEXAMPLE_DIR=examples -DNAME=servo_frame.c -P readme_example_check.cmake
file(READ "${README}" readme)
file(READ "${EXAMPLE_DIR}/${NAME}" example)
set(opening "<!-- examples/${NAME} -->\n```c\n")
string(FIND "${readme}" "${opening}" at)
if(at LESS 0)
  message(FATAL_ERROR "${README}: no block opened by \"<!-- examples/${NAME} -->\" and ```c")
endif()
string(LENGTH "${opening}" openingLength)
math(EXPR start "${at} + ${openingLength}")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "\n```" end)
if(end LESS 0)
  message(FATAL_ERROR "${README}: the block of examples/${NAME} is not closed")
endif()
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" 0 ${end} block)
if(NOT block STREQUAL example)
  message(FATAL_ERROR "${README}: the block of examples/${NAME} differs from the file; copy the file into it")
endif()
