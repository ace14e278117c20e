// The page's live parts in the real editor: the meters follow audio running
// through the processor on a thread of its own, as a host's audio thread
// runs it, a preset saved from the page's Save button lands in the library
// and in the page's dropdown, Delete is offered for a listed preset's own
// file but not for a file of its name from elsewhere, through A/B recall and
// a reopened editor, and the arrows step past a preset that fails to load.
#include "EditorHarness.h"
#include "support/ToneThread.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// The processor prepared as a host prepares it, then fed block after block
// at the pace of real time, with a sine of amplitude 0.5 or with silence.
class AudioThread
{
public:
    explicit AudioThread(TavrelProcessor& processorToRun) : processor(processorToRun)
    {
        onMessageThread([this] {
            processor.setPlayConfigDetails(2, 2, ToneThread::sampleRate, ToneThread::blockSize);
            processor.prepareToPlay(ToneThread::sampleRate, ToneThread::blockSize);
        });
        tone = std::make_unique<ToneThread>(processor, 2, false);
    }

    ~AudioThread()
    {
        tone.reset();
        onMessageThread([this] { processor.releaseResources(); });
    }

    void setTone(bool on) { tone->setTone(on); }

private:
    TavrelProcessor& processor;
    std::unique_ptr<ToneThread> tone;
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
          // The hairline is drawn across the track and shown up to its level
          // through a clip path: inset(0 R 0 L) in px, serialised as margins are.
          input: (() => {
            const line = document.getElementById('level-in');
            const width = line.parentElement.clientWidth;
            const clip = /inset\(([^)]*)\)/.exec(getComputedStyle(line).clipPath);
            if (!clip || !(width > 0)) return -1;
            const [top, right = top] = clip[1].split(' ').map(parseFloat);
            return 100 * (width - right) / width;
          })(),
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
    EXPECT_TRUE(waitFor("the meters and the grain view to show the tone", [&] {
        view = readMeters(hosted);
        return view.inPercent > 75.0 && view.inPercent < 80.0 && view.outPercent > 30.0 && view.holdShown && view.active > 0;
    })) << "in " << view.inPercent << " %, out " << view.outPercent << " %, active " << view.active;

    audio.setTone(false);
    EXPECT_TRUE(waitFor("the meters to fall silent", [&] {
        view = readMeters(hosted);
        // -1 is a meter that could not be read.
        return view.inPercent >= 0.0 && view.inPercent < 0.001 && view.outPercent >= 0.0 && view.outPercent < 0.001
               && ! view.holdShown;
    })) << "in " << view.inPercent << " %, out " << view.outPercent << " %, hold " << view.holdShown;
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
    ASSERT_TRUE(waitFor("the preset bar to be up", [&] {
        return (bool) hosted.evaluate("document.getElementById('preset-delete').hasAttribute('aria-disabled')").value;
    }));
    ASSERT_TRUE(hosted.evaluate("document.getElementById('preset-save').click(); true").ok);

    const auto userFolder = hosted.getProcessor().presetManager.getPresetsFolder().getChildFile("User");
    EXPECT_TRUE(waitFor("the saved preset's file", [&] { return userFolder.getChildFile("Page_ Saved.json").existsAsFile(); }));
    EXPECT_EQ(onMessageThread([&] { return offered; }), userFolder);

    juce::String shown;
    EXPECT_TRUE(waitFor("the saved preset in the dropdown", [&] {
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
// Whether the page's Delete is offered: null until the preset bar is up.
juce::var deleteOffered(HostedEditor& hosted)
{
    return hosted.evaluate(R"((() => {
        const button = document.getElementById('preset-delete');
        return button.hasAttribute('aria-disabled') ? !button.disabled : null;
    })())").value;
}

void click(HostedEditor& hosted, const char* id)
{
    ASSERT_TRUE(hosted.evaluate("document.getElementById('" + juce::String(id) + "').click(); true").ok) << id;
}

TEST(LivePage, delete_is_offered_for_the_listed_presets_own_file_and_not_for_a_file_of_its_name_from_elsewhere)
{
    EditorSandbox sandbox;
    HostedEditor hosted;
    auto& presets = hosted.getProcessor().presetManager;
    const auto preset = R"({"parameters": {"mix": 0.8}, "version": "1.22.2", "plugin": "Tavrel"})";
    const auto own = presets.getPresetsFolder().getChildFile("User").getChildFile("Warm Room.json");
    const auto elsewhere = sandbox.homeFolder().getChildFile("Elsewhere").getChildFile("Warm Room.json");
    for (const auto& file : { own, elsewhere })
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText(preset);
    }

    const auto openEditor = [&] {
        hosted.open();
        ASSERT_TRUE(hosted.waitForPage());
        // The load dialog answers as a user who picked the file from elsewhere.
        onMessageThread([&] {
            auto* editor = dynamic_cast<TavrelEditor*>(hosted.getEditor());
            ASSERT_NE(editor, nullptr);
            editor->setFileDialogLauncherForTesting(
                [elsewhere](const juce::String&, int, const juce::File&, std::function<void(const juce::File&)> whenClosed) {
                    juce::MessageManager::callAsync([whenClosed = std::move(whenClosed), elsewhere] { whenClosed(elsewhere); });
                });
        });
    };
    // A new page asks whether to offer Delete as soon as its first refresh
    // has brought the name and the list; a call made after that question is
    // answered after it.
    const auto offeredOnceAsked = [&] {
        EXPECT_TRUE(waitFor("the preset bar to show Warm Room from the editor", [&] {
            return hosted.evaluate(R"(document.getElementById('preset-name').textContent === 'Warm Room'
                && document.getElementById('preset-delete').hasAttribute('aria-disabled'))").value == juce::var(true);
        }));
        const auto asked = hosted.evaluateAsync(
            "const juce = await import('./js/juce/index.js'); await juce.getNativeFunction('getPresetCategories')();");
        EXPECT_TRUE(asked.ok) << asked.error;
        return deleteOffered(hosted);
    };
    const auto waitForOffer = [&](bool offered, const char* when) {
        EXPECT_TRUE(waitFor(when, [&] { return deleteOffered(hosted) == juce::var(offered); })) << when;
    };

    openEditor();
    ASSERT_TRUE(waitFor("the preset bar to be up", [&] { return ! deleteOffered(hosted).isVoid(); }));

    click(hosted, "preset-load");
    ASSERT_TRUE(waitFor("the file from elsewhere to be loaded", [&] {
        return onMessageThread([&] { return presets.getCurrentPresetName(); }) == "Warm Room";
    }));
    click(hosted, "ab-b");
    ASSERT_TRUE(waitFor("B to be the active slot", [&] {
        return hosted.evaluate("document.getElementById('ab-b').classList.contains('active')").value == juce::var(true);
    }));
    ASSERT_TRUE(hosted.evaluate(R"((() => {
        document.getElementById('preset-name').click();
        const option = [...document.querySelectorAll('#preset-dropdown .preset-option')].find(o => o.textContent === 'Warm Room');
        option.click();
        return true;
    })())").ok);
    waitForOffer(true, "Delete offered for the listed Warm Room loaded on B");
    click(hosted, "ab-a");
    waitForOffer(false, "Delete withdrawn on recalling A's file from elsewhere");
    click(hosted, "ab-b");
    waitForOffer(true, "Delete offered again on recalling B's listed Warm Room");

    // A new page asks the plug-in afresh: it holds A's file from elsewhere.
    click(hosted, "ab-a");
    waitForOffer(false, "Delete withdrawn on recalling A again");
    hosted.close();
    openEditor();
    EXPECT_EQ(offeredOnceAsked(), juce::var(false)) << "a reopened editor holding the file from elsewhere";
    click(hosted, "ab-b");
    waitForOffer(true, "Delete offered on recalling B in the reopened editor");
    EXPECT_TRUE(own.existsAsFile());
}
TEST(LivePage, the_arrows_step_past_a_listed_preset_whose_file_fails_to_load)
{
    EditorSandbox sandbox;
    HostedEditor hosted;
    auto& processor = hosted.getProcessor();
    const auto user = processor.presetManager.getPresetsFolder().getChildFile("User");
    user.createDirectory();
    user.getChildFile("Alpha.json").replaceWithText(R"({"parameters": {"mix": 0.8}, "version": "1.22.2", "plugin": "Tavrel"})");
    user.getChildFile("Broken.json").create(); // emptied, as by a crash mid-write
    user.getChildFile("Gamma.json").replaceWithText(R"({"parameters": {"mix": 0.2}, "version": "1.22.2", "plugin": "Tavrel"})");
    ASSERT_TRUE(onMessageThread([&] { return processor.loadPresetKeepingMix("Alpha"); }));

    hosted.open();
    ASSERT_TRUE(hosted.waitForPage());
    const auto shown = [&] { return hosted.evaluate("document.getElementById('preset-name').textContent").value.toString(); };
    ASSERT_TRUE(waitFor("the preset bar to show Alpha", [&] { return shown() == "Alpha"; })) << shown();

    // The click asks for Broken at once; a call made after it is answered
    // after it, so the page has heard the refusal once this one returns.
    click(hosted, "preset-next");
    const auto heard = hosted.evaluateAsync(
        "const juce = await import('./js/juce/index.js'); await juce.getNativeFunction('getCurrentPreset')();");
    ASSERT_TRUE(heard.ok) << heard.error;
    EXPECT_EQ(shown(), juce::String("Not loaded"));
    click(hosted, "preset-next");
    EXPECT_TRUE(waitFor("Gamma, past Broken", [&] { return shown() == "Gamma"; })) << shown();
    EXPECT_EQ(onMessageThread([&] { return processor.presetManager.getCurrentPresetName(); }), "Gamma");
}
} // namespace
