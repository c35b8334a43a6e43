# Fails when the stub has grown past its ceiling; prints its size either way.
#   cmake -DSTUB=orvsfx-stub.exe -DCEILING=BYTES -P stub_size.cmake
# Every setup file carries the stub, so its size is watched like a behaviour.
cmake_minimum_required(VERSION 3.25)
file(SIZE "${STUB}" size)
math(EXPR spare "${CEILING} - ${size}")
message(STATUS "${STUB}: ${size} bytes, ceiling ${CEILING} (${spare} to spare)")
if(size GREATER CEILING)
  message(FATAL_ERROR "the stub is ${size} bytes, past its ceiling of ${CEILING}: "
                      "see the size table in README.md for what it is made of")
endif()
