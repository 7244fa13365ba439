// The remembered login name in the settings file: protected with the current Windows user's data
// protection and written as one line of base64. Any failure gives the empty text.
#pragma once

#include <string>

namespace quorvel {

std::wstring ProtectLoginName(const std::wstring& name);
std::wstring UnprotectLoginName(const std::wstring& text);

}  // namespace quorvel
