// GDI+ for the process: the start-up token, and owners for the GDI+ objects made while it runs.
// Every owner here must be released before the session that started GDI+ ends.
#pragma once

#include "ui/gdiplus_api.h"

#include "util/unique_handle.h"

namespace quorvel {

// Starts GDI+ on Start and shuts it down on destruction, when it was started.
class GdiplusSession {
public:
    GdiplusSession() = default;
    ~GdiplusSession();
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;

    // Version 1, no debug callback, background thread and external codecs left on.
    bool Start();
    bool Started() const { return token_ != 0; }

private:
    ULONG_PTR token_ = 0;
};

namespace gdiplus_detail {
inline void DeleteGraphics(Gdiplus::GpGraphics* graphics) { Gdiplus::DllExports::GdipDeleteGraphics(graphics); }
inline void DisposeImage(Gdiplus::GpImage* image) { Gdiplus::DllExports::GdipDisposeImage(image); }
inline void DisposeBitmap(Gdiplus::GpBitmap* bitmap) { Gdiplus::DllExports::GdipDisposeImage(bitmap); }
inline void DeletePath(Gdiplus::GpPath* path) { Gdiplus::DllExports::GdipDeletePath(path); }
inline void DeletePen(Gdiplus::GpPen* pen) { Gdiplus::DllExports::GdipDeletePen(pen); }
inline void DeleteSolidFill(Gdiplus::GpSolidFill* brush) { Gdiplus::DllExports::GdipDeleteBrush(brush); }
inline void DeleteLineGradient(Gdiplus::GpLineGradient* brush) { Gdiplus::DllExports::GdipDeleteBrush(brush); }
inline void DisposeImageAttributes(Gdiplus::GpImageAttributes* attributes) {
    Gdiplus::DllExports::GdipDisposeImageAttributes(attributes);
}
}  // namespace gdiplus_detail

using UniqueGpGraphics = UniqueHandle<Gdiplus::GpGraphics*, gdiplus_detail::DeleteGraphics>;
using UniqueGpImage = UniqueHandle<Gdiplus::GpImage*, gdiplus_detail::DisposeImage>;
using UniqueGpBitmap = UniqueHandle<Gdiplus::GpBitmap*, gdiplus_detail::DisposeBitmap>;
using UniqueGpPath = UniqueHandle<Gdiplus::GpPath*, gdiplus_detail::DeletePath>;
using UniqueGpPen = UniqueHandle<Gdiplus::GpPen*, gdiplus_detail::DeletePen>;
using UniqueGpSolidFill = UniqueHandle<Gdiplus::GpSolidFill*, gdiplus_detail::DeleteSolidFill>;
using UniqueGpLineGradient = UniqueHandle<Gdiplus::GpLineGradient*, gdiplus_detail::DeleteLineGradient>;
using UniqueGpImageAttributes =
    UniqueHandle<Gdiplus::GpImageAttributes*, gdiplus_detail::DisposeImageAttributes>;

}  // namespace quorvel
