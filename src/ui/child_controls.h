// The four native controls on the launcher's left panel (login field, resolution list, two check
// boxes): their creation, font, dark colours and the owner-drawn items of the resolution list.
#pragma once

#include <windows.h>

#include <array>

namespace quorvel {

inline constexpr int IDC_RESOLUTION = 101;
inline constexpr int IDC_WINDOWED = 102;
inline constexpr int IDC_REMEMBER_LOGIN = 103;
inline constexpr int IDC_LOGIN = 104;

// In list order (the list is not sorted); the selected text is parsed back with "%d x %d".
inline constexpr std::array<const wchar_t*, 6> kResolutionChoices = {
    L"800 x 600", L"1024 x 768", L"1280 x 720", L"1366 x 768", L"1600 x 900", L"1920 x 1080"};

inline constexpr int kResolutionItemHeight = 26;

inline constexpr COLORREF kEditTextColour = RGB(244, 232, 218);
inline constexpr COLORREF kCheckTextColour = RGB(235, 220, 202);
inline constexpr COLORREF kControlBackground = RGB(19, 30, 44);
inline constexpr COLORREF kSelectedItemBackground = RGB(67, 80, 94);
inline constexpr COLORREF kSelectedItemText = RGB(255, 226, 185);
inline constexpr COLORREF kItemText = RGB(241, 230, 217);

struct ChildControls {
    HWND resolutionCombo = nullptr;
    HWND windowedCheck = nullptr;
    HWND rememberLoginCheck = nullptr;
    HWND loginEdit = nullptr;
};

// Creates the four controls at 0, 0 with size 0 x 0 (placed later) and fills the resolution list.
// A control that cannot be made stays null; messages to it then do nothing.
ChildControls CreateChildControls(HWND parent);

// The controls' font: "Segoe UI", 16 pixels, regular, ClearType. The caller owns it.
HFONT CreateControlFont();

// Gives the font to the resolution list, the two check boxes and the login field, in that order.
void ApplyControlFont(const ChildControls& controls, HFONT font);

// Colours for WM_CTLCOLOREDIT and for WM_CTLCOLORSTATIC / WM_CTLCOLORBTN on the control's DC.
void ColourEditControl(HDC dc);
void ColourStaticControl(HDC dc);

// Draws an item of the resolution list; other controls are left alone. False when nothing was drawn.
bool OnDrawItem(const DRAWITEMSTRUCT* item);
void DrawResolutionItem(const DRAWITEMSTRUCT& item);

}  // namespace quorvel
