/*
 * Starts GDI+ at most once per session object; a nonzero token_ marks it as running, so a failed
 * Start leaves it zero and can be tried again.
 */
#include "ui/gdiplus_session.h"

namespace quorvel {

GdiplusSession::~GdiplusSession() {
    if (token_ != 0) Gdiplus::GdiplusShutdown(token_);
}

bool GdiplusSession::Start() {
    if (token_ != 0) return true;
    Gdiplus::GdiplusStartupInput input;
    input.GdiplusVersion = 1;
    input.DebugEventCallback = nullptr;
    input.SuppressBackgroundThread = FALSE;
    input.SuppressExternalCodecs = FALSE;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return false;
    token_ = token;
    return true;
}

}  // namespace quorvel
