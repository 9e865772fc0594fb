# The hardening a distribution builds with: the library parses files from anywhere inside its
# host's process. Checked on the built files by tests/linux/elf_check.py and
# tests/windows/pe_check.py.
add_compile_options(-fstack-protector-strong)

if(WIN32)
  # The stack protector's run-time is libssp; linked statically, the DLL still needs only
  # msvcrt.dll and Windows itself. Named by path: GCC's own -lssp would take the import library.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libssp.a
    OUTPUT_VARIABLE TB_LIBSSP OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${TB_LIBSSP}" OR NOT EXISTS "${TB_LIBSSP}")
    message(FATAL_ERROR "no libssp.a beside ${CMAKE_CXX_COMPILER}")
  endif()
  link_libraries(${TB_LIBSSP})
  return()
endif()

# Fortified calls need the optimiser, and AddressSanitizer checks the same calls itself.
if(NOT TABULON_SANITIZE)
  # Level 3 (sizes known only at run time) from GCC 12 and clang 9; glibc warns and takes 2 before.
  set(TB_FORTIFY 2)
  if((CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
     OR (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND
         CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 9))
    set(TB_FORTIFY 3)
  endif()
  # Undefined first: a compiler that sets a level of its own would warn about the redefinition.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=${TB_FORTIFY}>)
endif()
# Relocations read-only after loading, all of them resolved at load time.
add_link_options(-Wl,-z,relro -Wl,-z,now)
