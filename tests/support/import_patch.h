// Points entries of this test exe's own import table at replacements, so a test can watch calls into
// a system DLL or make one of them fail the way only another system would, while the platform
// does the real work for every other call.
#pragma once

#include <vector>

namespace quorvel::test {

// One import table entry pointed at `replacement` for this object's lifetime.
class ImportPatch {
public:
    ImportPatch(const char* dll, const char* function, void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    bool Installed() const { return !slots_.empty(); }
    // This exe calls the function at all: a function it does not import needs no watching.
    bool Imported() const { return imported_; }
    void* Original() const { return original_; }

private:
    std::vector<void**> slots_;
    void* original_ = nullptr;
    bool imported_ = false;
};

}  // namespace quorvel::test
