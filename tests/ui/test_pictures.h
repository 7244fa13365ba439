// Pictures made by the tests themselves and written with GDI+'s own encoders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace quorvel::test {

enum class PictureFormat { Png, Jpeg };

// Writes a width x height picture whose pixel (x, y) is argbAt(x, y) (0xAARRGGBB; a JPEG drops the
// alpha). Starts and ends its own GDI+ session. False when GDI+ could not write it.
bool WritePicture(const std::filesystem::path& file, int width, int height, PictureFormat format,
                  const std::function<std::uint32_t(int x, int y)>& argbAt);

}  // namespace quorvel::test
