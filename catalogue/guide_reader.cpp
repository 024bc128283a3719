/*
 * Parses an XMLTV guide through MSXML's SAX interface and answers what is on at a given moment.
 * ReadXmltvGuide hands the caller's byte source, wrapped in a GuideInput, to the reader as a COM
 * stream; the reader calls back into GuideHandler, which fills the ProgrammeGuide. The handler
 * collects channels, asks the caller at the first programme which of them matter, and stores
 * programmes for those alone. Sorting by start follows the parse, and ProgrammesAt relies on that
 * order for its binary search. Titles and descriptions share one text buffer and are referred to
 * by offset.
 */
#include "catalogue/guide_reader.h"

#include "catalogue/guide_input.h"
#include "catalogue/guide_time.h"
#include "base/com_object.h"
#include "base/owners.h"
#include "base/text_encoding.h"

#include <msxml2.h>
#include <windows.h>

#include <algorithm>
#include <unordered_map>

namespace catalogue {
namespace {

// MinGW declares these interfaces but its import libraries define neither their ids nor the class.
constexpr CLSID kSaxXmlReader60 = {0x88d96a0c, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
constexpr IID kIidSaxXmlReader = {0xa4f96ed0, 0xf829, 0x476e, {0x81, 0xc0, 0xcd, 0xc7, 0xbd, 0x2a, 0x08, 0x02}};
constexpr IID kIidSaxContentHandler = {0x1545cdfa, 0x9e4e, 0x4497, {0xa8, 0xa4, 0x2b, 0xf7, 0xd0, 0x11, 0x2c, 0x44}};
constexpr IID kIidSaxErrorHandler = {0xa60511c4, 0xccf5, 0x479e, {0x98, 0xa3, 0xdc, 0x8d, 0xc5, 0x45, 0xb7, 0xd0}};

// Bounds on what a guide may make the program keep, whatever it holds.
constexpr size_t kMostChannels = 200000;
constexpr size_t kMostDisplayNames = 8;
// The character limits count UTF-16 units, before the conversion to UTF-8, so a stored text can
// take more bytes than its limit says.
constexpr size_t kMostNameChars = 200;
constexpr size_t kMostTitleChars = 300;
constexpr size_t kMostDescriptionChars = 2000;
constexpr int kMostDepth = 32;

// The guide's bytes as a stream for the reader.
class GuideStream final : public base::ComObject<GuideStream, IStream> {
public:
    explicit GuideStream(GuideInput& input) : input_(input) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) return Give(out, static_cast<IStream*>(this));
        return E_NOINTERFACE;
    }
    STDMETHODIMP Read(void* buffer, ULONG size, ULONG* read) override {
        const size_t count = input_.Read(static_cast<char*>(buffer), size);
        if (read) *read = static_cast<ULONG>(count);
        // A short count is reported as S_FALSE, and the bytes that did arrive still count.
        return count < size ? S_FALSE : S_OK;
    }
    // The stream runs forwards once: writing is refused, and the operations below report that they
    // are not implemented.
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    // Borrowed, so the input has to outlive the stream.
    GuideInput& input_;
};

// The text element being collected; with None, characters() drops what it is given.
enum class Field { None, DisplayName, Title, SubTitle, Description };

// What the reader reports, into a ProgrammeGuide.
class GuideHandler final : public base::ComObject<GuideHandler, ISAXContentHandler, ISAXErrorHandler> {
public:
    GuideHandler(ProgrammeGuide& guide, const std::function<std::vector<bool>(const std::vector<GuideChannelNames>&)>& keep)
        : guide_(guide), keep_(keep) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Both bases derive from IUnknown, so a plain cast to it would be ambiguous. COM also
        // wants the same IUnknown pointer on each request, hence the fixed route through
        // ISAXContentHandler.
        if (iid == IID_IUnknown || iid == kIidSaxContentHandler) return Give(out, static_cast<ISAXContentHandler*>(this));
        if (iid == kIidSaxErrorHandler) return Give(out, static_cast<ISAXErrorHandler*>(this));
        return E_NOINTERFACE;
    }

