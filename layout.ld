/* Where the program's code and read-only data lie in its file: what a run
   uses, from the start through the keys to the exit or a save, stays in
   .text and .rodata; the rest of the C library's, and the code the compiler
   knows to be rare, goes after them, in .text.cold and .rodata.cold.

   Why: the kernel maps a program's file 64 kB at a time around each page
   it is first asked for, so the memory a run takes is how many such
   windows of the file it touches, not how many bytes it reads. Left in the
   order the C library's archive gives, the little of it every run calls
   (start-up, malloc, a few system calls, the string functions) is spread
   through all of its code, and every window of it is paged in.

   This adds to the linker's own layout (INSERT); it moves sections, never
   changes them. The C library's names are its archive's members (`ar t
   libc.a`); one that a C library does not have matches nothing, and one it
   has that a run uses but is not named here is only paged in apart. A
   dynamic link has no archive members of the C library: only the rare code
   moves. */

SECTIONS
{
  .text.cold :
  {
    /* Functions marked cold, and the cold halves of the others */
    *(.text.unlikely .text.*_unlikely .text.unlikely.*)

    /* terminfo::expand, the interpreter of parametrized strings: only for
       colours and for a terminal whose moves are not text and decimal
       numbers (vt52, the built-in entry), where it runs at every key, so it
       is moved here rather than marked cold and compiled for size */
    *(.text._ZN8terminfo6expand*)

    /* The C library's code but what every run uses */
    EXCLUDE_FILE(
      /* A static program's start and exit */
      *libc.a:libc-start.o *libc.a:libc-tls.o *libc.a:libc_early_init.o *libc.a:init-first.o
      *libc.a:init-misc.o *libc.a:dl-support.o *libc.a:dl-reloc-static-pie.o *libc.a:dl-reloc.o
      *libc.a:dl-tunables.o *libc.a:dl-tls.o *libc.a:dl-tls_init_tp.o *libc.a:dl-load.o
      *libc.a:dl-lookup.o *libc.a:dl-object.o *libc.a:dl-setup_hash.o *libc.a:dl-find_object.o
      *libc.a:dl-debug.o *libc.a:dl-early_allocate.o *libc.a:dl-origin.o *libc.a:elision-conf.o
      *libc.a:pthread_mutex_conf.o *libc.a:pthread_mutex_lock.o *libc.a:pthread_mutex_unlock.o
      *libc.a:ctype-info.o *libc.a:getrandom.o *libc.a:getrlimit64.o *libc.a:getenv.o
      *libc.a:errno-loc.o *libc.a:setjmp.o *libc.a:sigjmp.o *libc.a:bsd-_setjmp.o *libc.a:exit.o
      *libc.a:_exit.o *libc.a:atexit.o *libc.a:cxa_atexit.o *libc.a:libc-cleanup.o *libc.a:genops.o
      /* Memory */
      *libc.a:malloc.o *libc.a:brk.o *libc.a:sbrk.o *libc.a:mprotect.o
      /* Signals, the terminal, the files */
      *libc.a:allocrtsig.o *libc.a:sigaction.o *libc.a:libc_sigaction.o *libc.a:sigaddset.o
      *libc.a:sigdelset.o *libc.a:sigempty.o *libc.a:sigprocmask.o *libc.a:pthread_sigmask.o
      *libc.a:sigaltstack.o *libc.a:read.o *libc.a:write.o *libc.a:pread64.o *libc.a:open64.o
      *libc.a:close.o *libc.a:ioctl.o *libc.a:isatty.o *libc.a:tcgetattr.o *libc.a:tcsetattr.o
      *libc.a:ppoll.o *libc.a:pipe2.o *libc.a:clock_gettime.o *libc.a:fstat64.o *libc.a:fstatat64.o
      *libc.a:lstat64.o *libc.a:getdents64.o *libc.a:access.o *libc.a:umask.o *libc.a:fchmod.o
      *libc.a:fsync.o *libc.a:linkat.o *libc.a:rename.o *libc.a:unlink.o *libc.a:unlinkat.o
      *libc.a:fchown.o *libc.a:flistxattr.o *libc.a:fgetxattr.o *libc.a:fsetxattr.o *libc.a:getpid.o
      *libc.a:geteuid.o *libc.a:ftruncate64.o *libc.a:pwrite64.o *libc.a:fcntl64.o *libc.a:stat64.o
      *libc.a:readlink.o *libc.a:tcflush.o *libc.a:poll.o *libc.a:kill.o
      /* The string functions: the resolvers, which every start runs to
         pick a version for the processor, and the versions picked on
         processors with AVX-512 and with AVX2 */
      *libc.a:memchr.o *libc.a:memcmp.o *libc.a:memcpy.o *libc.a:memmove.o *libc.a:mempcpy.o
      *libc.a:memset.o *libc.a:rawmemchr.o *libc.a:stpcpy.o *libc.a:strcasecmp_l.o *libc.a:strchr.o
      *libc.a:strchrnul.o *libc.a:strcmp.o *libc.a:strcpy.o *libc.a:strcspn.o *libc.a:strlen.o
      *libc.a:strncmp.o *libc.a:strnlen.o *libc.a:strrchr.o *libc.a:strspn.o *libc.a:strstr.o
      *libc.a:wcslen.o *libc.a:wcsnlen.o *libc.a:wmemchr.o *libc.a:wmemset.o
      *libc.a:memchr-evex.o *libc.a:memcmp-evex-movbe.o *libc.a:memmove-avx512-unaligned-erms.o
      *libc.a:memmove-evex-unaligned-erms.o *libc.a:memset-avx512-unaligned-erms.o
      *libc.a:memset-evex-unaligned-erms.o *libc.a:strchr-evex.o *libc.a:strcmp-evex.o
      *libc.a:strlen-evex.o *libc.a:strncmp-evex.o *libc.a:strrchr-evex.o
      *libc.a:memchr-avx2.o *libc.a:memcmp-avx2-movbe.o *libc.a:memmove-avx-unaligned-erms.o
      *libc.a:memset-avx2-unaligned-erms.o *libc.a:strchr-avx2.o *libc.a:strcmp-avx2.o
      *libc.a:strlen-avx2.o *libc.a:strncmp-avx2.o *libc.a:strrchr-avx2.o
    ) *libc.a:*(.text .text.*)

    /* The compiler's helpers the C library brings: the unwinder, long
       double arithmetic */
    *libgcc.a:*(.text .text.*) *libgcc_eh.a:*(.text .text.*)
  }
}
INSERT AFTER .text;

SECTIONS
{
  .rodata.cold :
  {
    /* The 8-bit charsets' tables beyond the three built in, read only in
       a locale of such a charset */
    *(.rodata._ZN7charset7kTablesE)

    /* terminfo::expand's */
    *(.rodata._ZN8terminfo6expand*)

    /* The C library's read-only data but what every run reads, the
       kernel included (the "" of fstat) */
    EXCLUDE_FILE(
      *libc.a:libc-start.o *libc.a:dl-load.o *libc.a:dl-origin.o *libc.a:dl-support.o
      *libc.a:dl-sysdep.o *libc.a:dl-tunables.o *libc.a:dl-profile.o *libc.a:C-time.o
      *libc.a:gconv_conf.o *libc.a:loadlocale.o *libc.a:varshift.o *libc.a:fstat64.o
      *libc.a:fstatat64.o
    ) *libc.a:*(.rodata .rodata.*)
    *libgcc.a:*(.rodata .rodata.*) *libgcc_eh.a:*(.rodata .rodata.*)
  }
}
INSERT AFTER .rodata;
