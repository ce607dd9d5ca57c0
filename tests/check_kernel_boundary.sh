#!/usr/bin/env bash
# Fails when an object of the library outside the kernel boundary (src/os/)
# references a symbol it may not: every platform request goes through
# kqhal::os::kernel(), so such an object may use only the library's own
# symbols, the C library's string, formatting, character and errno
# functions, stdio on the streams it is given (standard output and error,
# the command runner's pipe) and the compiler's runtime. Anything else
# (sysconf, pread, free, close, malloc, operator new, ...) is reported.
#
# usage: check_kernel_boundary.sh NM "OBJ1;OBJ2;..."
set -u
nm=$1
objects=$2

# The C library, by name.
allowed_libc=(
  # errno
  __errno_location
  # memory and strings
  memcpy memmove memset memcmp memchr strlen strnlen strcmp strncmp strcasecmp strncasecmp
  strchr strrchr strstr strspn strcspn strerror strerror_r strtol strtoul strtoll strtoull
  # characters
  isalnum isalpha isdigit isprint isspace isupper islower isxdigit tolower toupper
  __ctype_b_loc __ctype_tolower_loc __ctype_toupper_loc
  # formatting and parsing into caller-sized buffers and onto given streams
  snprintf vsnprintf printf vprintf fprintf vfprintf sscanf __isoc99_sscanf __isoc23_sscanf
  puts putchar fputs fputc putc fwrite fflush stdout stderr
  # reading the command runner's stream
  fgets fread fgetc getc feof ferror clearerr fileno flockfile funlockfile
)
# The compiler's runtime, by prefix or name: stack protection, sanitizers
# (and the type information their vptr checks read), ARM EABI helpers,
# the atomic operations of ARMv5 (the armel build's target, which has no
# atomic instructions: libgcc's __sync_* routines, linked into the library),
# unwinding, the C++ library's error reporters of unoptimized builds, the GOT,
# the dynamic linker's lookup of thread-local variables.
allowed_runtime='^(__stack_chk_fail|__stack_chk_guard|_GLOBAL_OFFSET_TABLE_|__tls_get_addr|__gxx_personality_v0|_Unwind_Resume|__cxa_pure_virtual|__dso_handle|__asan_.*|__ubsan_.*|__sanitizer_.*|__aeabi_.*|__gnu_.*|__sync_.*|_ZTVN10__cxxabiv1[0-9]+__.*_type_infoE|_ZSt[0-9]+__throw_[a-z_]+.*)$'

IFS=';' read -ra list <<<"$objects"

# Symbols the library defines itself may be used anywhere in it.
declare -A allowed=()
for name in "${allowed_libc[@]}"; do allowed[$name]=1; done
while read -r name; do
  [ -n "$name" ] && allowed[$name]=1
done < <(for obj in "${list[@]}"; do "$nm" --defined-only "$obj" | awk 'NF >= 3 {print $3}'; done)

status=0
checked=0
for obj in "${list[@]}"; do
  case "$obj" in */os/*) continue ;; esac
  checked=$((checked + 1))
  hits=()
  while read -r name; do
    name=${name%%@*}
    base=$name
    # Fortified variants (__snprintf_chk) stand for the call they check.
    [[ $base == __*_chk ]] && base=${base#__} && base=${base%_chk}
    [ -n "${allowed[$name]:-}" ] || [ -n "${allowed[$base]:-}" ] && continue
    [[ $name =~ $allowed_runtime ]] && continue
    hits+=("$name")
  done < <("$nm" -u "$obj" | awk '{print $NF}')
  if [ "${#hits[@]}" -gt 0 ]; then
    echo "$obj uses what only the kernel boundary may: ${hits[*]}"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "checked $checked objects: outside the kernel boundary only the allowed C library calls are made"
exit $status
