// The GDI+ headers with what they need from <windows.h>: the build's WIN32_LEAN_AND_MEAN leaves out
// the COM declarations (PROPID, IStream) that <gdiplus.h> uses.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>
