# Warnings as the project keeps them: on, and kept at zero.
add_library(orvsfx_warnings INTERFACE)
target_compile_options(orvsfx_warnings INTERFACE -Wall -Wextra)

if(ORVSFX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
