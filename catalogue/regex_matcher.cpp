/*
 * Drives VBScript.RegExp through COM, turning texts of the system code page into BSTRs on the way
 * in and back on the way out. Run builds a pattern object, stores the subject and keeps the match
 * collection; the reading methods then work on that state, so they follow a Run. Match, SubMatches
 * and SubMatchText form a chain that shares a cache of one match. Where the engine offers the dual
 * interfaces, counts, matches and captures can be read through their vtables, with calls by name
 * as the fallback.
 */
#include "catalogue/regex_matcher.h"

#include "catalogue/automation.h"
#include "base/text_encoding.h"

#include <objbase.h>

#include <algorithm>
#include <climits>

namespace catalogue {
namespace {

// A BSTR made from a text of the system code page.
base::UniqueBstr BstrOf(std::string_view text) {
    const std::wstring wide = base::AnsiToWide(text);
    return base::UniqueBstr(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
}

// A value that is not a string, such as the empty variant, gives the empty text. The BSTR's stored
// length is used, so a zero character inside does not end the text.
std::string TextOf(const VARIANT& value) {
    if (value.vt != VT_BSTR || !value.bstrVal) return {};
    return base::WideToAnsi(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal)));
}

// Converts the variant in place, so the caller's value changes type; one that cannot be converted
// counts as 0.
int IntOf(VARIANT& value) {
    if (FAILED(VariantChangeType(&value, &value, 0, VT_I4))) return 0;
    return static_cast<int>(value.lVal);
}

// Copies the stretches between markers and puts one double quote for each marker: a, marker, b
// becomes a"b. The search resumes after the marker, and a pattern without one comes back
// unchanged.
std::string ExpandQuoteMarker(std::string_view pattern) {
    const std::string marker = QuoteMarker();
    std::string expanded;
    size_t start = 0;
    for (size_t found; (found = pattern.find(marker, start)) != std::string_view::npos; start = found + marker.size()) {
        expanded.append(pattern.substr(start, found - start));
        expanded.push_back('"');
    }
    expanded.append(pattern.substr(start));
    return expanded;
}

}  // namespace

std::string QuoteMarker() { return base::WideToAnsi(L"#引号"); }

RegexMatcher::RegexMatcher() : RegexMatcher(true) {}

RegexMatcher::RegexMatcher(bool initialiseCom) {
    // S_OK and S_FALSE (already initialised) each add a count to balance; RPC_E_CHANGED_MODE (the
    // thread is in another apartment) and other failures add none, and the matcher uses COM as
    // the thread already has it.
    if (initialiseCom) comInitialised_ = SUCCEEDED(CoInitialize(nullptr));
}

// Number 0 means that nothing is cached, since matches are numbered from 1. The DISPIDs are left
// as they are.
void RegexMatcher::ForgetCachedMatch() {
    cachedMatch_ = 0;
    cachedCaptureList_.Reset();
    cachedSubMatches_.Reset();
    cachedMatchObject_.Reset();
}

// The flag lets an explicit call be followed by the destructor's without a second CoUninitialize.
// The COM objects must be released before CoUninitialize, which may unload the engine they live
// in.
void RegexMatcher::Destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    ForgetCachedMatch();
    pattern_.Reset();
    matchList_.Reset();
    matches_.Reset();
    factory_.Reset();
    VariantClear(subject_.Get());
    if (comInitialised_) CoUninitialize();
}

// The subject is duplicated, while the COM objects are shared by reference. The clone starts with
// no factory and an empty match cache. As it holds no COM count of its own, the thread must stay
// initialised for as long as the clone lives.
std::unique_ptr<RegexMatcher> RegexMatcher::Clone() const {
    std::unique_ptr<RegexMatcher> clone(new RegexMatcher(false));
    clone->pattern_ = pattern_;
    clone->matches_ = matches_;
    clone->matchList_ = matchList_;
    VariantCopy(clone->subject_.Get(), const_cast<VARIANT*>(&subject_.Ref()));
    return clone;
}

