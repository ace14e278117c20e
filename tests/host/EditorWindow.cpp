// The plug-in's editor in a window of the host, as a DAW shows it: the bundle
// loaded through VST3, its editor embedded in our window, the web view's
// helper started by the plug-in itself. Optionally a tone runs through the
// plug-in on an audio thread of its own at real-time pace; optionally the
// host measures what the open editor costs (editor-cost.sh in benchmarks/).
#include "EditorWindow.h"
#include "PluginHost.h"
#include "ScreenPicture.h"
#include "support/OnMessageThread.h"
#include "support/ProcessTable.h"
#include "support/ToneThread.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double sampleRate = ToneThread::sampleRate;
constexpr int blockSize = ToneThread::blockSize;

// The channels a tone runs through: both sides, and every bus channel.
int channelsOf(const juce::AudioPluginInstance& plugin)
{
    return juce::jmax(2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
}

// The host's window: the plug-in's editor, with JUCE's own title bar (there
// may be no window manager to draw one), closing ends the host.
class EditorWindow final : public juce::DocumentWindow
{
public:
    explicit EditorWindow(juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow("Tavrel", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar(false);
        setContentOwned(editor, true);
        setTopLeftPosition(0, 0);
        setVisible(true);
    }

    void closeButtonPressed() override { juce::MessageManager::getInstance()->stopDispatchLoop(); }
};

// Processor time used by a set of processes between two readings.
struct CpuReading
{
    Clock::time_point at;
    std::map<pid_t, ProcessTable::Entry> processes;
};

CpuReading readCpu(const std::vector<pid_t>& extra)
{
    CpuReading reading;
    reading.at = Clock::now();
    const auto self = ProcessTable::read(::getpid());
    reading.processes[self.pid] = self;
    for (const auto& helper : ProcessTable::descendantsOf(::getpid()))
        reading.processes[helper.pid] = helper;
    for (const auto pid : extra)
        if (const auto entry = ProcessTable::read(pid); entry.pid != 0)
            reading.processes[entry.pid] = entry;
    return reading;
}

// Percent of one core: the ticks a process used between the readings (all of
// them for a process started in between) over the time that passed.
void printCpu(const char* phase, const CpuReading& before, const CpuReading& after, const std::vector<pid_t>& extra)
{
    const double seconds = std::chrono::duration<double>(after.at - before.at).count();
    const auto percent = [&](unsigned long long ticks) { return 100.0 * (double) ticks / ProcessTable::ticksPerSecond() / seconds; };

    unsigned long long helperTicks = 0;
    juce::String helpers, others;
    for (const auto& [pid, entry] : after.processes)
    {
        const auto earlier = before.processes.find(pid);
        const bool same = earlier != before.processes.end() && earlier->second.startTicks == entry.startTicks;
        const auto ticks = entry.cpuTicks - (same ? earlier->second.cpuTicks : 0);
        if (pid == ::getpid())
            continue;
        const juce::String line = juce::String(entry.name) + " (" + juce::String(pid) + ") "
                                  + juce::String(percent(ticks), 2) + " %";
        if (std::find(extra.begin(), extra.end(), pid) != extra.end())
        {
            others << (others.isEmpty() ? "" : ", ") << line;
            continue;
        }
        helperTicks += ticks;
        helpers << (helpers.isEmpty() ? "" : ", ") << line;
    }
    const auto& self = after.processes.at(::getpid());
    const auto hostTicks = self.cpuTicks - before.processes.at(::getpid()).cpuTicks;

    std::printf("%s, %.1f s: host %.2f %% of a core, web view helpers %.2f %% [%s]%s%s\n", phase, seconds,
                percent(hostTicks), percent(helperTicks), helpers.toRawUTF8(), others.isEmpty() ? "" : "; also ",
                others.toRawUTF8());
    std::fflush(stdout);
}

// How long after the editor was asked for its picture stopped changing: the
// whole editor, and the first knob readout (the grain Size readout of the
// fixed sheet, the first shown in the default Sync mode). Samples the screen
// every 20 ms until nothing has changed for 3 s.
struct TimeToValues
{
    double readoutMs = -1.0;
    double wholeMs = -1.0;
    bool settled = false;
};

TimeToValues watchEditorSettle(Clock::time_point asked, ScreenPicture::Area area)
{
    // The Size readout's text is centred under the dial at x 283, y 238 on
    // the 940 x 693 sheet; this box holds "—" as well as "2.00 s".
    const ScreenPicture::Area readout { 243, 228, 80, 20 };
    struct Sample
    {
        double ms;
        ScreenPicture::Fingerprints picture;
    };
    std::vector<Sample> samples;
    ScreenPicture screen;
    if (! screen.isOpen())
        return {};

    auto lastChange = Clock::now();
    while (Clock::now() - asked < 60s)
    {
        const auto now = Clock::now();
        if (const auto taken = screen.take(area, readout))
        {
            if (samples.empty() || samples.back().picture.whole != taken->whole)
                lastChange = now;
            samples.push_back({ std::chrono::duration<double, std::milli>(now - asked).count(), *taken });
        }
        if (now - lastChange > 3s && ! samples.empty())
            break;
        std::this_thread::sleep_for(20ms);
    }

    TimeToValues times;
    if (samples.empty())
        return times;
    times.settled = Clock::now() - lastChange > 3s;
    const auto final = samples.back().picture;
    for (auto it = samples.rbegin(); it != samples.rend() && it->picture.part == final.part; ++it)
        times.readoutMs = it->ms;
    for (auto it = samples.rbegin(); it != samples.rend() && it->picture.whole == final.whole; ++it)
        times.wholeMs = it->ms;
    return times;
}

struct OpenEditor
{
    std::unique_ptr<EditorWindow> window;
    Clock::time_point asked;
    ScreenPicture::Area area;
};

std::optional<OpenEditor> openEditor(juce::AudioPluginInstance& plugin)
{
    return onMessageThread([&]() -> std::optional<OpenEditor> {
        const auto asked = Clock::now();
        auto* editor = plugin.createEditorIfNeeded();
        if (editor == nullptr)
            return std::nullopt;
        OpenEditor open { std::make_unique<EditorWindow>(editor), asked, {} };
        const auto bounds = editor->getScreenBounds();
        open.area = { bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight() };
        return open;
    });
}

void closeEditor(std::optional<OpenEditor>& open)
{
    onMessageThread([&] { open.reset(); });
}

// Opens the editor and prints how long its picture took to settle.
std::optional<OpenEditor> openAndWatch(juce::AudioPluginInstance& plugin, const char* opening)
{
    auto open = openEditor(plugin);
    if (! open)
    {
        std::fputs("tavrel-host: the plug-in gave no editor\n", stderr);
        return open;
    }
    const auto times = watchEditorSettle(open->asked, open->area);
    std::printf("%s: %d x %d editor; the first knob readout holds its value %.0f ms after the editor was asked "
                "for, the whole editor its picture %.0f ms%s\n",
                opening, open->area.width, open->area.height, times.readoutMs, times.wholeMs,
                times.settled ? "" : " (still changing after 60 s)");
    std::fflush(stdout);
    return open;
}

// Closes the editor and says whether every process it started has gone.
void closeAndCount(std::optional<OpenEditor>& open)
{
    const auto started = ProcessTable::descendantsOf(::getpid());
    closeEditor(open);
    const auto running = ProcessTable::stillRunningAfter(started, 10s).size();
    std::printf("closed: %d of the %d processes the editor started still running\n", (int) running, (int) started.size());
    std::fflush(stdout);
}

// Prints what the host and the processes under it used over the run's seconds.
void measurePhase(const char* phase, const EditorRun& run)
{
    const auto before = readCpu(run.alsoMeasured);
    std::this_thread::sleep_for(std::chrono::seconds(run.measureSeconds));
    printCpu(phase, before, readCpu(run.alsoMeasured), run.alsoMeasured);
}

// The host's own share, for comparison: the plug-in loaded with its editor
// closed, idle and then running the tone (its processing, not the editor's
// cost).
void measureWithoutEditor(juce::AudioPluginInstance& plugin, const EditorRun& run)
{
    measurePhase("no editor, idle", run);
    ToneThread tone(plugin, channelsOf(plugin));
    std::this_thread::sleep_for(1s);
    measurePhase("no editor, audio running", run);
}

int measure(juce::AudioPluginInstance& plugin, const EditorRun& run)
{
    // The first opening in a fresh temporary folder starts the web view's
    // caches cold; the second is what a user meets every other time.
    auto open = openAndWatch(plugin, "first opening");
    if (! open)
        return 1;
    closeAndCount(open);
    open = openAndWatch(plugin, "second opening");
    if (! open)
        return 1;

    // The page has settled: the editor open and idle, no audio.
    measurePhase("editor open and idle", run);

    {
        // The tone running, the meters and the grain view moving; a second
        // to get going first.
        ToneThread tone(plugin, channelsOf(plugin));
        std::this_thread::sleep_for(1s);
        measurePhase("editor open, audio running", run);

        // After the window, not in it: the picture moves with the sound.
        ScreenPicture screen;
        const auto first = screen.take(open->area, { 0, 0, 1, 1 });
        std::this_thread::sleep_for(200ms);
        const auto second = screen.take(open->area, { 0, 0, 1, 1 });
        std::printf("with audio the editor's picture %s\n",
                    first && second && first->whole != second->whole ? "moves" : "stands still");
    }
    closeAndCount(open);
    measureWithoutEditor(plugin, run);
    return 0;
}
} // namespace

int runEditor(const juce::File& bundle, const EditorRun& run)
{
    juce::String error;
    auto plugin = PluginHost::load(bundle, sampleRate, blockSize, error);
    if (plugin == nullptr)
    {
        std::fprintf(stderr, "tavrel-host: %s\n", error.toRawUTF8());
        return 1;
    }
    plugin->prepareToPlay(sampleRate, blockSize);

    std::atomic<int> result { 0 };
    std::thread controller;
    std::unique_ptr<EditorWindow> window;
    std::unique_ptr<ToneThread> tone;

    if (run.measureSeconds > 0)
    {
        controller = std::thread([&] {
            result = measure(*plugin, run);
            juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });
    }
    else
    {
        auto* editor = plugin->createEditorIfNeeded();
        if (editor == nullptr)
        {
            std::fputs("tavrel-host: the plug-in gave no editor\n", stderr);
            return 1;
        }
        window = std::make_unique<EditorWindow>(editor);
        if (run.tone)
            tone = std::make_unique<ToneThread>(*plugin, channelsOf(*plugin));
        std::puts("the editor is open; close its window to end");
    }

    juce::MessageManager::getInstance()->runDispatchLoop();

    if (controller.joinable())
        controller.join();
    tone.reset();
    window.reset();
    plugin->releaseResources();
    plugin.reset();
    return result;
}
