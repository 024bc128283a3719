// Benchmarks: channel loading in the real program against the single-thread floor, and layout passes.
// Prints figures; asserts nothing.
#include "app/main_form.h"
#include "catalogue/channel_extraction.h"
#include "catalogue/regex_matcher.h"
#include "layout/layout.h"
#include "support/program_under_test.h"
#include "support/remote_window.h"
#include "process_usage.h"
#include "ui/controls.h"
#include "base/file_io.h"
#include "ui/form.h"
#include "base/text_encoding.h"

#include <commctrl.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace testing_support;
using bench::ProcessUsage;
using bench::UsageOf;

namespace {

double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// A channel file of n channels, about 80 bytes a line, labels in GBK; VELMO_BENCH_HTTPS=1 writes
// every address with https (whose scheme the load keeps).
std::string GenerateChannels(int n) {
    std::string text = "<?xml version=\"1.0\" encoding=\"gbk\"?>\r\n<channels>\r\n";
    const std::string label = Ansi(L"频道");
    const std::string scheme = std::getenv("VELMO_BENCH_HTTPS") ? "https" : "http";
    for (int i = 0; i < n; ++i)
        text += "  <channel src=\"" + scheme + "://127.0.0.1/live/stream" + std::to_string(i) + ".m3u8\" label=\"" + label +
                std::to_string(i) + "\" />\r\n";
    return text + "</channels>\r\n";
}

struct FloorTimes {
    double read, match, extract, insert;
    double Total() const { return read + match + extract + insert; }
};

// An ordinary list view (it keeps its own items), fresh for each floor run. It is hidden
// afterwards, never destroyed: a list of a million items takes minutes to tear down.
HWND FreshOrdinaryList(HWND host) {
    const HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 380, 280, host,
                                      nullptr, nullptr, nullptr);
    const ui::ListColumn columns[] = {{L"1", 280}, {L"2", 0}};
    ui::ListViewAddColumns(list, columns, 2);
    return list;
}

// The single-thread floor: reading, matching and inserting the same rows in one thread into a
// fresh ordinary list, redraw suspended.
FloorTimes Floor(const std::wstring& file, HWND host) {
    const HWND list = FreshOrdinaryList(host);
    FloorTimes times{};
    double start = Now();
    const std::string bytes = base::ReadWholeFile(file);
    times.read = Now() - start;
    start = Now();
    catalogue::RegexMatcher matcher;
    matcher.Run(catalogue::ChannelPattern(), base::TextFromBytes(bytes), false, false, true, true);
    times.match = Now() - start;
    start = Now();
    const int count = matcher.MatchCount();
    std::vector<ui::ListRow> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i)
        rows.push_back({base::AnsiToWide(matcher.SubMatchText(i, 2)), base::AnsiToWide(matcher.SubMatchText(i, 1))});
    times.extract = Now() - start;
    start = Now();
    ui::ListViewAppendRows(list, rows);
    times.insert = Now() - start;
    ShowWindow(list, SW_HIDE);
    return times;
}

// The cells of a row as the channel file holds them.
ListRowText ExpectedRow(int i) {
    return {L"频道" + std::to_wstring(i), L"127.0.0.1/live/stream" + std::to_wstring(i) + L".m3u8"};
}

// Rows read back from outside at the start, the middle and the end, against the file.
const char* RowsReadBack(HWND list, int n) {
    for (int row : {0, n / 2, n - 1}) {
        const ListRowText expected = ExpectedRow(row);
        if (ListCell(list, row, 0) != expected.column0 || ListCell(list, row, 1) != expected.column1) return "WRONG";
    }
    return "as in the file";
}

// Matching alone, without a window: the text's channels extracted on 1, 2 and 4 threads from the
// start, and on up to 2 and 4 that must first show that they pay.
void BenchExtraction(int n) {
    const std::string text = GenerateChannels(n);
    for (const catalogue::MatchingThreads threads : {catalogue::MatchingThreads{1, false}, {2, false}, {4, false},
                                                    {2, true}, {4, true}}) {
        const double start = Now();
        size_t rows = 0;
        const catalogue::ChannelExtraction extraction =
            catalogue::ExtractChannels(text, threads, [&](const catalogue::ChannelRows& piece) {
                rows += piece.Count();
                return true;
            });
        std::printf("extraction of %d channels on %s%u threads: %.3f s (%zu rows; %u threads matching at the end)\n", n,
                    threads.onlyWhereFaster ? "up to " : "", threads.most, Now() - start, rows, extraction.threads);
    }
}

// Two loads of n channels running when the window is closed.
void BenchClosingDuringLoads(int n) {
    RunDirectory directory;
    directory.Write(L"Velmo.dll", "Bench\r\n");
    directory.Write(L"Bench.dll", GenerateChannels(n));
    ProgramUnderTest program(directory);
    const HWND list = program.Control(app::超级列表框1);
    program.PickCategory(0, 0);
    program.PickCategory(0, 0);
    WaitUntil([&] { return ListRowCount(list) > 0; }, 10000);
    const int listed = ListRowCount(list);
    const double closing = Now();
    const DWORD code = program.CloseAndWait(120000);
    std::printf("closing while two loads of %d channels run (%d rows listed): the process ended %.3f s later, "
                "exit code %lu\n", n, listed, Now() - closing, static_cast<unsigned long>(code));
}

