# Third-party code is installed on the machine, never kept in this tree:
#   zlib       - zlib1g-dev natively, libz-mingw-w64-dev for Windows
#   LZMA SDK   - the C sources of Debian's lzma-dev, compiled here; the
#                tool's encoder from the newer copy in Debian's 7zip source
#                package, which scripts/setup.sh unpacks
#   Crypto++   - libcrypto++-dev natively; for Windows a static build of
#                Debian's source package made by scripts/setup.sh
#   libdeflate - libdeflate-dev natively; for Windows a static build of
#                Debian's source package made by scripts/setup.sh. For the
#                tool only: the stub never links it.
#   GoogleTest - the installed package natively, /usr/src/googletest for Windows

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

set(ORVSFX_LZMA_SDK_DIR "/usr/include/lzma" CACHE PATH "Folder with the LZMA SDK C sources (LzmaDec.c, LzmaEnc.c, LzFind.c)")
foreach(f LzmaDec.c LzmaEnc.c LzFind.c)
  if(NOT EXISTS "${ORVSFX_LZMA_SDK_DIR}/${f}")
    message(FATAL_ERROR "LZMA SDK source ${f} not found in ${ORVSFX_LZMA_SDK_DIR} (install lzma-dev)")
  endif()
endforeach()
add_library(orvsfx_lzma STATIC
  ${ORVSFX_LZMA_SDK_DIR}/LzmaDec.c
  ${ORVSFX_LZMA_SDK_DIR}/LzmaEnc.c
  ${ORVSFX_LZMA_SDK_DIR}/LzFind.c)
