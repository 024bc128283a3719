// Whole-file reading and the run directory.
#pragma once
#include "base/owners.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace base {

// All bytes of the file, or nothing when it is missing, unreadable, empty or too big for memory.
// Others may read but not write the file while it is being read.
std::string ReadWholeFile(const std::wstring& path);

// A file read front to back with ReadFile, so that a storage failure at any point (a network
// share gone, a disk error) is a failed read, never an exception. Others may read but not write
// the file while it is open.
class SequentialFile {
public:
    explicit SequentialFile(const std::wstring& path);

    // The size when opened; 0 when missing, unreadable or empty.
    unsigned long long Size() const { return size_; }
    // Reads up to `size` bytes at the current place: `read` is 0 at the end; false when it failed.
    bool Read(char* buffer, size_t size, size_t& read);

private:
    UniqueHandle file_;
    unsigned long long size_ = 0;
};

// The directory of the executable, without a trailing backslash.
std::wstring RunDirectory();

// The program's own folder in the user's local application data ("...\AppData\Local\Velmo"),
// made when missing; empty when there is none. What the program keeps between runs lives here,
// never beside the executable, which may be read-only.
std::wstring LocalDataDirectory();

// Writes `bytes` as the whole of the file at `path`: into a temporary file beside it, flushed,
// then renamed over it, so that the file is either the old one or the new one whole. False when
// any step failed (the old file then stays).
bool ReplaceFile(const std::wstring& path, std::string_view bytes);

}  // namespace base
