// What a page in the browser control may ask of the program: window.external, the object the
// control's document host hands the engine (IDocHostUIHandler::GetExternal).
#pragma once
#include "base/owners.h"

#include <oaidl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ui {

// One method of window.external. Its arguments arrive as text whatever their script type
// (numbers as the invariant locale writes them, true and false as "1" and "0", null and
// undefined as ""); its answer is text, or nothing for undefined.
struct ExternalMethod {
    const wchar_t* name;  // matched without regard to case, as script names of a dispatch are
    std::optional<std::wstring> (*call)(const std::vector<std::wstring>& arguments);
};

// An IDispatch whose members are `methods` (which must outlive it), called as script engines
// call: DISPATCH_METHOD, positional arguments in reverse order.
base::ComPtr<IDispatch> CreateExternalDispatch(const ExternalMethod* methods, size_t count);

// The methods that browser controls created from now on offer their pages; none by default.
void SetBrowserExternal(const ExternalMethod* methods, size_t count);
// A new window.external of those methods; null when none were set.
base::ComPtr<IDispatch> BrowserExternal();

}  // namespace ui
