// The guide benchmark: a generated XMLTV guide of 1,000 channels over 14 days (about 300,000
// programmes, Chinese titles and descriptions, about 100 MB, and its gzip) read by the program's
// guide reader for a list that holds 300 of its channels, and for one that holds all of them:
// the time to read it and the process's peak private memory against what is kept.
// Usage: guide_bench DIRECTORY [plain|gzip|all]   (the guide is written there once, and left for the
// reference reader; each reading in a process of its own, so that its peak is its own)
#include "catalogue/guide_reader.h"
#include "base/text_encoding.h"

#include <windows.h>
#include <psapi.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 1000;
constexpr int kDays = 14;

double MegabytesOf(SIZE_T bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

PROCESS_MEMORY_COUNTERS_EX Memory() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    return counters;
}

std::string Time(int64_t utc) {
    // Local time in China, as Chinese guides write it.
    const int64_t local = utc + 8 * 3600;
    const int64_t days = local / 86400, seconds = local % 86400;
    // 2026-12-01 is day 20788 since 1970.
    const int day = static_cast<int>(days - 20788) + 1;
    char text[32];
    std::snprintf(text, sizeof(text), "202612%02d%02d%02d00 +0800", day, static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60));
    return text;
}

// Writes the guide a programme at a time: no more of it in memory than one line.
bool WriteGuide(const std::wstring& path, const std::wstring& packedPath, size_t& programmes) {
    FILE* plain = _wfopen(path.c_str(), L"wb");
    gzFile packed = gzopen_w(packedPath.c_str(), "wb6");
    if (!plain || !packed) return false;
    const auto put = [&](const std::string& text) {
        fwrite(text.data(), 1, text.size(), plain);
        gzwrite(packed, text.data(), static_cast<unsigned>(text.size()));
    };
    put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n<tv generator-info-name=\"velmo-bench\">\n");
    for (int c = 0; c < kChannels; ++c) {
        char line[256];
        std::snprintf(line, sizeof(line), "  <channel id=\"CH%04d\"><display-name lang=\"zh\">频道%04d 综合</display-name></channel>\n", c, c);
        put(line);
    }
    static const char* const kTitles[] = {"新闻联播", "焦点访谈", "天气预报", "今日说法", "电视剧：山海情", "动物世界", "体育新闻", "经典影院"};
    programmes = 0;
    const int64_t first = 1796083200 - 8 * 3600;  // 2026-12-01 00:00 in China
    for (int c = 0; c < kChannels; ++c) {
        int64_t at = first;
        unsigned seed = static_cast<unsigned>(c) * 2654435761u;
        while (at < first + kDays * 86400) {
            seed = seed * 1103515245u + 12345u;
            const int64_t length = (30 + static_cast<int>((seed >> 16) % 5) * 15) * 60;
            const char* title = kTitles[(seed >> 8) % 8];
            char line[1024];
            std::snprintf(line, sizeof(line),
                          "  <programme start=\"%s\" stop=\"%s\" channel=\"CH%04d\"><title lang=\"zh\">%s 第%u集</title>"
                          "<desc lang=\"zh\">本期节目为您带来%s的精彩内容，敬请收看。主持人与嘉宾一起回顾本周要闻，并展望下周的重点活动安排。</desc>"
                          "<category lang=\"zh\">综合</category></programme>\n",
                          Time(at).c_str(), Time(at + length).c_str(), c, title, (seed >> 4) % 500, title);
            put(line);
            at += length;
            ++programmes;
        }
    }
    put("</tv>\n");
    fclose(plain);
    gzclose(packed);
    return true;
}

void ReadAndReport(const std::wstring& path, const char* what, int keptChannels) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("%s: cannot open\n", what);
        return;
    }
    const SIZE_T before = Memory().PagefileUsage;
    LARGE_INTEGER frequency, started, ended;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    const catalogue::GuideReading reading = catalogue::ReadXmltvGuide(
        [&](char* buffer, size_t size) {
            DWORD read = 0;
            return ReadFile(file, buffer, static_cast<DWORD>(size), &read, nullptr) ? static_cast<size_t>(read) : size_t(0);
        },
        [&](const std::vector<catalogue::GuideChannelNames>& channels) {
            // Every third channel up to the number asked for, as a list of 300 of 1,000 would hold.
            std::vector<bool> keep(channels.size(), false);
            int kept = 0;
            for (size_t i = 0; i < channels.size() && kept < keptChannels; i += keptChannels < kChannels ? 3 : 1, ++kept) keep[i] = true;
            return keep;
        });
    QueryPerformanceCounter(&ended);
    CloseHandle(file);
    const double seconds = static_cast<double>(ended.QuadPart - started.QuadPart) / static_cast<double>(frequency.QuadPart);
    size_t keptBytes = reading.guide.texts.size();
    for (const auto& programmes : reading.guide.programmes) keptBytes += programmes.size() * sizeof(catalogue::GuideProgramme);
    const PROCESS_MEMORY_COUNTERS_EX after = Memory();
    std::printf("%s, %d channels kept: %s in %.2f s, %zu programmes kept (%.1f MB of programmes and texts); "
                "peak private %.1f MB over %.1f MB before (%.1f × what is kept)%s%s\n",
                what, keptChannels, reading.read ? "read" : "FAILED", seconds, reading.guide.ProgrammeCount(), MegabytesOf(keptBytes),
                MegabytesOf(after.PeakPagefileUsage), MegabytesOf(before),
                keptBytes ? (MegabytesOf(after.PeakPagefileUsage) - MegabytesOf(before)) / MegabytesOf(keptBytes) : 0.0,
                reading.read ? "" : ": ", reading.error.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc >= 3 ? argv[2] : L"";
    if (argc < 2 || argc > 3 || (argc == 3 && mode != L"plain" && mode != L"gzip" && mode != L"all")) {
        std::fprintf(stderr, "usage: guide_bench DIRECTORY [plain|gzip|all]\n");
        return 2;
    }
    const std::wstring directory = argv[1];
    const std::wstring plain = directory + L"\\guide.xml", packed = directory + L"\\guide.xml.gz";
    size_t programmes = 0;
    if (GetFileAttributesW(plain.c_str()) == INVALID_FILE_ATTRIBUTES || GetFileAttributesW(packed.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (!WriteGuide(plain, packed, programmes)) {
            std::fprintf(stderr, "cannot write the guide in %ls\n", directory.c_str());
            return 1;
        }
        std::printf("guide written: %d channels, %d days, %zu programmes\n", kChannels, kDays, programmes);
    }
    if (mode == L"plain") ReadAndReport(plain, "velmo, guide.xml", 300);
    if (mode == L"gzip") ReadAndReport(packed, "velmo, guide.xml.gz", 300);
    if (mode == L"all") ReadAndReport(plain, "velmo, guide.xml", kChannels);
    return 0;
}
