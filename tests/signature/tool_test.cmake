# Runs `orvsfx keygen`, `sign` and `verify` as a user would (under Wine in
# the Windows tree) and checks exit statuses, messages and files.
#   cmake -DTOOL=orvsfx -DEMULATOR=<wine-run or empty> -DWORK=<dir> -DKEYS_DIR=tests/keys
#         -DEMBEDS_DEV=ON|OFF -P tool_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(dev_private "${KEYS_DIR}/dev-test-keys.private.txt")
set(dev_public "${KEYS_DIR}/dev-test-keys.public.txt")
set(failures 0)

# run(NAME EXPECTED_EXIT ARGS...): runs the tool; leaves out/err/rc in the caller.
# Output goes through files: under Wine a pipe stays open as long as the
# wineserver that inherited it lives on, seconds after the program ended.
macro(run name expected)
  execute_process(COMMAND ${EMULATOR} "${TOOL}" ${ARGN}
                  OUTPUT_FILE "${WORK}/stdout.txt" ERROR_FILE "${WORK}/stderr.txt" RESULT_VARIABLE rc)
  file(READ "${WORK}/stdout.txt" out)
  file(READ "${WORK}/stderr.txt" err)
  if(NOT rc EQUAL ${expected})
    message(SEND_ERROR "${name}: exit ${rc}, expected ${expected}\nstdout: ${out}\nstderr: ${err}")
  endif()
endmacro()

function(expect_contains name text what)
  string(FIND "${text}" "${what}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${name}: expected '${what}' in:\n${text}")
  endif()
endfunction()

function(expect_lacks name text what)
  string(FIND "${text}" "${what}" at)
  if(NOT at EQUAL -1)
    message(SEND_ERROR "${name}: did not expect '${what}' in:\n${text}")
  endif()
endfunction()

run("keygen --help" 0 keygen --help)
expect_contains("keygen --help" "${out}" "usage: orvsfx keygen")
run("keygen without files" 2 keygen --private "${WORK}/k.private")

run("keygen" 0 keygen --private "${WORK}/k.private" --public "${WORK}/k.public")
file(READ "${WORK}/k.public" public_text)
expect_contains("public key file" "${public_text}" "orvsfx public keys v1")
file(SHA256 "${WORK}/k.private" private_hash)
run("keygen over existing files" 1 keygen --private "${WORK}/k.private" --public "${WORK}/k.public")
expect_contains("keygen over existing files" "${err}" "--force")
file(SHA256 "${WORK}/k.private" private_hash_after)
if(NOT private_hash STREQUAL private_hash_after)
  message(SEND_ERROR "keygen without --force replaced the private key file")
endif()

# keygen --force that cannot finish keeps the old pair: a public path that is
# a folder fails before anything is replaced; a private path that is a folder
# fails after the public file went in, which is then put back.
file(SHA256 "${WORK}/k.public" public_hash)
file(MAKE_DIRECTORY "${WORK}/folder.public/inside")
run("keygen --force, public path a folder" 1
    keygen --private "${WORK}/k.private" --public "${WORK}/folder.public" --force)
file(SHA256 "${WORK}/k.private" private_hash_after)
if(NOT private_hash STREQUAL private_hash_after)
  message(SEND_ERROR "a failed keygen --force lost the old private key file")
endif()
file(MAKE_DIRECTORY "${WORK}/folder.private/inside")
run("keygen --force, private path a folder" 1
    keygen --private "${WORK}/folder.private" --public "${WORK}/k.public" --force)
file(SHA256 "${WORK}/k.public" public_hash_after)
if(NOT public_hash STREQUAL public_hash_after)
  message(SEND_ERROR "a failed keygen --force left a public file without its private half")
endif()
if(NOT IS_DIRECTORY "${WORK}/folder.private/inside" OR NOT IS_DIRECTORY "${WORK}/folder.public/inside")
  message(SEND_ERROR "a failed keygen --force touched the folders in its way")
endif()

# Sign with the development keys: works, with a warning.
file(WRITE "${WORK}/a.bin" "some program bytes\n")
run("sign with development keys" 0 sign "${WORK}/a.bin" --key "${dev_private}")
expect_contains("sign with development keys" "${err}" "DEVELOPMENT")
file(SIZE "${WORK}/a.bin" size)
if(NOT size EQUAL 67)
  message(SEND_ERROR "signed file has ${size} bytes, expected 19 + 48")
endif()
run("verify --keys dev" 0 verify "${WORK}/a.bin" --keys "${dev_public}")
expect_contains("verify --keys dev" "${out}" "binary signature (kind 1)")
expect_contains("verify --keys dev" "${out}" "end:    19 (0x00000013)")
expect_contains("verify --keys dev" "${out}" "slot:   1")
expect_contains("verify --keys dev" "${out}" "result: verified (0)")
if(EMBEDS_DEV)
  run("verify with built-in keys" 0 verify "${WORK}/a.bin")
  expect_contains("verify with built-in keys" "${out}" "keys:   built in")
endif()
run("verify with other keys" 1 verify "${WORK}/a.bin" --keys "${WORK}/k.public")
expect_contains("verify with other keys" "${out}" "result: NOT verified, no valid signature: the file was changed after signing, or signed with other keys (error 536870923, 0x2000000B)")
expect_contains("verify with other keys" "${out}" "slot:   none")

# Sign with fresh keys: no warning; slot 0 verifies.
file(WRITE "${WORK}/b.bin" "other bytes")
run("sign with fresh keys" 0 sign "${WORK}/b.bin" --key "${WORK}/k.private" --slot 0)
expect_lacks("sign with fresh keys" "${err}" "DEVELOPMENT")
run("verify fresh" 0 verify "${WORK}/b.bin" --keys "${WORK}/k.public")
expect_contains("verify fresh" "${out}" "slot:   0")

# Failures leave the file as it was.
file(SHA256 "${WORK}/b.bin" before)
run("sign with slot 3" 2 sign "${WORK}/b.bin" --key "${WORK}/k.private" --slot 3)
run("sign with a public key file" 1 sign "${WORK}/b.bin" --key "${WORK}/k.public")
expect_contains("sign with a public key file" "${err}" "private one is needed")
file(SHA256 "${WORK}/b.bin" after)
if(NOT before STREQUAL after)
  message(SEND_ERROR "a failed sign changed the file")
endif()
run("sign a missing file" 1 sign "${WORK}/missing.bin" --key "${WORK}/k.private")
run("verify --keys private file" 1 verify "${WORK}/b.bin" --keys "${WORK}/k.private")
run("verify an unsigned file" 1 verify "${WORK}/k.public")
expect_contains("verify an unsigned file" "${out}" "none found")
run("verify a missing file" 1 verify "${WORK}/missing.bin")
expect_contains("verify a missing file" "${out}" "result: NOT verified, file not found (error 2, 0x00000002)")

file(GLOB leftovers "${WORK}/*.tmp-*")
if(leftovers)
  message(SEND_ERROR "temporary files left behind: ${leftovers}")
endif()
