/*
 * Wraps a set of GDI+ functions so that creations, releases, startups and shutdowns can be counted
 * while the real calls still run. The GdiplusSpy constructor installs one patch per function and
 * keeps the real address in g_original. From then on a patched call enters its Spy function, goes
 * to the real one, and has its result recorded in g_state by Made or Released. The accessors at
 * the end read g_state, so they reflect whatever has been recorded up to that moment.
 */
#include "import_spy.h"

#include "ui/gdiplus_api.h"

#include <cstring>
#include <set>

namespace quorvel::test {

using namespace Gdiplus;

namespace {

// Kept at namespace scope because the replacements are plain functions with no object pointer
// through which they could reach a GdiplusSpy.
struct SpyState {
    // Keyed by bare address, so one set holds every object type and an object created as GpBitmap
    // is found again when it is disposed as GpImage.
    std::set<const void*> live;
    std::size_t made = 0;
    int startups = 0;
    int shutdowns = 0;
    std::size_t liveAtShutdown = 0;
    int callsAfterShutdown = 0;
};
SpyState g_state;

// The real functions, typed from the GDI+ declarations. decltype does not evaluate its operand, so
// naming the functions here neither calls nor links to them.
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

// Each creating wrapper passes the real call as the first argument, so that call has finished and
// filled in *object before this body reads it.
template <typename T>
GpStatus Made(GpStatus status, T** object) {
    // Counted before the status is looked at, so a creation that fails after shutdown still shows
    // up.
    if (g_state.shutdowns > 0) ++g_state.callsAfterShutdown;
    // A failed call may leave the output untouched, so the pointer is read only when the status is
    // Ok.
    if (status == Ok && object != nullptr && *object != nullptr) {
        g_state.live.insert(*object);
        ++g_state.made;
    }
    return status;
}

GpStatus Released(GpStatus status, const void* object) {
    if (g_state.shutdowns > 0) ++g_state.callsAfterShutdown;
    // The address serves only as a key, since the object has already gone through the real
    // release. Erasing an address that was never recorded, such as null, changes nothing.
    g_state.live.erase(object);
    return status;
}

// Replacements need the same signature and WINGDIPAPI calling convention as the real function,
// because callers reach them believing they call GDI+.
GpStatus WINGDIPAPI SpyStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
    const GpStatus status = g_original.startup(token, input, output);
    if (status == Ok) ++g_state.startups;
    return status;
}
VOID WINGDIPAPI SpyShutdown(ULONG_PTR token) {
    // The snapshot is taken before the real shutdown and only the first time. With three objects
    // live at the first call and one at a second, liveAtShutdown stays 3 while shutdowns becomes
    // 2.
    if (g_state.shutdowns++ == 0) g_state.liveAtShutdown = g_state.live.size();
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
    return Released(g_original.deleteGraphics(graphics), graphics);
}
GpStatus WINGDIPAPI SpyDisposeImage(GpImage* image) { return Released(g_original.disposeImage(image), image); }
GpStatus WINGDIPAPI SpyDeletePath(GpPath* path) { return Released(g_original.deletePath(path), path); }
GpStatus WINGDIPAPI SpyDeletePen(GpPen* pen) { return Released(g_original.deletePen(pen), pen); }
// Solid fills and line gradients both end here, as GDI+ has one delete function for all brushes.
GpStatus WINGDIPAPI SpyDeleteBrush(GpBrush* brush) { return Released(g_original.deleteBrush(brush), brush); }
GpStatus WINGDIPAPI SpyDisposeImageAttributes(GpImageAttributes* attributes) {
    return Released(g_original.disposeImageAttributes(attributes), attributes);
}

// F is deduced from both the replacement and the slot, so a wrapper whose signature differs from
// its Originals field does not compile. The function name is a plain string and gets no such
// check.
template <typename F>
std::unique_ptr<ImportPatch> Patch(const char* function, F replacement, F* original) {
    auto patch = std::make_unique<ImportPatch>("gdiplus.dll", function, reinterpret_cast<void*>(replacement));
    *original = reinterpret_cast<F>(patch->Original());
    return patch;
}

}  // namespace

GdiplusSpy::GdiplusSpy() {
    // Reset before the first patch goes in, so nothing recorded under an earlier spy carries over.
    g_state = SpyState{};
    // A generic lambda, because each function pointer has its own type.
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

// Only the patches go; g_state keeps its values until the next constructor resets it.
GdiplusSpy::~GdiplusSpy() { patches_.clear(); }

// One patch that is not in place makes this false, and calls to that function would then be
// missing from the counts.
bool GdiplusSpy::Installed() const {
    for (const auto& patch : patches_) {
        if (!patch->Installed()) return false;
    }
    return true;
}
std::size_t GdiplusSpy::LiveObjects() const { return g_state.live.size(); }
// Never goes down: three pens made and one deleted give 3 here and 2 from LiveObjects.
std::size_t GdiplusSpy::ObjectsMade() const { return g_state.made; }
int GdiplusSpy::Startups() const { return g_state.startups; }
int GdiplusSpy::Shutdowns() const { return g_state.shutdowns; }
std::size_t GdiplusSpy::LiveAtShutdown() const { return g_state.liveAtShutdown; }
int GdiplusSpy::CallsAfterShutdown() const { return g_state.callsAfterShutdown; }

}  // namespace quorvel::test
