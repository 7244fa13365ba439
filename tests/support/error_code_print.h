// GoogleTest prints an ErrorCode as a log reads it ("Windows 32", "HTTP 404").
#pragma once

#include <ostream>

#include "util/error_code.h"

namespace quorvel {

inline void PrintTo(const ErrorCode& code, std::ostream* out) {
    *out << (code ? ErrorCodeText(code) : std::string("no code"));
}

}  // namespace quorvel
