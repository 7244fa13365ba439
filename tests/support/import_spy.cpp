#include "support/import_spy.h"

#include "ui/gdiplus_api.h"

#include <cstring>
#include <utility>
#include <mutex>
#include <set>

namespace quorvel::test {

using namespace Gdiplus;

namespace {

struct SpyState {
    std::set<const void*> live;
    std::size_t made = 0;
    int startups = 0;
    int shutdowns = 0;
    std::size_t liveAtShutdown = 0;
    int callsAfterShutdown = 0;
};
SpyState g_state;

struct Originals {
    decltype(&GdiplusStartup) startup;
    decltype(&GdiplusShutdown) shutdown;
    decltype(&DllExports::GdipCreateBitmapFromScan0) createBitmapFromScan0;
    decltype(&DllExports::GdipGetImageGraphicsContext) getImageGraphicsContext;
    decltype(&DllExports::GdipCreateFromHDC) createFromHdc;
    decltype(&DllExports::GdipLoadImageFromFile) loadImageFromFile;
    decltype(&DllExports::GdipCreatePath) createPath;
    decltype(&DllExports::GdipCreatePen1) createPen1;
    decltype(&DllExports::GdipCreateSolidFill) createSolidFill;
    decltype(&DllExports::GdipCreateLineBrushFromRectWithAngle) createLineBrushFromRectWithAngle;
    decltype(&DllExports::GdipCreateImageAttributes) createImageAttributes;
    decltype(&DllExports::GdipDeleteGraphics) deleteGraphics;
    decltype(&DllExports::GdipDisposeImage) disposeImage;
    decltype(&DllExports::GdipDeletePath) deletePath;
    decltype(&DllExports::GdipDeletePen) deletePen;
    decltype(&DllExports::GdipDeleteBrush) deleteBrush;
    decltype(&DllExports::GdipDisposeImageAttributes) disposeImageAttributes;
};
Originals g_original{};

// The compositor loads its pictures on threads of their own, so the record is shared.
std::mutex g_stateMutex;

template <typename T>
GpStatus Made(GpStatus status, T** object) {
    const std::lock_guard<std::mutex> lock(g_stateMutex);
    if (g_state.shutdowns > 0) ++g_state.callsAfterShutdown;
    if (status == Ok && object != nullptr && *object != nullptr) {
        g_state.live.insert(*object);
        ++g_state.made;
    }
    return status;
}

// Before the object goes, so its address cannot be taken by another thread's new object meanwhile.
template <typename Release, typename T>
GpStatus Released(Release release, T* object) {
    {
        const std::lock_guard<std::mutex> lock(g_stateMutex);
        if (g_state.shutdowns > 0) ++g_state.callsAfterShutdown;
        g_state.live.erase(object);
    }
    return release(object);
}

GpStatus WINGDIPAPI SpyStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
    const GpStatus status = g_original.startup(token, input, output);
    const std::lock_guard<std::mutex> lock(g_stateMutex);
    if (status == Ok) ++g_state.startups;
    return status;
}
VOID WINGDIPAPI SpyShutdown(ULONG_PTR token) {
    {
        const std::lock_guard<std::mutex> lock(g_stateMutex);
        if (g_state.shutdowns++ == 0) g_state.liveAtShutdown = g_state.live.size();
    }
    g_original.shutdown(token);
}
GpStatus WINGDIPAPI SpyCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                             GpBitmap** bitmap) {
    return Made(g_original.createBitmapFromScan0(width, height, stride, format, scan0, bitmap), bitmap);
}
GpStatus WINGDIPAPI SpyGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
    return Made(g_original.getImageGraphicsContext(image, graphics), graphics);
}
GpStatus WINGDIPAPI SpyCreateFromHdc(HDC dc, GpGraphics** graphics) {
    return Made(g_original.createFromHdc(dc, graphics), graphics);
}
GpStatus WINGDIPAPI SpyLoadImageFromFile(GDIPCONST WCHAR* file, GpImage** image) {
    return Made(g_original.loadImageFromFile(file, image), image);
}
GpStatus WINGDIPAPI SpyCreatePath(GpFillMode mode, GpPath** path) {
    return Made(g_original.createPath(mode, path), path);
}
GpStatus WINGDIPAPI SpyCreatePen1(ARGB colour, REAL width, GpUnit unit, GpPen** pen) {
    return Made(g_original.createPen1(colour, width, unit, pen), pen);
}
GpStatus WINGDIPAPI SpyCreateSolidFill(ARGB colour, GpSolidFill** brush) {
    return Made(g_original.createSolidFill(colour, brush), brush);
}
GpStatus WINGDIPAPI SpyCreateLineBrushFromRectWithAngle(GDIPCONST GpRectF* rect, ARGB first, ARGB second, REAL angle,
                                                        BOOL scalable, GpWrapMode wrap, GpLineGradient** brush) {
    return Made(g_original.createLineBrushFromRectWithAngle(rect, first, second, angle, scalable, wrap, brush), brush);
}
GpStatus WINGDIPAPI SpyCreateImageAttributes(GpImageAttributes** attributes) {
    return Made(g_original.createImageAttributes(attributes), attributes);
}
GpStatus WINGDIPAPI SpyDeleteGraphics(GpGraphics* graphics) {
    return Released(g_original.deleteGraphics, graphics);
}
GpStatus WINGDIPAPI SpyDisposeImage(GpImage* image) { return Released(g_original.disposeImage, image); }
GpStatus WINGDIPAPI SpyDeletePath(GpPath* path) { return Released(g_original.deletePath, path); }
GpStatus WINGDIPAPI SpyDeletePen(GpPen* pen) { return Released(g_original.deletePen, pen); }
GpStatus WINGDIPAPI SpyDeleteBrush(GpBrush* brush) { return Released(g_original.deleteBrush, brush); }
GpStatus WINGDIPAPI SpyDisposeImageAttributes(GpImageAttributes* attributes) {
    return Released(g_original.disposeImageAttributes, attributes);
}