# Only the SDK's folder: the rest of /usr/include must never reach the mingw build.
target_include_directories(orvsfx_lzma SYSTEM PUBLIC ${ORVSFX_LZMA_SDK_DIR})
target_compile_definitions(orvsfx_lzma PUBLIC _7ZIP_ST)
set_target_properties(orvsfx_lzma PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
target_compile_options(orvsfx_lzma PRIVATE -w)

# The tool's LZMA encoder: its match finder runs on a thread of its own. Its
# C names carry a prefix (tools/lzma_sdk_names.h), so a program holds it
# beside the decoder above.
set(ORVSFX_LZMA_SDK_MT_DIR "/var/cache/orvsfx/lzma-sdk/C" CACHE PATH
    "Folder with the newer LZMA SDK's C sources (Debian's 7zip source package)")
set(lzma_mt_sources LzmaEnc.c LzFind.c LzFindMt.c LzFindOpt.c Threads.c CpuArch.c)
foreach(f ${lzma_mt_sources})
  if(NOT EXISTS "${ORVSFX_LZMA_SDK_MT_DIR}/${f}")
    message(FATAL_ERROR "LZMA SDK source ${f} not found in ${ORVSFX_LZMA_SDK_MT_DIR}; run scripts/setup.sh")
  endif()
endforeach()
list(TRANSFORM lzma_mt_sources PREPEND "${ORVSFX_LZMA_SDK_MT_DIR}/")
add_library(orvsfx_lzma_mt STATIC ${lzma_mt_sources})
target_include_directories(orvsfx_lzma_mt SYSTEM BEFORE PUBLIC ${ORVSFX_LZMA_SDK_MT_DIR})
target_compile_options(orvsfx_lzma_mt PRIVATE -w
  -include "${PROJECT_SOURCE_DIR}/tools/lzma_sdk_names.h")
set_target_properties(orvsfx_lzma_mt PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
find_package(Threads REQUIRED)
target_link_libraries(orvsfx_lzma_mt PUBLIC Threads::Threads)

if(CMAKE_CROSSCOMPILING)
  set(ORVSFX_CRYPTOPP_ROOT "/var/cache/orvsfx/cryptopp-${CMAKE_CXX_COMPILER_TARGET_TRIPLE}"
      CACHE PATH "Prefix of the Crypto++ build for the target (include/cryptopp, lib/libcryptopp.a)")
  if(NOT EXISTS "${ORVSFX_CRYPTOPP_ROOT}/lib/libcryptopp.a")
    message(FATAL_ERROR "Crypto++ for the target not found in ${ORVSFX_CRYPTOPP_ROOT}; run scripts/setup.sh")
  endif()
  add_library(orvsfx_cryptopp_full STATIC IMPORTED GLOBAL)
  set_target_properties(orvsfx_cryptopp_full PROPERTIES
    IMPORTED_LOCATION "${ORVSFX_CRYPTOPP_ROOT}/lib/libcryptopp.a"
    INTERFACE_INCLUDE_DIRECTORIES "${ORVSFX_CRYPTOPP_ROOT}/include"
    INTERFACE_COMPILE_DEFINITIONS "CRYPTOPP_DISABLE_ASM")
  # The same source built for size (see scripts/setup.sh). Only the stub links
  # it: a target that sets ORVSFX_SMALL_CRYPTOPP gets it wherever its link
  # reaches Crypto++, through orvsfx_core as well; every other target links
  # the build above.
  set(ORVSFX_CRYPTOPP_MIN_ROOT "/var/cache/orvsfx/cryptopp-min-${CMAKE_CXX_COMPILER_TARGET_TRIPLE}"
      CACHE PATH "Prefix of the size-optimised Crypto++ build the stub links")
  if(NOT EXISTS "${ORVSFX_CRYPTOPP_MIN_ROOT}/include/cryptopp/algebra.cpp")
    message(FATAL_ERROR "Size-optimised Crypto++ not found in ${ORVSFX_CRYPTOPP_MIN_ROOT}; run scripts/setup.sh")
  endif()
  add_library(orvsfx_cryptopp_min STATIC IMPORTED GLOBAL)
  set_target_properties(orvsfx_cryptopp_min PROPERTIES
    IMPORTED_LOCATION "${ORVSFX_CRYPTOPP_MIN_ROOT}/lib/libcryptopp.a"
    INTERFACE_INCLUDE_DIRECTORIES "${ORVSFX_CRYPTOPP_MIN_ROOT}/include"
    INTERFACE_COMPILE_DEFINITIONS "CRYPTOPP_DISABLE_ASM")
  add_library(orvsfx_cryptopp INTERFACE)
  target_link_libraries(orvsfx_cryptopp INTERFACE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:ORVSFX_SMALL_CRYPTOPP>>,orvsfx_cryptopp_min,orvsfx_cryptopp_full>")
else()
  find_path(ORVSFX_CRYPTOPP_INCLUDE cryptopp/integer.h REQUIRED)
  find_library(ORVSFX_CRYPTOPP_LIB NAMES cryptopp crypto++ REQUIRED)
  add_library(orvsfx_cryptopp UNKNOWN IMPORTED GLOBAL)
  set_target_properties(orvsfx_cryptopp PROPERTIES
    IMPORTED_LOCATION "${ORVSFX_CRYPTOPP_LIB}"
    INTERFACE_INCLUDE_DIRECTORIES "${ORVSFX_CRYPTOPP_INCLUDE}")
endif()

# libdeflate (orvsfx_deflate): only the tool links it, never the stub.
if(CMAKE_CROSSCOMPILING)
  set(ORVSFX_LIBDEFLATE_ROOT "/var/cache/orvsfx/libdeflate-${CMAKE_CXX_COMPILER_TARGET_TRIPLE}"
      CACHE PATH "Prefix of the libdeflate build for the target (include/libdeflate.h, lib/libdeflate.a)")
  if(NOT EXISTS "${ORVSFX_LIBDEFLATE_ROOT}/lib/libdeflate.a"
     OR NOT EXISTS "${ORVSFX_LIBDEFLATE_ROOT}/include/libdeflate.h")
    message(FATAL_ERROR "libdeflate for the target not found in ${ORVSFX_LIBDEFLATE_ROOT}; run scripts/setup.sh")
  endif()
  set(ORVSFX_LIBDEFLATE_INCLUDE "${ORVSFX_LIBDEFLATE_ROOT}/include")
  set(ORVSFX_LIBDEFLATE_LIB "${ORVSFX_LIBDEFLATE_ROOT}/lib/libdeflate.a")
else()
  find_path(ORVSFX_LIBDEFLATE_INCLUDE libdeflate.h REQUIRED)
  find_library(ORVSFX_LIBDEFLATE_LIB NAMES deflate REQUIRED)
endif()
add_library(orvsfx_deflate UNKNOWN IMPORTED GLOBAL)
set_target_properties(orvsfx_deflate PROPERTIES
  IMPORTED_LOCATION "${ORVSFX_LIBDEFLATE_LIB}"
  INTERFACE_INCLUDE_DIRECTORIES "${ORVSFX_LIBDEFLATE_INCLUDE}"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${ORVSFX_LIBDEFLATE_INCLUDE}")

if(ORVSFX_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
