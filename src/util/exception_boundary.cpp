#include "util/exception_boundary.h"

#include <windows.h>

#include <new>
#include <stdexcept>
#include <system_error>

#include "util/error_code.h"

namespace quorvel {

std::uint32_t CurrentExceptionCode() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::length_error&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::system_error& error) {
        return WindowsCodeOf(error.code());
    } catch (...) {
        return 0;
    }
}

}  // namespace quorvel