// Seconds the window's thread takes to answer a message from this process.
double ProbeLatency(HWND window) {
    const double before = Now();
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer);
    return Now() - before;
}

void BenchLoad(int n, HWND floorHost) {
    RunDirectory directory;
    directory.Write(L"Velmo.dll", "Bench\r\n");
    directory.Write(L"Bench.dll", GenerateChannels(n));
    // The faster of two runs (the first one in a process also loads the scripting engine); one
    // run above 100,000 channels, where a second ordinary list would not fit a 32-bit process.
    FloorTimes floorTimes = Floor(directory.Path() + L"\\Bench.dll", floorHost);
    if (n <= 100000) {
        const FloorTimes second = Floor(directory.Path() + L"\\Bench.dll", floorHost);
        if (second.Total() < floorTimes.Total()) floorTimes = second;
    }
    const double floor = floorTimes.Total();

    ProgramUnderTest program(directory);
    const HWND list = program.Control(app::超级列表框1);
    // The same probe on the idle window first: what the machine and Wine cost without a load.
    double idleWorst = 0;
    for (const double idleStart = Now(); Now() - idleStart < 1.0; Sleep(5))
        idleWorst = std::max(idleWorst, ProbeLatency(program.Window()));
    double start = 0, worst = 0, worstAt = 0, longestStill = 0, lastGrowth = 0, firstRows = 0;
    int lastCount = 0;
    program.PickCategory(0, 0);  // the clock starts as the click goes out
    start = Now();
    lastGrowth = start;
    double loaded = 0;
    while (Now() - start < 180) {
        const double before = Now();
        const double latency = ProbeLatency(program.Window());
        if (latency > worst) {
            worst = latency;
            worstAt = before - start;
        }
        const int count = ListRowCount(list);
        if (count != lastCount) {
            if (lastCount == 0) firstRows = Now() - start;
            if (lastCount > 0) longestStill = std::max(longestStill, Now() - lastGrowth);
            lastGrowth = Now();
            lastCount = count;
        }
        if (count >= n) { loaded = Now() - start; break; }
        Sleep(5);
    }
    PROCESS_MEMORY_COUNTERS memory{sizeof(memory)};
    GetProcessMemoryInfo(program.Process(), &memory, sizeof(memory));
    std::printf("load %7d channels: last row %7.3f s  floor %7.3f s  ratio %5.2f  worst GUI latency %6.1f ms  "
                "longest time without growth %6.1f ms  peak working set %6.1f MB  peak private %6.1f MB\n",
                n, loaded, floor, floor > 0 ? loaded / floor : 0, worst * 1000, longestStill * 1000,
                memory.PeakWorkingSetSize / 1048576.0, memory.PeakPagefileUsage / 1048576.0);
    std::printf("      floor parts: read %.3f s, match %.3f s, read captures %.3f s, insert %.3f s\n", floorTimes.read,
                floorTimes.match, floorTimes.extract, floorTimes.insert);
    std::printf("      worst latency %.3f s after the pick (idle window, one second before: %.1f ms)\n", worstAt,
                idleWorst * 1000);
    std::printf("      first rows after %.1f ms; rows at the start, middle and end read back from outside: %s\n",
                firstRows * 1000, RowsReadBack(list, n));
    const double closing = Now();
    const DWORD code = program.CloseAndWait(120000);
    std::printf("      closed with %d rows listed: the process ended %.3f s later, exit code %lu\n", n, Now() - closing,
                static_cast<unsigned long>(code));
}

// The same channels as an M3U list (UTF-8, as lists are traded) and in the line format: time to
// the last row and peak private memory of a fresh program each, runs alternated.
std::string GenerateM3uChannels(int n) {
    std::string text = "\xEF\xBB\xBF#EXTM3U\r\n";
    const std::string label = base::WideToUtf8(L"频道");
    for (int i = 0; i < n; ++i)
        text += "#EXTINF:-1 tvg-id=\"" + std::to_string(i) + "\" group-title=\"Bench\"," + label + std::to_string(i) +
                "\r\nhttp://127.0.0.1/live/stream" + std::to_string(i) + ".m3u8\r\n";
    return text;
}

struct LoadRun {
    double seconds, peakPrivateMegabytes;
};

LoadRun TimeLoad(RunDirectory& directory, int category, int n) {
    ProgramUnderTest program(directory);
    const HWND list = program.Control(app::超级列表框1);
    program.PickCategory(category, 0);
    const double start = Now();
    double loaded = -1;
    while (Now() - start < 180) {
        if (ListRowCount(list) >= n) {
            loaded = Now() - start;
            break;
        }
        Sleep(5);
    }
    PROCESS_MEMORY_COUNTERS memory{sizeof(memory)};
    GetProcessMemoryInfo(program.Process(), &memory, sizeof(memory));
    program.CloseAndWait(120000);
    return {loaded, memory.PeakPagefileUsage / 1048576.0};
}

