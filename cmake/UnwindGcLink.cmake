# orvsfx_link_unwind_gc(TARGET): TARGET (a mingw-w64 program linked with
# --gc-sections) drops the functions that no path of it reaches, which ld's
# default script keeps through their unwind data. The link runs through
# unwind_gc_link.py, which says how, and checks the unwind data of what stays.
function(orvsfx_link_unwind_gc target)
  if(NOT WIN32)
    return()
  endif()
  set(link "${PROJECT_SOURCE_DIR}/cmake/unwind_gc_link.py")
  set_target_properties(${target} PROPERTIES
    CXX_LINKER_LAUNCHER "${ORVSFX_PYTHON};${link}"
    LINK_DEPENDS "${link}")
endfunction()
