/*
 * Builds the launcher's native controls and paints the parts Windows leaves to the parent window.
 * CreateChildControls makes them without size or font; ApplyControlFont and the caller's layout
 * follow. Each control id doubles as the key for later messages: OnDrawItem compares it with
 * IDC_RESOLUTION before it lets DrawResolutionItem paint. Nothing is kept between calls, so the
 * caller holds the handles and the font.
 */
#include "ui/child_controls.h"

#include "util/handles.h"

namespace quorvel {
namespace {

// CBS_HASSTRINGS makes the owner-drawn list store its texts itself; without it CB_GETLBTEXT in
// DrawResolutionItem would not return them.
constexpr DWORD kComboStyle =
    WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
constexpr DWORD kCheckStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
static_assert(kComboStyle == 0x50210213 && kCheckStyle == 0x50010003 && kEditStyle == 0x50810080);

// For a child window the menu argument carries the control id, which comes back as CtlID in
// WM_DRAWITEM.
HWND CreateChild(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, int id) {
    return CreateWindowExW(0, className, text, style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

}  // namespace

ChildControls CreateChildControls(HWND parent) {
    ChildControls controls;
    controls.resolutionCombo = CreateChild(parent, L"ComboBox", L"", kComboStyle, IDC_RESOLUTION);
    for (const wchar_t* choice : kResolutionChoices) {
        SendMessageW(controls.resolutionCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice));
    }
    controls.windowedCheck = CreateChild(parent, L"BUTTON", L"Modo janela", kCheckStyle, IDC_WINDOWED);
    controls.rememberLoginCheck = CreateChild(parent, L"BUTTON", L"Lembrar login", kCheckStyle, IDC_REMEMBER_LOGIN);
    controls.loginEdit = CreateChild(parent, L"EDIT", L"", kEditStyle, IDC_LOGIN);
    return controls;
}

HFONT CreateControlFont() {
    return CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, L"Segoe UI");
}

void ApplyControlFont(const ChildControls& controls, HFONT font) {
    const WPARAM handle = reinterpret_cast<WPARAM>(font);
    for (HWND control :
         {controls.resolutionCombo, controls.windowedCheck, controls.rememberLoginCheck, controls.loginEdit}) {
        SendMessageW(control, WM_SETFONT, handle, TRUE);
    }
}

void ColourEditControl(HDC dc) {
    SetTextColor(dc, kEditTextColour);
    SetBkColor(dc, kControlBackground);
}

void ColourStaticControl(HDC dc) {
    SetTextColor(dc, kCheckTextColour);
    SetBkMode(dc, TRANSPARENT);
    SetBkColor(dc, kControlBackground);
}

bool OnDrawItem(const DRAWITEMSTRUCT* item) {
    // The id is compared because other owner-drawn controls of the same parent would send their
    // items here too.
    if (item == nullptr || item->CtlID != static_cast<UINT>(IDC_RESOLUTION)) return false;
    DrawResolutionItem(*item);
    return true;
}

void DrawResolutionItem(const DRAWITEMSTRUCT& item) {
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    {
        UniqueBrush brush(CreateSolidBrush(selected ? kSelectedItemBackground : kControlBackground));
        FillRect(item.hDC, &item.rcItem, static_cast<HBRUSH>(brush.get()));
    }
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, selected ? kSelectedItemText : kItemText);

    // The closed field comes without an item when the list has none to give.
    int index = static_cast<int>(item.itemID);
    // An itemID of -1 means no item. CB_GETCURSEL also answers -1 without a selection, and then
    // just the background and focus frame are drawn.
    if (index < 0) index = static_cast<int>(SendMessageW(item.hwndItem, CB_GETCURSEL, 0, 0));
    if (index >= 0) {
        wchar_t text[128] = {};
        // CB_GETLBTEXT trusts the buffer, so an item too long for it is not read.
        const LRESULT length = SendMessageW(item.hwndItem, CB_GETLBTEXTLEN, index, 0);
        // The length leaves out the terminating null, so 127 characters fill the buffer exactly.
        // An error (-1) or a longer item leaves the text empty.
        if (length >= 0 && length < 128) {
            SendMessageW(item.hwndItem, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
        }
        RECT textRect = item.rcItem;
        textRect.left += 9;
        textRect.right -= 5;
        DrawTextW(item.hDC, text, -1, &textRect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    // DrawFocusRect inverts what lies beneath it, so it comes after the background has been
    // repainted; a second call on the same pixels would erase the frame.
    if ((item.itemState & ODS_FOCUS) != 0) {
        RECT focus = item.rcItem;
        InflateRect(&focus, -2, -2);
        DrawFocusRect(item.hDC, &focus);
    }
}

}  // namespace quorvel