void BenchM3u(int n) {
    RunDirectory directory;
    directory.Write(L"Velmo.dll", "Lines\r\nM3U\r\n");
    directory.Write(L"Lines.dll", GenerateChannels(n));
    directory.Write(L"M3U.dll", GenerateM3uChannels(n));
    std::vector<LoadRun> lines, m3u;
    for (int run = 0; run < 3; ++run) {
        lines.push_back(TimeLoad(directory, 0, n));
        m3u.push_back(TimeLoad(directory, 1, n));
    }
    const auto median = [](std::vector<LoadRun> runs, double LoadRun::*field) {
        std::sort(runs.begin(), runs.end(), [&](const LoadRun& a, const LoadRun& b) { return a.*field < b.*field; });
        return runs[runs.size() / 2].*field;
    };
    const double lineSeconds = median(lines, &LoadRun::seconds), m3uSeconds = median(m3u, &LoadRun::seconds);
    const double lineMemory = median(lines, &LoadRun::peakPrivateMegabytes), m3uMemory = median(m3u, &LoadRun::peakPrivateMegabytes);
    std::printf("M3U list of %d channels against the same in the line format, medians of 3 alternated runs: last row "
                "%.3f s against %.3f s (%.2f x), peak private %.1f MB against %.1f MB (%.2f x)\n",
                n, m3uSeconds, lineSeconds, lineSeconds > 0 ? m3uSeconds / lineSeconds : 0, m3uMemory, lineMemory,
                lineMemory > 0 ? m3uMemory / lineMemory : 0);
    for (int run = 0; run < 3; ++run)
        std::printf("      run %d: M3U %.3f s %.1f MB, lines %.3f s %.1f MB\n", run + 1, m3u[run].seconds,
                    m3u[run].peakPrivateMegabytes, lines[run].seconds, lines[run].peakPrivateMegabytes);
}

// The same small category picked again and again: what a load leaves behind besides its rows.
void BenchRepeatedLoads(int loads) {
    constexpr int kChannels = 10;
    RunDirectory directory;
    directory.Write(L"Velmo.dll", "Bench\r\n");
    directory.Write(L"Bench.dll", GenerateChannels(kChannels));
    ProgramUnderTest program(directory);
    const HWND list = program.Control(app::超级列表框1);
    constexpr int kWarmUp = 10;  // the first loads create what later loads reuse (COM, heaps)
    ProcessUsage first{};
    for (int load = 1; load <= loads; ++load) {
        program.PickCategory(0, 0);
        if (!WaitUntil([&] { return ListRowCount(list) >= load * kChannels; }, 10000)) {
            std::printf("repeated loads: load %d did not finish\n", load);
            return;
        }
        if (load == kWarmUp) first = UsageOf(program.Process());
    }
    Sleep(500);  // the last worker thread ends
    const ProcessUsage last = UsageOf(program.Process());
    std::printf("repeated loads of %d channels, after load %d and after load %d: handles %lu -> %lu, threads %lu -> %lu, "
                "private %.2f -> %.2f MB (with %d rows added to the list)\n",
                kChannels, kWarmUp, loads, first.handles, last.handles, first.threads, last.threads,
                first.privateMegabytes, last.privateMegabytes, (loads - kWarmUp) * kChannels);
    program.CloseAndWait();
}

void BenchLayout() {
    ui::InitialiseFramework(GetModuleHandleW(nullptr));
    layout::CreateLayoutLists();
    if (!app::LoadMainForm()) return;
    const HWND window = app::MainWindow();
    const int passes = 200;
    double start = Now();
    for (int i = 0; i < passes; ++i) SendMessageW(window, WM_SIZE, SIZE_RESTORED, 0);
    const double pass = (Now() - start) / passes;
    start = Now();
    for (int step = 0; step < 100; ++step)
        SetWindowPos(window, nullptr, 0, 0, 804 + step * 4, 490 + step * 3, SWP_NOMOVE | SWP_NOZORDER);
    const double burst = Now() - start;
    std::printf("layout: one pass over the form %.3f ms (%zu windows); a 100-step resize burst %.1f ms\n", pass * 1000,
                layout::ChildWindowList.size(), burst * 1000);
    DestroyWindow(window);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {1000, 10000, 100000, 1000000};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    }
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    const HWND host = CreateWindowExW(0, L"STATIC", L"floor", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                                      nullptr, nullptr, nullptr);
    if (std::getenv("VELMO_BENCH_EXTRACTION")) {
        for (int n : sizes) BenchExtraction(n);
        ExitProcess(0);
    }
    if (std::getenv("VELMO_BENCH_M3U")) {
        for (int n : sizes) BenchM3u(n);
        ExitProcess(0);
    }
    for (int n : sizes) BenchLoad(n, host);
    ShowWindow(host, SW_HIDE);
    BenchClosingDuringLoads(*std::max_element(sizes.begin(), sizes.end()));
    BenchRepeatedLoads(100);
    BenchM3u(100000);
    BenchLayout();
    std::fflush(stdout);
    ExitProcess(0);  // the floor's lists stay: tearing them down would take minutes
}
