// Observes calls this test exe makes into a system DLL by swapping entries of its own import table.
// The replacement records the call and goes on to the real function, so the platform still does the
// work; only the test learns what was asked of it and in which order.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "support/import_patch.h"

namespace quorvel::test {

// Follows the GDI+ objects the compositor makes and releases, and the start and end of GDI+.
// One at a time; the counts are for the calls made while it exists.
class GdiplusSpy {
public:
    GdiplusSpy();
    ~GdiplusSpy();
    GdiplusSpy(const GdiplusSpy&) = delete;
    GdiplusSpy& operator=(const GdiplusSpy&) = delete;

    bool Installed() const;
    std::size_t LiveObjects() const;
    std::size_t ObjectsMade() const;
    int Startups() const;
    int Shutdowns() const;
    // Objects still alive when GDI+ was first shut down.
    std::size_t LiveAtShutdown() const;
    // GDI+ objects made or released after GDI+ had been shut down.
    int CallsAfterShutdown() const;

private:
    std::vector<std::unique_ptr<ImportPatch>> patches_;
};

}  // namespace quorvel::test