    // ISAXContentHandler
    STDMETHODIMP putDocumentLocator(ISAXLocator* locator) override {
        locator_ = locator;
        return S_OK;
    }
    STDMETHODIMP startDocument() override { return S_OK; }
    STDMETHODIMP endDocument() override {
        // A guide without programmes has not asked `keep` by now; asking here also sizes
        // `programmes` to the channel list.
        Decide();
        return S_OK;
    }
    STDMETHODIMP startPrefixMapping(const wchar_t*, int, const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP endPrefixMapping(const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP startElement(const wchar_t*, int, const wchar_t* local, int localLength, const wchar_t* qualified,
                              int qualifiedLength, ISAXAttributes* attributes) override {
        const std::wstring_view name = localLength > 0 ? std::wstring_view(local, localLength) : std::wstring_view(qualified, qualifiedLength);
        // Each element raises the depth, known or not, and endElement lowers it. The numbers below
        // therefore mean a place: 1 is the root, 2 a channel or programme, 3 one of their fields.
        // A <title> nested deeper is not taken for the programme's own.
        if (++depth_ > kMostDepth) return Stop("its elements are nested deeper than " + std::to_string(kMostDepth));
        if (depth_ == 1) {
            if (name != L"tv") return Stop("it is no XMLTV guide: its root element is <" + base::WideToUtf8(name.substr(0, 40)) + ">");
            return S_OK;
        }
        if (depth_ == 2 && name == L"channel") {
            // Past the limit inChannel_ stays false, so the names and icon of a channel that was
            // not stored do not end up on the last one that was. Channels and icons grow together,
            // which keeps their indexes equal.
            if (guide_.channels.size() < kMostChannels) {
                guide_.channels.push_back({Attribute(attributes, L"id"), {}});
                guide_.icons.emplace_back();
                inChannel_ = true;
            }
        } else if (depth_ == 3 && inChannel_ && name == L"display-name") {
            StartField(Field::DisplayName);
        } else if (depth_ == 3 && inChannel_ && name == L"icon") {
            guide_.icons.back() = base::WideToUtf8(Attribute(attributes, L"src").substr(0, 2048));
        } else if (depth_ == 2 && name == L"programme") {
            // Has to come before StartProgramme, which looks the channel up in the table that
            // Decide fills.
            Decide();
            StartProgramme(attributes);
        } else if (depth_ == 3 && programmeChannel_ >= 0) {
            // Offset 0 means not set yet: the first title with text wins and later ones, such as
            // other languages, are passed over. An empty one leaves the offset at 0, so the next
            // still gets its chance.
            if (name == L"title" && !programme_.title) StartField(Field::Title);
            else if (name == L"sub-title" && !programme_.subTitle) StartField(Field::SubTitle);
            else if (name == L"desc" && !programme_.description) StartField(Field::Description);
        }
        return S_OK;
    }
    STDMETHODIMP endElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int) override {
        // A field ends with its own element. Markup nested inside it closes at depth 4 or more, so
        // the text within that markup stays part of the field.
        if (field_ != Field::None && depth_ == 3) EndField();
        if (depth_ == 2) {
            inChannel_ = false;
            // Stored at the closing tag because the text offsets are filled in while the children
            // are read.
            if (programmeChannel_ >= 0) guide_.programmes[static_cast<size_t>(programmeChannel_)].push_back(programme_);
            programmeChannel_ = -1;
        }
        --depth_;
        return S_OK;
    }
    // The reader may deliver one text in several pieces, so they are appended up to the limit.
    // With 290 characters of a 300-character title held, a piece of 50 adds 10 and the rest is
    // dropped.
    STDMETHODIMP characters(const wchar_t* chars, int length) override {
        if (field_ != Field::None && text_.size() < fieldLimit_)
            text_.append(chars, std::min(static_cast<size_t>(length), fieldLimit_ - text_.size()));
        return S_OK;
    }
    STDMETHODIMP ignorableWhitespace(const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP processingInstruction(const wchar_t*, int, const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP skippedEntity(const wchar_t*, int) override { return S_OK; }

    // ISAXErrorHandler
    STDMETHODIMP error(ISAXLocator* locator, const wchar_t* message, HRESULT code) override {
        return fatalError(locator, message, code);
    }
    STDMETHODIMP fatalError(ISAXLocator* locator, const wchar_t* message, HRESULT code) override {
        // The first reason is kept: when Stop() has ended the parse, a report that follows from it
        // must not replace the real cause.
        if (error_.empty()) {
            int line = 0;
            if (locator) locator->getLineNumber(&line);
            std::string text = message ? base::WideToUtf8(message) : std::string();
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
            error_ = "line " + std::to_string(line) + ": " + (text.empty() ? "not well-formed XML" : text);
        }
        return code;
    }
    STDMETHODIMP ignorableWarning(ISAXLocator*, const wchar_t*, HRESULT) override { return S_OK; }

    const std::string& Error() const { return error_; }

private:
    // The failure code, returned from a callback, makes the reader give up the parse; the reason
    // waits in error_ for ReadXmltvGuide.
    HRESULT Stop(std::string why) {
        if (error_.empty()) {
            int line = 0;
            if (locator_) locator_->getLineNumber(&line);
            error_ = "line " + std::to_string(line) + ": " + why;
        }
        return E_FAIL;
    }

    static std::wstring Attribute(ISAXAttributes* attributes, const wchar_t* name) {
        const wchar_t* value = nullptr;
        int length = 0;
        // A missing attribute gives an empty string, the same as one written empty.
        if (!attributes || FAILED(attributes->getValueFromQName(name, static_cast<int>(wcslen(name)), &value, &length)) || !value)
            return {};
        return std::wstring(value, static_cast<size_t>(std::max(length, 0)));
    }

    // Which channels' programmes are kept: asked once, with every channel named so far.
    void Decide() {
        if (decided_) return;
        decided_ = true;
        // An empty `keep`, or an answer shorter than the channel list, counts as "no" for the
        // channels it does not cover. Where two wanted channels share an id, the first one gets
        // the programmes. The indexes stored here stay inside `programmes`, which is sized just
        // before them.
        const std::vector<bool> wanted = keep_ ? keep_(guide_.channels) : std::vector<bool>();
        guide_.programmes.assign(guide_.channels.size(), {});
        for (size_t i = 0; i < guide_.channels.size(); ++i)
            if (i < wanted.size() && wanted[i]) keptIds_.emplace(guide_.channels[i].id, static_cast<int>(i));
    }

    void StartProgramme(ISAXAttributes* attributes) {
        programmeChannel_ = -1;
        // The id is compared exactly as written, not by GuideNameKey. Doing this before the times
        // are parsed spares that work for programmes nobody asked for.
        const auto kept = keptIds_.find(Attribute(attributes, L"channel"));
        if (kept == keptIds_.end()) return;
        // Shift 0 keeps the guide's own times. A list's shift is applied at lookup, in
        // ProgrammesAt, so one reading can serve channels with different shifts.
        const auto times = ShiftedProgrammeTimes(base::WideToUtf8(Attribute(attributes, L"start")),
                                                 base::WideToUtf8(Attribute(attributes, L"stop")), 0);
        if (!times) return;
        // The new value also clears the text offsets of the programme before, on which the "not
        // set yet" checks in startElement depend.
        programme_ = GuideProgramme{times->start, times->stop, 0, 0, 0};
        programmeChannel_ = kept->second;
    }

    void StartField(Field field) {
        field_ = field;
        text_.clear();
        fieldLimit_ = field == Field::Description ? kMostDescriptionChars : field == Field::DisplayName ? kMostNameChars : kMostTitleChars;
    }

    void EndField() {
        const Field field = field_;
        field_ = Field::None;
        if (field == Field::DisplayName) {
            auto& names = guide_.channels.back().displayNames;
            if (names.size() < kMostDisplayNames) names.push_back(text_);
            return;
        }
        if (text_.empty()) return;
        // The buffer starts with one zero byte, so no real text gets offset 0. In a new guide
        // "News" goes to offset 1 and, with its zero byte, ends at 6, where the next text begins.
        const uint32_t offset = static_cast<uint32_t>(guide_.texts.size());
        guide_.texts += base::WideToUtf8(text_);
        guide_.texts.push_back('\0');
        (field == Field::Title ? programme_.title : field == Field::SubTitle ? programme_.subTitle : programme_.description) = offset;
    }

    ProgrammeGuide& guide_;
    // A reference to the caller's function, which must stay alive as long as the handler may call
    // it.
    const std::function<std::vector<bool>(const std::vector<GuideChannelNames>&)>& keep_;
    ISAXLocator* locator_ = nullptr;  // valid while the reader reads
    int depth_ = 0;
    bool inChannel_ = false, decided_ = false;
    std::unordered_map<std::wstring, int> keptIds_;
    int programmeChannel_ = -1;
    GuideProgramme programme_;
    Field field_ = Field::None;
    size_t fieldLimit_ = 0;
    std::wstring text_;
    std::string error_;
};

std::string HexOf(HRESULT code) {
    // Room enough: "0x", eight digits and the ending zero take 11 characters.
    char text[16];
    wsprintfA(text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

}  // namespace

NowAndNext ProgrammesAt(const std::vector<GuideProgramme>& programmes, int64_t now, int64_t shiftSeconds) {
    // A guide shifted by +1 h shows at 20:00 what it lists for 19:00.
    const int64_t at = now - shiftSeconds;
    // Finds the first programme that starts after `at`; the one before it is the only candidate
    // for "now". With programmes 100–200 and 300–400, at 150 the first is on and the second is
    // next. At 200 nothing is on, as a stop is exclusive, and the second is next. The pointers
    // returned lead into `programmes` and last only while it is unchanged.
    const auto after = std::upper_bound(programmes.begin(), programmes.end(), at,
                                        [](int64_t time, const GuideProgramme& programme) { return time < programme.start; });
    NowAndNext found;
    if (after != programmes.begin() && std::prev(after)->stop > at) found.now = &*std::prev(after);
    if (after != programmes.end()) found.next = &*after;
    return found;
}

size_t ProgrammeGuide::ProgrammeCount() const {
    size_t count = 0;
    for (const auto& of : programmes) count += of.size();
    return count;
}

GuideReading ReadXmltvGuide(const std::function<size_t(char*, size_t)>& source,
                            const std::function<std::vector<bool>(const std::vector<GuideChannelNames>&)>& keep,
                            uint64_t maxBytes) {
    GuideReading reading;
    // S_FALSE, for a thread already initialised the same way, counts as success and needs its
    // CoUninitialize too. A thread set to another threading model gives a failure code; the
    // reading goes on, but nothing may be undone at the end.
    const bool comInitialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    {
        // The inner scope makes the reader, handler and stream go before CoUninitialize is called;
        // their interfaces must not be released after it.
        GuideInput input(source, maxBytes);
        base::ComPtr<ISAXXMLReader> reader;
        const HRESULT created = CoCreateInstance(kSaxXmlReader60, nullptr, CLSCTX_INPROC_SERVER, kIidSaxXmlReader,
                                                 reinterpret_cast<void**>(reader.Put()));
        if (FAILED(created)) {
            reading.error = "no XML reader (MSXML 6): " + HexOf(created);
        } else {
            // No DTD reaches the reader (the input takes the declaration out); should one, it stops.
            reader->putFeature(L"prohibit-dtd", VARIANT_TRUE);
            reader->putFeature(L"http://xml.org/sax/features/external-general-entities", VARIANT_FALSE);
            reader->putFeature(L"http://xml.org/sax/features/external-parameter-entities", VARIANT_FALSE);
            VARIANT depth;
            VariantInit(&depth);
            depth.vt = VT_I4;
            // One more than the handler's own limit, so that the handler stops first, at depth 33,
            // with its clearer message.
            depth.lVal = kMostDepth + 1;
            reader->putProperty(L"max-element-depth", depth);
            base::ComPtr<GuideHandler> handler = base::ComPtr<GuideHandler>::Adopt(new GuideHandler(reading.guide, keep));
            base::ComPtr<GuideStream> stream = base::ComPtr<GuideStream>::Adopt(new GuideStream(input));
            reader->putContentHandler(handler.Get());
            reader->putErrorHandler(handler.Get());
            VARIANT from;
            VariantInit(&from);
            from.vt = VT_UNKNOWN;
            // The variant borrows the pointer: no reference is added and VariantClear is not
            // called, so the ComPtr stays the owner.
            from.punkVal = static_cast<IStream*>(stream.Get());
            const HRESULT parsed = reader->parse(from);
            reader->putContentHandler(nullptr);
            reader->putErrorHandler(nullptr);
            // The input's error comes first, since a source that breaks off also looks like
            // malformed XML to the reader. The bare result code is the last resort.
            if (!input.Error().empty()) reading.error = input.Error();
            else if (!handler->Error().empty()) reading.error = handler->Error();
            else if (FAILED(parsed)) reading.error = "the XML reader failed: " + HexOf(parsed);
            reading.read = reading.error.empty();
        }
    }
    if (comInitialised) CoUninitialize();
    for (auto& programmes : reading.guide.programmes)
        std::stable_sort(programmes.begin(), programmes.end(), [](const GuideProgramme& a, const GuideProgramme& b) { return a.start < b.start; });
    // A failed reading hands back an empty guide instead of the part that was read.
    if (!reading.read) reading.guide = ProgrammeGuide();
    return reading;
}

}  // namespace catalogue
