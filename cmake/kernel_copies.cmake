# cmake -DLD=... -DOBJCOPY=... -DNM=... -DOBJDUMP=... -DKERNEL=lib.a -DRUNTIME=lib.a -DOUT_DIR=... -DCOPIES=n
#     -P kernel_copies.cmake
#
# Makes copies 1 to n-1 of the kernel library with the runtime under it, as
# relocatable objects OUT_DIR/kernel_copy_<k>.o. Each copy is the whole of
# both static libraries linked into one object, with every symbol made local
# except its exports, which are renamed from the library's prefix to
# velmoranth_kernel_copy<k>_, and the few weak or unique definitions the
# compiler puts in COMDAT groups (identical in every copy, so one serves
# all). A copy therefore has process-wide state of its own.
set(prefix vdpr_tarvo_velmoranth_8d631edec9d2_)
set(whole ${OUT_DIR}/kernel_whole.o)
execute_process(COMMAND ${LD} -r --whole-archive ${KERNEL} ${RUNTIME} --no-whole-archive -o ${whole}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kernel copies: ld -r failed")
endif()
execute_process(COMMAND ${NM} --defined-only -g --format=posix ${whole} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kernel copies: nm failed")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exports "")
set(shared "")
foreach(line ${lines})
  if(line MATCHES "^([^ ]+) ([A-Za-z]) ")
    set(name ${CMAKE_MATCH_1})
    set(type ${CMAKE_MATCH_2})
    if(name MATCHES "^${prefix}")
      list(APPEND exports ${name})
    elseif(type MATCHES "^[VvWwu]$")
      list(APPEND shared ${name})
    endif()
  endif()
endforeach()
# What the copies share must not change: a shared object outside read-only
# data (apart from the personality pointers, which only the loader writes)
# would be state common to every copy.
execute_process(COMMAND ${OBJDUMP} -t ${whole} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kernel copies: objdump failed")
endif()
string(REPLACE "\n" ";" rows "${table}")
foreach(row ${rows})
  if(row MATCHES "^[0-9a-f]+ +(w|u) +O ([^ \t]+)[ \t]+[0-9a-f]+ +(\\.hidden +)?([^ ]+)$")
    set(section ${CMAKE_MATCH_2})
    set(name ${CMAKE_MATCH_4})
    if(NOT section MATCHES "^\\.(rodata|data\\.rel\\.ro)" AND NOT name MATCHES "^DW\\.ref\\.")
      message(FATAL_ERROR "kernel copies: ${name} in ${section} would be shared by every copy")
    endif()
  endif()
endforeach()

list(LENGTH exports count)
if(count EQUAL 0)
  message(FATAL_ERROR "kernel copies: no exports with the prefix ${prefix}")
endif()
math(EXPR last "${COPIES} - 1")
foreach(k RANGE 1 ${last})
  set(renames "")
  set(keep "")
  foreach(name ${exports})
    string(REPLACE "${prefix}" "velmoranth_kernel_copy${k}_" renamed ${name})
    string(APPEND renames "${name} ${renamed}\n")
    # Both names: objcopy versions differ in which one they match the list
    # against.
    string(APPEND keep "${name}\n${renamed}\n")
  endforeach()
  foreach(name ${shared})
    string(APPEND keep "${name}\n")
  endforeach()
  file(WRITE ${OUT_DIR}/kernel_copy_${k}.renames "${renames}")
  file(WRITE ${OUT_DIR}/kernel_copy_${k}.keep "${keep}")
  execute_process(COMMAND ${OBJCOPY} --redefine-syms=${OUT_DIR}/kernel_copy_${k}.renames
                          --keep-global-symbols=${OUT_DIR}/kernel_copy_${k}.keep ${whole} ${OUT_DIR}/kernel_copy_${k}.o
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kernel copies: objcopy failed for copy ${k}")
  endif()
endforeach()
file(REMOVE ${whole})
