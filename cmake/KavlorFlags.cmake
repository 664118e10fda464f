# Compiler flags shared by every target of the project.

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wformat=2
                    -Wnon-virtual-dtor -Woverloaded-virtual
                    -Wno-missing-field-initializers)
if(KAVLOR_WERROR)
  add_compile_options(-Werror)
endif()

# The product runs on 32-bit x86 Linux: large files and times beyond January
# 2038 must work there too (glibc gives a 64-bit time_t only together with
# 64-bit file offsets; both are the native widths on x86-64).
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64 _GNU_SOURCE)

if(KAVLOR_M32)
  add_compile_options(-m32)
  add_link_options(-m32)
endif()

if(KAVLOR_SANITIZE)
  add_compile_options(-fsanitize=${KAVLOR_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KAVLOR_SANITIZE})
endif()

# Static programs: one file that runs on whatever Linux distribution the
# volunteer has, without the pages of shared libraries. Not a position-
# independent executable, so that the addresses of a crash report are those of
# the program's symbol file.
if(KAVLOR_STATIC)
  if(KAVLOR_SANITIZE)
    message(FATAL_ERROR "KAVLOR_STATIC and KAVLOR_SANITIZE do not go together: "
                        "the sanitizers need their shared run-time libraries")
  endif()
  add_link_options(-static -no-pie)
endif()

# kavlor_release_program(<target>)
# The program as volunteers get it: in a static build its symbols and debug
# information go to "<program>.sym" beside it, for addr2line to turn the
# addresses of a crash report into function names, and the program itself
# is stripped.
function(kavlor_release_program target)
  if(KAVLOR_STATIC)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
              $<TARGET_FILE:${target}>.sym
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.sym
              $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()

find_package(Threads REQUIRED)
