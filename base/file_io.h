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

// A file's bytes mapped into memory, read-only, for the owner's lifetime: a page is read when it
// is first used, so the start of a big file is at hand at once. Empty when the file is missing,
// unreadable, empty or too big for the address space. Others may read but not write the file
// while it is mapped, so its bytes cannot change or vanish under the reader.
class MappedFile {
public:
    explicit MappedFile(const std::wstring& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view Bytes() const { return {view_, size_}; }

private:
    UniqueHandle file_, mapping_;
    const char* view_ = nullptr;
    size_t size_ = 0;
};

// The directory of the executable, without a trailing backslash.
std::wstring RunDirectory();

}  // namespace base
