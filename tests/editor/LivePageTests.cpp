// The page's live parts in the real editor: the meters follow audio running
// through the processor on a thread of its own, as a host's audio thread
// runs it, and a preset saved from the page's Save button lands in the
// library and in the page's dropdown.
#include "EditorHarness.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// Calls processBlock block after block, at about the pace of real time, with a
// sine of amplitude 0.5 or with silence.
class AudioThread
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    explicit AudioThread(TavrelProcessor& processorToRun) : processor(processorToRun)
    {
        onMessageThread([this] {
            processor.setPlayConfigDetails(2, 2, sampleRate, blockSize);
            processor.prepareToPlay(sampleRate, blockSize);
        });
        thread = std::thread([this] { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
        onMessageThread([this] { processor.releaseResources(); });
    }

    void setTone(bool on) { tone = on; }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        const double step = 2.0 * juce::MathConstants<double>::pi * 440.0 / sampleRate;
        while (running)
        {
            const bool on = tone;
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = on ? (float) (0.5 * std::sin(phase)) : 0.0f;
                phase += step;
                for (int channel = 0; channel < 2; ++channel)
                    buffer.setSample(channel, i, sample);
            }
            processor.processBlock(buffer, midi);
            std::this_thread::sleep_for(std::chrono::microseconds((int) (1.0e6 * blockSize / sampleRate)));
        }
    }

    TavrelProcessor& processor;
    std::atomic<bool> running { true };
    std::atomic<bool> tone { false };
    std::thread thread;
};

// The level meter and the counts as the page shows them.
struct MeterView
{
    double outPercent = -1.0; // how far the output bar reaches, 0 to 100
    double inPercent = -1.0;  // the input hairline's length
    bool holdShown = false;
    int active = -1;
};

MeterView readMeters(HostedEditor& hosted)
{
    const auto result = hosted.evaluate(R"(JSON.stringify((() => {
        const inset = /inset\(\S+ ([\d.]+)%/.exec(document.getElementById('level-out').style.clipPath);
        return {
          out: inset ? 100 - Number(inset[1]) : -1,
          input: Number.parseFloat(document.getElementById('level-in').style.width),
          hold: !document.getElementById('level-hold').classList.contains('off'),
          active: Number(document.getElementById('meter-active').textContent) };
    })()))");
    if (! result.ok)
        return {};
    const auto parsed = juce::JSON::parse(result.value.toString());
    return { (double) parsed["out"], (double) parsed["input"], (bool) parsed["hold"], (int) parsed["active"] };
}

TEST(LivePage, the_meters_move_with_audio_and_fall_back_in_silence)
{
    EditorSandbox sandbox;
    HostedEditor hosted;
    auto& processor = hosted.getProcessor();
    // No feedback, so the grains fall silent soon after the input does.
    onMessageThread([&] { processor.apvts.getParameter("feedback")->setValueNotifyingHost(0.0f); });
    hosted.open();
    ASSERT_TRUE(hosted.waitForPage());

    AudioThread audio(processor);
    audio.setTone(true);
    // A sine of amplitude 0.5 peaks at -6 dBFS: the hairline stands at
    // (48 - 6) / 54 of the track; the output (dry and grains) moves the bar.
    MeterView view;
    EXPECT_TRUE(eventually([&] {
        view = readMeters(hosted);
        return view.inPercent > 75.0 && view.inPercent < 80.0 && view.outPercent > 30.0 && view.holdShown && view.active > 0;
    }, 15s)) << "in " << view.inPercent << " %, out " << view.outPercent << " %, active " << view.active;

    audio.setTone(false);
    EXPECT_TRUE(eventually([&] {
        view = readMeters(hosted);
        return view.inPercent < 0.001 && view.outPercent < 0.001 && ! view.holdShown;
    }, 20s)) << "in " << view.inPercent << " %, out " << view.outPercent << " %, hold " << view.holdShown;
}

TEST(LivePage, a_preset_saved_from_the_page_is_a_file_in_the_user_folder_and_in_its_dropdown)
{
    EditorSandbox sandbox;
    HostedEditor hosted;
    hosted.open();
    ASSERT_TRUE(hosted.waitForPage());

    // The dialog answers as a user who typed "Page: Saved" in the User folder.
    juce::File offered;
    onMessageThread([&] {
        auto* editor = dynamic_cast<TavrelEditor*>(hosted.getEditor());
        ASSERT_NE(editor, nullptr);
        editor->setFileDialogLauncherForTesting([&offered](const juce::String&, int, const juce::File& folder,
                                                           std::function<void(const juce::File&)> whenClosed) {
            offered = folder;
            juce::MessageManager::callAsync([whenClosed = std::move(whenClosed), folder] {
                whenClosed(folder.getChildFile("Page: Saved.json"));
            });
        });
    });

    // The bar is up once its list is in.
    ASSERT_TRUE(eventually([&] {
        return (bool) hosted.evaluate("document.getElementById('preset-delete').hasAttribute('aria-disabled')").value;
    }));
    ASSERT_TRUE(hosted.evaluate("document.getElementById('preset-save').click(); true").ok);

    const auto userFolder = hosted.getProcessor().presetManager.getPresetsFolder().getChildFile("User");
    EXPECT_TRUE(eventually([&] { return userFolder.getChildFile("Page_ Saved.json").existsAsFile(); }));
    EXPECT_EQ(onMessageThread([&] { return offered; }), userFolder);

    juce::String shown;
    EXPECT_TRUE(eventually([&] {
        shown = hosted.evaluate(R"((() => {
            const name = document.getElementById('preset-name');
            if (name.getAttribute('aria-expanded') !== 'true') name.click();
            const groups = [...document.querySelectorAll('#preset-dropdown .preset-group')];
            const last = groups.at(-1);
            return name.textContent + ' | ' + (last ? last.querySelector('.preset-group-heading').textContent + ': '
              + [...last.querySelectorAll('.preset-option')].map(option => option.textContent).join(', ') : '');
        })())").value.toString();
        return shown == "Page_ Saved | User: Page_ Saved";
    })) << shown;
}
} // namespace
