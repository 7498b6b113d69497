// Windows only: the system's wide-character API meets our UTF-8 strings here, and its error
// codes become errno values, so that the rest of the program keeps one text form and one
// error form on both systems.
#pragma once
#ifdef _WIN32

#include <string>

namespace corvane {

// UTF-8 to UTF-16 and back, for display; bytes that are not valid UTF-8 become U+FFFD.
std::wstring WideFromUtf8(const std::string& utf8);
// A file name: false (nothing in *wide) when `utf8` is not valid UTF-8, which must be refused
// rather than read as another name.
bool PathFromUtf8(const std::string& utf8, std::wstring* wide);
std::string Utf8FromWide(const std::wstring& wide);
// The errno value closest to a GetLastError() code (ERROR_DISK_FULL -> ENOSPC, ...); EIO for
// one without a counterpart.
int ErrnoFromWin32(unsigned long error);

}  // namespace corvane

#endif