bool RegexMatcher::Run(std::string_view pattern, std::string_view subject, bool caseSensitive, bool multiLine,
                       bool global, bool quoteMarker) {
    // The cache belongs to the previous collection, so it has to go before new matches are read.
    ForgetCachedMatch();
    // Each Run makes a new pattern object instead of changing the old one, which a clone may still
    // be using for GetPattern or ReplaceMatches.
    pattern_.Reset();
    matchList_.Reset();
    matches_.Reset();

    // Looked up once and kept; after a failure the factory stays null and the next Run tries
    // again.
    if (!factory_) {
        CLSID regExp{};
        if (SUCCEEDED(CLSIDFromProgID(L"VBScript.RegExp", &regExp)))
            CoGetClassObject(regExp, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(factory_.Put()));
    }
    if (factory_) factory_->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(pattern_.Put()));
    IDispatch* object = pattern_.Get();
    PutProperty(object, L"IgnoreCase", BoolVariant(!caseSensitive));
    PutProperty(object, L"Multiline", BoolVariant(multiLine));
    PutProperty(object, L"Singleline", BoolVariant(true));  // no such property: fails and changes nothing
    PutProperty(object, L"Global", BoolVariant(global));

    // The variant below only borrows this BSTR, so the owner must live until the property has been
    // set.
    const base::UniqueBstr patternText = BstrOf(quoteMarker ? ExpandQuoteMarker(pattern) : std::string(pattern));
    PutProperty(object, L"Pattern", BorrowedBstrVariant(patternText.Get()));

    VARIANT* stored = subject_.Put();
    stored->vt = VT_BSTR;
    stored->bstrVal = BstrOf(subject).Release();
    // If the allocation failed, try for an empty string rather than leave a null pointer in the
    // variant.
    if (!stored->bstrVal) stored->bstrVal = SysAllocStringLen(nullptr, 0);

    base::UniqueVariant result;
    InvokeByName(object, L"Execute", DISPATCH_METHOD, result.Get(), {subject_.Ref()});
    matches_ = DispatchOf(result.Ref());
    // Null when the collection lacks this interface; MatchCount and Match then go by name.
    matchList_ = matches_.As<IMatchCollection2>();
    return static_cast<bool>(matches_);
}

// Asks the engine, so quote markers that Run expanded show up as double quotes.
std::string RegexMatcher::GetPattern() {
    base::UniqueVariant value;
    InvokeByName(pattern_.Get(), L"Pattern", DISPATCH_PROPERTYGET, value.Get());
    return TextOf(value.Ref());
}

// Quote markers in the replacement are not expanded. The engine reads $1 as the first capture, and
// replaces just the first match if Run was given global as false.
std::string RegexMatcher::ReplaceMatches(std::string_view replacement) {
    const base::UniqueBstr text = BstrOf(replacement);
    base::UniqueVariant value;
    InvokeByName(pattern_.Get(), L"Replace", DISPATCH_METHOD, value.Get(),
                 {subject_.Ref(), BorrowedBstrVariant(text.Get())});
    return TextOf(value.Ref());
}

int RegexMatcher::MatchCount() {
    LONG count = 0;
    if (matchList_) return SUCCEEDED(matchList_->get_Count(&count)) ? static_cast<int>(count) : 0;
    base::UniqueVariant value;
    if (FAILED(InvokeByName(matches_.Get(), L"Count", DISPATCH_PROPERTYGET, value.Get()))) return 0;
    return IntOf(*value.Get());
}

// The engine counts from 0, so match 1 is its item 0. Asking for another number drops the cached
// match together with its captures.
base::ComPtr<IDispatch> RegexMatcher::Match(int n) {
    if (n < 1) return {};
    if (cachedMatch_ == n) return cachedMatchObject_;
    ForgetCachedMatch();
    if (matchList_) {
        matchList_->get_Item(n - 1, cachedMatchObject_.Put());
    } else {
        base::UniqueVariant value;
        InvokeByName(matches_.Get(), L"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, value.Get(),
                     {IntVariant(n - 1)}, &matchesItem_);
        cachedMatchObject_ = DispatchOf(value.Ref());
    }
    // Recorded only when an object came back, so a failed fetch is tried again next time.
    if (cachedMatchObject_) cachedMatch_ = n;
    return cachedMatchObject_;
}

