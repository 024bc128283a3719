/*
 * Pairs list channels with guide channels by reducing ids and names to a folded key and looking
 * that key up in hash tables. MatchGuideChannels indexes the guide once, then finds the tvg-ids
 * that the list uses for differing names, and last resolves each list channel through those
 * tables. The id scan has to cover the whole list before matching starts, since a clash may show
 * up only at a later channel.
 */
#include "catalogue/guide_match.h"

#include <unordered_map>

namespace catalogue {
namespace {

using KeyIndex = std::unordered_map<std::wstring, int>;

// Full-width ASCII (U+FF01–U+FF5E) as ASCII, the ideographic space as a space, then ASCII
// letters in lower case.
wchar_t Folded(wchar_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E) c = static_cast<wchar_t>(c - 0xFF01 + 0x21);
    else if (c == 0x3000) c = L' ';
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return c;
}

bool IsLeftOut(wchar_t c) { return c == L' ' || c == L'\t' || c == L'-' || c == L'_' || c == 0x00A0; }

int Find(const KeyIndex& index, const std::wstring& key) {
    // An empty key finds nothing, so a blank id or a name made of hyphens alone cannot match a
    // guide entry whose key is empty too.
    if (key.empty()) return -1;
    const auto found = index.find(key);
    return found == index.end() ? -1 : found->second;
}

// The name's first word, where the name has more than one.
std::wstring_view FirstWord(std::wstring_view name) {
    size_t start = 0;
    while (start < name.size() && (name[start] == L' ' || name[start] == 0x3000)) ++start;
    const size_t end = name.find_first_of(L" \t\u3000", start);
    return end == std::wstring_view::npos ? std::wstring_view() : name.substr(start, end - start);
}

}  // namespace

std::wstring GuideNameKey(std::wstring_view name) {
    std::wstring key;
    key.reserve(name.size());
    for (wchar_t c : name) {
        // Folding goes first: a full-width hyphen (U+FF0D) becomes '-' and is then left out like a
        // plain one.
        c = Folded(c);
        if (!IsLeftOut(c)) key.push_back(c);
    }
    return key;
}

std::vector<int> MatchGuideChannels(const std::vector<GuideChannelNames>& guide, const std::vector<ListChannelNames>& list) {
    KeyIndex ids, displayNames;
    for (size_t i = 0; i < guide.size(); ++i) {
        // emplace keeps the first entry of a key, so where guide channels share an id or display
        // name the earlier index wins.
        ids.emplace(GuideNameKey(guide[i].id), static_cast<int>(i));
        for (const auto& name : guide[i].displayNames) displayNames.emplace(GuideNameKey(name), static_cast<int>(i));
    }
    // A tvg-id given to channels of different names names none of them for sure.
    std::unordered_map<std::wstring, std::wstring> nameOfId;
    std::unordered_map<std::wstring, bool> sharedId;
    for (const auto& channel : list) {
        const std::wstring id = GuideNameKey(channel.tvgId);
        if (id.empty()) continue;
        const std::wstring name = GuideNameKey(channel.name);
        const auto [known, added] = nameOfId.emplace(id, name);
        // Names are compared by key, so one id on "CCTV-1" and "cctv 1" is no clash.
        if (!added && known->second != name) sharedId[id] = true;
    }
    std::vector<int> matches;
    matches.reserve(list.size());
    for (const auto& channel : list) {
        int found = -1;
        const std::wstring id = GuideNameKey(channel.tvgId);
        if (!sharedId.count(id)) found = Find(ids, id);
        for (const std::wstring_view name : {std::wstring_view(channel.tvgName), std::wstring_view(channel.name), FirstWord(channel.name)}) {
            if (found >= 0) break;
            const std::wstring key = GuideNameKey(name);
            found = Find(ids, key);
            if (found < 0) found = Find(displayNames, key);
        }
        matches.push_back(found);
    }
    return matches;
}

}  // namespace catalogue
