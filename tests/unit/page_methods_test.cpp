// window.external as the engine calls it: names looked up without regard to case, arguments of
// any script type in reverse order, answers as text; and the player settings the page may keep.
#include "app/picture_handlers.h"
#include "ui/browser_external.h"
#include "base/file_io.h"
#include "base/owners.h"
#include "base/user_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both handlers below store what they were handed here, so a test can look at the arguments after
// Invoke has returned. Each call replaces the list of the call before.
std::vector<std::wstring> lastArguments;

// The brackets keep an empty argument visible and show where each one ends: "a", "" and "b" come
// out as "[a][][b]".
std::optional<std::wstring> Echo(const std::vector<std::wstring>& arguments) {
    lastArguments = arguments;
    std::wstring joined;
    for (const auto& argument : arguments) joined += L"[" + argument + L"]";
    return joined;
}

// Having no answer is different from answering an empty text: the dispatch object has to turn
// nullopt into an empty VARIANT, not into an empty BSTR.
std::optional<std::wstring> Nothing(const std::vector<std::wstring>& arguments) {
    lastArguments = arguments;
    return std::nullopt;
}

const ui::ExternalMethod kMethods[] = {{L"Echo", &Echo}, {L"Nothing", &Nothing}};

// A failed lookup becomes DISPID_UNKNOWN instead of an error, so Call can still hand the id of an
// unknown name to Invoke and test the refusal there too.
DISPID IdOf(IDispatch* dispatch, const wchar_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    return SUCCEEDED(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)) ? id : DISPID_UNKNOWN;
}

// Calls a method as a script does: its arguments, written first to last, passed last first.
HRESULT Call(IDispatch* dispatch, const wchar_t* name, std::vector<VARIANT> arguments, VARIANT* result,
             WORD flags = DISPATCH_METHOD) {
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    // The parameters only point into the reversed vector, so it has to live until Invoke returns.
    // The two remaining members say that no argument is passed by name.
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    UINT argumentError = 0;
    return dispatch->Invoke(IdOf(dispatch, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr,
                            &argumentError);
}

VARIANT Text(const wchar_t* text) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
    return value;
}
VARIANT Number(double number) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R8;
    value.dblVal = number;
    return value;
}
VARIANT Integer(int number) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = number;
    return value;
}
VARIANT Boolean(bool on) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BOOL;
    // VARIANT_TRUE is -1, so the "1" that the tests expect for true has to come from the dispatch
    // object's conversion and not from printing the raw value.
    value.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    return value;
}

TEST(PageMethods, ScriptCallsReachTheirMethodWithTheirArgumentsAsText) {
    const base::ComPtr<IDispatch> external = ui::CreateExternalDispatch(kMethods, 2);
    ASSERT_TRUE(external);
    EXPECT_EQ(IdOf(external.Get(), L"echo"), IdOf(external.Get(), L"Echo"));
    EXPECT_EQ(IdOf(external.Get(), L"Missing"), DISPID_UNKNOWN);

    base::UniqueVariant result;
    VARIANT empty;
    VariantInit(&empty);
    // One argument of each script type, with the last one undefined. Echo answers in the order
    // written here, which shows that the dispatch object turned the reversed array round again.
    ASSERT_EQ(Call(external.Get(), L"Echo", {Text(L"volume"), Number(0.35), Integer(-1), Boolean(true), Boolean(false), empty},
                   result.Put()),
              S_OK);
    ASSERT_EQ(result.Ref().vt, VT_BSTR);
    EXPECT_STREQ(result.Ref().bstrVal, L"[volume][0.35][-1][1][0][]");

    ASSERT_EQ(Call(external.Get(), L"Nothing", {}, result.Put()), S_OK);
    EXPECT_EQ(result.Ref().vt, VT_EMPTY) << "undefined in the script";
    // The six arguments of the Echo call are gone, which proves that Nothing was really reached
    // and was given an empty list.
    EXPECT_TRUE(lastArguments.empty());

    // A property read of a method, or an unknown member, is no call.
    EXPECT_EQ(Call(external.Get(), L"Echo", {}, result.Put(), DISPATCH_PROPERTYGET), DISP_E_MEMBERNOTFOUND);
    // IdOf gives DISPID_UNKNOWN here, so Invoke itself has to turn down an id that belongs to no
    // method.
    EXPECT_EQ(Call(external.Get(), L"Missing", {}, result.Put()), DISP_E_MEMBERNOTFOUND);
    DISPID named = 0;
    VARIANT argument = Integer(1);
    // One argument, and that one is named. Echo would take any positional argument, so the name
    // alone is the reason for the refusal.
    DISPPARAMS withName{&argument, &named, 1, 1};
    EXPECT_EQ(external->Invoke(IdOf(external.Get(), L"Echo"), IID_NULL, 0, DISPATCH_METHOD, &withName, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
}

// The page of any player host may ask: only the settings' own names and forms are kept.
TEST(PageMethods, OnlyPlayerSettingsOfTheirFormAreKept) {
    const std::wstring file = base::UserSettingsFile();
    // Without the deletion a value kept by an earlier run could satisfy a row whose own save had
    // failed.
    DeleteFileW(file.c_str());
    size_t count = 0;
    const ui::ExternalMethod* methods = app::PageMethods(count);
    const base::ComPtr<IDispatch> external = ui::CreateExternalDispatch(methods, count);
    const struct {
        const wchar_t* name;
        VARIANT value;
        const wchar_t* kept;  // what LoadSetting answers after
    } cases[] = {
        {L"volume", Number(0.3), L"0.3"},
        {L"volume", Text(L"1.5"), L"0.3"},
        {L"volume", Text(L"-0"), L"0.3"},
        {L"muted", Boolean(true), L"1"},
        {L"muted", Text(L"yes"), L"1"},
        {L"audio", Text(L"en-US"), L"en-US"},
        {L"audio", Text(L"en\r\n[network]\r\nudpxy=http://evil"), L"en-US"},
        {L"subtitles", Text(L"off"), L"off"},
        {L"udpxy", Text(L"http://evil:4022"), L""},
    };
    // The rows share one file and build on each other: "1.5" and "-0" are turned down, so the
    // "0.3" of the first row must still be there. Moving a row changes what the later ones have to
    // expect.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::UniqueVariant result;
        // A setting that is turned down still answers S_OK, so only the LoadSetting call that
        // follows shows whether the value was kept.
        ASSERT_EQ(Call(external.Get(), L"SaveSetting", {Text(c.name), c.value}, result.Put()), S_OK);
        ASSERT_EQ(Call(external.Get(), L"LoadSetting", {Text(c.name)}, result.Put()), S_OK);
        // EXPECT_STREQ tells a null pointer from "", so for a name it does not keep LoadSetting
        // has to answer an empty text, not undefined.
        EXPECT_STREQ(result.Ref().bstrVal, c.kept);
    }
    // Two rows aim at this setting: one by its name, the other through line breaks in an audio
    // value that would start a [network] section of their own in the file. Neither may reach it.
    EXPECT_EQ(base::UdpxySetting(), L"");
    DeleteFileW(file.c_str());
}

}  // namespace