base::ComPtr<IDispatch> RegexMatcher::SubMatches(int n) {
    // Has to come first: it clears the cached captures when n changes, so any still present below
    // belong to match n.
    const base::ComPtr<IDispatch> match = Match(n);
    if (!match) return {};
    if (!cachedSubMatches_) {
        if (const base::ComPtr<IMatch2> typed = match.As<IMatch2>()) {
            typed->get_SubMatches(cachedSubMatches_.Put());
        } else {
            base::UniqueVariant value;
            InvokeByName(match.Get(), L"SubMatches", DISPATCH_PROPERTYGET, value.Get(), {}, &matchSubMatches_);
            cachedSubMatches_ = DispatchOf(value.Ref());
        }
        cachedCaptureList_ = cachedSubMatches_.As<ISubMatches>();
    }
    return cachedSubMatches_;
}

// FirstIndex counts UTF-16 units but the result counts bytes, so the index only serves as the
// starting point of a search for the text. With two double-byte characters before "ab", FirstIndex
// is 2, the search starts at byte 2 and finds "ab" at byte 4. For a capture the search starts from
// its match's index, not from the capture's own.
int RegexMatcher::PositionOf(const std::string& text, int n) {
    base::UniqueVariant firstIndex;
    InvokeByName(Match(n).Get(), L"FirstIndex", DISPATCH_PROPERTYGET, firstIndex.Get());
    // Clamps a negative index to 0: 4 stays 4, and -1 becomes 0.
    const size_t start = static_cast<size_t>(std::max(IntOf(*firstIndex.Get()) + 1, 1)) - 1;
    const std::string subject = TextOf(subject_.Ref());
    base::UniqueVariant ignoreCase;
    InvokeByName(pattern_.Get(), L"IgnoreCase", DISPATCH_PROPERTYGET, ignoreCase.Get());
    const bool caseless = ignoreCase.Ref().vt == VT_BOOL && ignoreCase.Ref().boolVal != VARIANT_FALSE;
    // The bound keeps each candidate inside the subject; an empty text is found at the start
    // position itself if that lies within the subject.
    for (size_t at = start; at + text.size() <= subject.size(); ++at) {
        const std::string_view candidate(subject.data() + at, text.size());
        if (caseless ? base::EqualsIgnoringAsciiCase(candidate, text) : candidate == text)
            return at > INT_MAX ? -2 : static_cast<int>(at);
    }
    return -2;
}

std::string RegexMatcher::MatchText(int n, int* position, bool wantPosition) {
    base::UniqueVariant value;
    InvokeByName(Match(n).Get(), L"Value", DISPATCH_PROPERTYGET, value.Get());
    std::string text = TextOf(value.Ref());
    if (wantPosition && position) *position = PositionOf(text, n);
    return text;
}

// A k below 1 gives the empty text, yet the position is still worked out when wanted.
std::string RegexMatcher::SubMatchText(int n, int k, int* position, bool wantPosition) {
    std::string text;
    if (k >= 1) {
        // This call also fills cachedCaptureList_ for match n, so it must precede the test below.
        const base::ComPtr<IDispatch> captures = SubMatches(n);
        base::UniqueVariant value;
        if (captures && cachedCaptureList_)
            cachedCaptureList_->get_Item(k - 1, value.Get());
        else
            InvokeByName(captures.Get(), L"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, value.Get(),
                         {IntVariant(k - 1)}, &subMatchesItem_);
        text = TextOf(value.Ref());
    }
    if (wantPosition && position) *position = PositionOf(text, n);
    return text;
}

// Read from match 1, because the number of groups is fixed by the pattern and is the same for each
// match. Match 1 becomes the cached one.
int RegexMatcher::SubMatchCount() {
    base::UniqueVariant value;
    if (FAILED(InvokeByName(SubMatches(1).Get(), L"Count", DISPATCH_PROPERTYGET, value.Get()))) return 0;
    return IntOf(*value.Get());
}

}  // namespace catalogue