template <typename F>
std::unique_ptr<ImportPatch> Patch(const char* function, F replacement, F* original) {
    auto patch = std::make_unique<ImportPatch>("gdiplus.dll", function, reinterpret_cast<void*>(replacement));
    *original = reinterpret_cast<F>(patch->Original());
    return patch;
}

}  // namespace

GdiplusSpy::GdiplusSpy() {
    g_state = SpyState{};
    auto add = [this](const char* function, auto replacement, auto* original) {
        patches_.push_back(Patch(function, replacement, original));
    };
    add("GdiplusStartup", &SpyStartup, &g_original.startup);
    add("GdiplusShutdown", &SpyShutdown, &g_original.shutdown);
    add("GdipCreateBitmapFromScan0", &SpyCreateBitmapFromScan0, &g_original.createBitmapFromScan0);
    add("GdipGetImageGraphicsContext", &SpyGetImageGraphicsContext, &g_original.getImageGraphicsContext);
    add("GdipCreateFromHDC", &SpyCreateFromHdc, &g_original.createFromHdc);
    add("GdipLoadImageFromFile", &SpyLoadImageFromFile, &g_original.loadImageFromFile);
    add("GdipCreatePath", &SpyCreatePath, &g_original.createPath);
    add("GdipCreatePen1", &SpyCreatePen1, &g_original.createPen1);
    add("GdipCreateSolidFill", &SpyCreateSolidFill, &g_original.createSolidFill);
    add("GdipCreateLineBrushFromRectWithAngle", &SpyCreateLineBrushFromRectWithAngle,
        &g_original.createLineBrushFromRectWithAngle);
    add("GdipCreateImageAttributes", &SpyCreateImageAttributes, &g_original.createImageAttributes);
    add("GdipDeleteGraphics", &SpyDeleteGraphics, &g_original.deleteGraphics);
    add("GdipDisposeImage", &SpyDisposeImage, &g_original.disposeImage);
    add("GdipDeletePath", &SpyDeletePath, &g_original.deletePath);
    add("GdipDeletePen", &SpyDeletePen, &g_original.deletePen);
    add("GdipDeleteBrush", &SpyDeleteBrush, &g_original.deleteBrush);
    add("GdipDisposeImageAttributes", &SpyDisposeImageAttributes, &g_original.disposeImageAttributes);
}

GdiplusSpy::~GdiplusSpy() { patches_.clear(); }

bool GdiplusSpy::Installed() const {
    for (const auto& patch : patches_) {
        if (patch->Imported() && !patch->Installed()) return false;
    }
    if (!patches_.front()->Installed()) return false;  // GdiplusStartup: the spy sees GDI+ at all
    return true;
}
std::size_t GdiplusSpy::LiveObjects() const {
    const std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_state.live.size();
}
std::size_t GdiplusSpy::ObjectsMade() const {
    const std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_state.made;
}
int GdiplusSpy::Startups() const {
    const std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_state.startups;
}
int GdiplusSpy::Shutdowns() const {
    const std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_state.shutdowns;
}
std::size_t GdiplusSpy::LiveAtShutdown() const {
    const std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_state.liveAtShutdown;
}
int GdiplusSpy::CallsAfterShutdown() const {
    const std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_state.callsAfterShutdown;
}

namespace {
DrawTextSpy* g_textSpy = nullptr;
}  // namespace

DrawTextSpy::DrawTextSpy() : patch_("user32.dll", "DrawTextW", reinterpret_cast<void*>(&DrawTextSpy::Spy)) {
    g_textSpy = this;
}

DrawTextSpy::~DrawTextSpy() { g_textSpy = nullptr; }

int WINAPI DrawTextSpy::Spy(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format) {
    DrawTextSpy* self = g_textSpy;
    if (self != nullptr) {
        DrawnText drawn;
        if (text != nullptr) drawn.text = length < 0 ? std::wstring(text) : std::wstring(text, length);
        if (rect != nullptr) drawn.rect = *rect;
        drawn.format = format;
        drawn.colour = GetTextColor(dc);
        drawn.backgroundMode = GetBkMode(dc);
        LOGFONTW font{};
        if (GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof(font), &font) == sizeof(font)) {
            drawn.fontHeight = font.lfHeight;
            drawn.fontWeight = font.lfWeight;
            drawn.fontFace = font.lfFaceName;
        }
        drawn.offScreen = GetObjectType(dc) == OBJ_MEMDC;
        self->drawn_.push_back(std::move(drawn));
    }
    const auto original = reinterpret_cast<decltype(&DrawTextW)>(self != nullptr ? self->patch_.Original() : nullptr);
    if (original == nullptr) return 0;
    return original(dc, text, length, rect, format);
}

}  // namespace quorvel::test
