# Warnings as the project keeps them: on, and kept at zero.
add_library(orvsfx_warnings INTERFACE)
target_compile_options(orvsfx_warnings INTERFACE -Wall -Wextra)

if(ORVSFX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The presets (and so CI) turn warnings into errors; a plain configure, say
# with a newer compiler that knows more warnings, keeps them warnings.
option(ORVSFX_WERROR "Treat the project's compiler warnings as errors" OFF)
if(ORVSFX_WERROR)
  target_compile_options(orvsfx_warnings INTERFACE -Werror)
endif()
