// Windows only: the few POSIX names the file layer's interface is written in, so that one
// FileSystem seam serves both systems. What they stand for on Windows is in FileIoWin.cpp.
#pragma once
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

using uid_t = int;
using gid_t = int;

// A handle is not inherited by child processes unless asked for.
#ifndef O_CLOEXEC
#define O_CLOEXEC O_NOINHERIT
#endif
// A FIFO cannot appear in a Windows folder listing; opening never blocks.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
// FileSystem::Open refuses a symbolic link (a reparse point) at the path itself.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0x01000000
#endif
#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#endif
// Delete looks at an entry without opening what it leads to; no FIFO or device can be one.
#ifndef O_PATH
#define O_PATH 0
#endif
#ifndef EDQUOT
#define EDQUOT ENOSPC
#endif

// FlushFileBuffers, and the read-only attribute from the owner's write bit (FileIoWin.cpp).
int fsync(int fd);
int fchmod(int fd, mode_t mode);

#endif
