#include "test_pictures.h"

#include <string>
#include <vector>

#include "ui/gdiplus_session.h"

namespace quorvel::test {

using namespace Gdiplus::DllExports;

namespace {

bool FindEncoder(const wchar_t* mimeType, CLSID* encoder) {
    UINT count = 0;
    UINT bytes = 0;
    if (GdipGetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) return false;
    std::vector<unsigned char> buffer(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (GdipGetImageEncoders(count, bytes, codecs) != Gdiplus::Ok) return false;
    for (UINT i = 0; i < count; ++i) {
        if (std::wstring(codecs[i].MimeType) == mimeType) {
            *encoder = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

}  // namespace

bool WritePicture(const std::filesystem::path& file, int width, int height, PictureFormat format,
                  const std::function<std::uint32_t(int x, int y)>& argbAt) {
    GdiplusSession session;
    if (!session.Start()) return false;
    CLSID encoder{};
    if (!FindEncoder(format == PictureFormat::Png ? L"image/png" : L"image/jpeg", &encoder)) return false;

    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = argbAt(x, y);
    }
    UniqueGpBitmap bitmap;
    if (GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppARGB,
                                  reinterpret_cast<BYTE*>(pixels.data()), bitmap.put()) != Gdiplus::Ok) {
        return false;
    }
    return GdipSaveImageToFile(bitmap.get(), file.wstring().c_str(), &encoder, nullptr) == Gdiplus::Ok;
}

}  // namespace quorvel::test
