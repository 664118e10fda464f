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

find_package(Threads REQUIRED)
