#include "EditorHarness.h"
#include "ProcessCalls.h"
#include "RealInput.h"
#include "support/HeapInUse.h"
#include "support/PresetTestHelpers.h"
#include "support/ProcessTable.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;

juce::StringArray toStrings(const juce::var& array)
{
    juce::StringArray strings;
    if (const auto* items = array.getArray())
        for (const auto& item : *items)
            strings.add(item.toString());
    return strings;
}

using PresetTestHelpers::parameter;

// Records what the host would see of parameter changes and gestures.
class GestureRecorder final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        add("value " + std::to_string(index) + " " + juce::String(value, 3).toStdString());
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        add("begin " + std::to_string(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        add("end " + std::to_string(index));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<std::string> take()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

private:
    void add(std::string event)
    {
        const std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }

    std::mutex mutex;
    std::vector<std::string> events;
};

class Editor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hosted.open();
        ASSERT_TRUE(hosted.waitForPage());
    }

    EditorSandbox sandbox;
    HostedEditor hosted;
};

TEST_F(Editor, is_a_fixed_940_by_693_view_filled_by_the_browser)
{
    const auto [bounds, browserBounds, children, resizable] = onMessageThread([this] {
        auto* editor = hosted.getEditor();
        return std::make_tuple(editor->getLocalBounds(), editor->getChildComponent(0)->getBounds(),
                               editor->getNumChildComponents(), editor->isResizable());
    });
    EXPECT_EQ(bounds, juce::Rectangle<int>(0, 0, 940, 693));
    EXPECT_EQ(browserBounds, bounds);
    EXPECT_EQ(children, 1);
    EXPECT_NE(hosted.getBrowser(), nullptr);
    EXPECT_FALSE(resizable);
}

TEST_F(Editor, hands_the_page_every_relay_in_list_order_and_every_native_function)
{
    const auto result = hosted.evaluate("JSON.stringify(window.__JUCE__.initialisationData)");
    ASSERT_TRUE(result.ok) << result.error;
    const auto data = juce::JSON::parse(result.value.toString());

    EXPECT_EQ(toStrings(data["__juce__sliders"]), TavrelEditor::sliderParameterIds);
    EXPECT_EQ(toStrings(data["__juce__comboBoxes"]), TavrelEditor::comboBoxParameterIds);
    EXPECT_EQ(toStrings(data["__juce__toggles"]), TavrelEditor::toggleParameterIds);

    const juce::StringArray expectedFunctions {
        "getParameterDefaults", "getGrainMeter",    "getWindowCurve",   "getUiLanguage",
        "setUiLanguage",        "getAbState",       "abSelect",         "abCopy",
        "randomise",            "savePreset",       "loadPreset",       "getPresetList",
        "getCurrentPreset",     "selectNextPreset", "selectPreviousPreset", "deletePreset",
        "isFactoryPreset",      "getPresetCategories", "savePresetWithDialog", "loadPresetFromFile",
    };
    // Registered in this order; JUCE keeps them in a map, so the page
    // receives them by name.
    EXPECT_EQ(TavrelEditor::getNativeFunctionNames(), expectedFunctions);
    auto byName = expectedFunctions;
    byName.sort(false);
    EXPECT_EQ(toStrings(data["__juce__functions"]), byName);
}

TEST_F(Editor, every_native_function_answers_the_page)
{
    // The two preset dialogs answer when the user closes them (NativeFunctionTests.cpp).
    const auto answered = hosted.evaluateAsync(R"(
        const juce = await import('./js/juce/index.js');
        const dialogs = ['savePresetWithDialog', 'loadPresetFromFile'];
        const names = window.__JUCE__.initialisationData.__juce__functions.filter(name => !dialogs.includes(name));
        const answers = await Promise.all(names.map(name => juce.getNativeFunction(name)()));
        return answers.length;)");
    ASSERT_TRUE(answered.ok) << answered.error;
    EXPECT_EQ((int) answered.value, 18);
}

TEST_F(Editor, loads_every_file_of_the_page_in_the_web_view)
{
    const auto loaded = hosted.evaluateAsync(R"(
        await import('./js/app.js');
        await import('./js/i18n.js');
        await import('./js/preset-manager.js');
        const faces = [];
        for (const face of ['400 16px "EB Garamond"', 'italic 400 16px "EB Garamond"', '700 16px "EB Garamond"'])
          faces.push((await document.fonts.load(face)).length);
        const plate = document.querySelector('img.botanical-overlay');
        await plate.decode();
        return { faces, plate: [plate.naturalWidth, plate.naturalHeight],
                 bodyWidth: getComputedStyle(document.body).width,
                 scripts: document.scripts.length };)");
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(juce::JSON::toString(loaded.value["faces"], true), "[1, 1, 1]");
    EXPECT_EQ(juce::JSON::toString(loaded.value["plate"], true), "[457, 698]");
    EXPECT_EQ(loaded.value["bodyWidth"].toString(), "940px");
    EXPECT_EQ((int) loaded.value["scripts"], 1);
}

// A 32-bit FNV-1a hash: the page computes the same one in its own script.
juce::int64 fingerprintOf(const std::vector<std::byte>& bytes)
{
    std::uint32_t hash = 2166136261u;
    for (const auto byte : bytes)
        hash = (hash ^ static_cast<std::uint32_t>(byte)) * 16777619u;
    return (juce::int64) hash;
}

// The files cross a pipe to the web view's helper process and are rebuilt
// there: each must reach the page byte for byte, the binary ones too.
TEST_F(Editor, every_file_reaches_the_page_byte_for_byte)
{
    const juce::StringArray paths { "/index.html", "/css/styles.css", "/css/eb-garamond.css", "/js/app.js",
                                    "/js/i18n.js", "/js/preset-manager.js", "/js/juce/index.js",
                                    "/js/juce/check_native_interop.js", "/img/birds.png",
                                    "/fonts/EBGaramond-Regular.woff2", "/fonts/EBGaramond-Italic.woff2",
                                    "/fonts/EBGaramond-Bold.woff2" };
    const auto received = hosted.evaluateAsync(R"(
        const received = {};
        for (const path of )" + juce::JSON::toString(juce::var(paths), true) + R"() {
          const bytes = new Uint8Array(await (await fetch('.' + path)).arrayBuffer());
          let hash = 2166136261;
          for (const byte of bytes)
            hash = Math.imul(hash ^ byte, 16777619) >>> 0;
          received[path] = [bytes.length, hash];
        }
        return received;)");
    ASSERT_TRUE(received.ok) << received.error;
    for (const auto& path : paths)
    {
        const auto served = TavrelEditor::serveResource(path);
        ASSERT_TRUE(served.has_value()) << path;
        const auto& got = received.value[juce::Identifier(path)];
        EXPECT_EQ((juce::int64) got[0], (juce::int64) served->data.size()) << path;
        EXPECT_EQ((juce::int64) got[1], fingerprintOf(served->data)) << path;
    }
}

// Waits until the page's controls have received their parameters (every
// readout has replaced the markup's dash).
::testing::AssertionResult waitForBoundControls(HostedEditor& hosted)
{
    return waitFor("every readout to show its parameter", [&] {
        const auto bound = hosted.evaluate("[...document.querySelectorAll(\"[id^='val-']\")]"
                                           ".every(e => e.textContent !== '\\u2014')");
        return bound.ok && (bool) bound.value;
    });
}

TEST_F(Editor, a_knob_dragged_on_the_page_reaches_the_parameter_as_one_gesture)
{
    auto& mix = parameter(hosted.getProcessor(), "mix");
    ASSERT_TRUE(waitForBoundControls(hosted));
    GestureRecorder recorder;
    onMessageThread([&] { hosted.getProcessor().addListener(&recorder); });

    // Pointer events as a mouse would send them to the dial: a press, eleven
    // moves 110 px upwards in all (half the knob's travel), a release.
    const auto dragged = hosted.evaluate(R"((() => {
        const dial = document.getElementById('knob-mix');
        const box = dial.getBoundingClientRect();
        const x = box.left + box.width / 2, y = box.top + box.height / 2;
        const send = (type, dy, buttons) => dial.dispatchEvent(new PointerEvent(type, {
          pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons,
          clientX: x, clientY: y + dy, bubbles: true, cancelable: true }));
        send('pointerdown', 0, 1);
        for (let step = 1; step <= 11; ++step)
          send('pointermove', -10 * step, 1);
        send('pointerup', -110, 0);
        return document.getElementById('val-mix').textContent;
    })())");
    ASSERT_TRUE(dragged.ok) << dragged.error;
    EXPECT_EQ(dragged.value.toString(), "85 %");

    const auto index = std::to_string(mix.getParameterIndex());
    std::vector<std::string> events;
    EXPECT_TRUE(waitFor("the host to hear the gesture end", [&] {
        for (auto& event : recorder.take())
            events.push_back(event);
        return ! events.empty() && events.back().rfind("end", 0) == 0;
    }));
    onMessageThread([&] { hosted.getProcessor().removeListener(&recorder); });

    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "begin " + index);
    EXPECT_EQ(events.back(), "end " + index);
    for (size_t i = 1; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i].rfind("value " + index + " ", 0), 0u) << events[i];
    EXPECT_NEAR(mix.convertFrom0to1(mix.getValue()), 85.0f, 0.05f);
}

// A host may close the editor while the user still holds a knob (a shortcut,
// another track picked). Each gesture the host heard begin must also end, and
// only once: a gesture the page completed is not ended again.
TEST_F(Editor, closing_the_editor_ends_every_gesture_the_page_left_open)
{
    ASSERT_TRUE(waitForBoundControls(hosted));
    GestureRecorder recorder;
    onMessageThread([&] { hosted.getProcessor().addListener(&recorder); });

    // Two knobs pressed and moved by two fingers, neither let go; a third
    // stepped from the keyboard, a gesture complete in itself.
    const auto pressed = hosted.evaluate(R"((() => {
        const press = (id, pointerId) => {
          const dial = document.getElementById('knob-' + id);
          const box = dial.getBoundingClientRect();
          const x = box.left + box.width / 2, y = box.top + box.height / 2;
          const send = (type, dy) => dial.dispatchEvent(new PointerEvent(type, {
            pointerId, pointerType: 'touch', isPrimary: pointerId === 1, button: 0, buttons: 1,
            clientX: x, clientY: y + dy, bubbles: true, cancelable: true }));
          send('pointerdown', 0);
          send('pointermove', -30);
        };
        press('mix', 1);
        press('feedback', 2);
        document.getElementById('knob-width').dispatchEvent(
          new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true, cancelable: true }));
        return true;
    })())");
    ASSERT_TRUE(pressed.ok) << pressed.error;

    std::vector<std::string> events;
    const auto count = [&events](const std::string& event) { return std::count(events.begin(), events.end(), event); };
    const auto gestureOf = [this](const char* id) {
        return std::to_string(parameter(hosted.getProcessor(), id).getParameterIndex());
    };
    ASSERT_TRUE(waitFor("the host to hear three gestures begin and the keyboard's end", [&] {
        for (auto& event : recorder.take())
            events.push_back(event);
        return count("begin " + gestureOf("mix")) == 1 && count("begin " + gestureOf("feedback")) == 1
               && count("end " + gestureOf("width")) == 1;
    }));
    EXPECT_EQ(count("end " + gestureOf("mix")) + count("end " + gestureOf("feedback")), 0) << "nothing let go yet";

    hosted.close();
    onMessageThread([&] { hosted.getProcessor().removeListener(&recorder); });
    for (auto& event : recorder.take())
        events.push_back(event);

    for (const auto* id : { "mix", "feedback", "width" })
    {
        EXPECT_EQ(count("begin " + gestureOf(id)), 1) << id;
        EXPECT_EQ(count("end " + gestureOf(id)), 1) << id;
    }
    const auto begins = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.rfind("begin", 0) == 0; });
    const auto ends = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.rfind("end", 0) == 0; });
    EXPECT_EQ(begins, ends);
}

// WebKitGTK reports a notch of a mouse wheel as 78 px (a whole 120 in the
// legacy wheelDelta), less than the 100 px a touchpad's deltas must add up to
// for one nudge; a notch must still turn the knob by one nudge (2 % of Mix),
// also when several come at once. This web view hands those over one event a
// notch, however busy the page; a web view that merges them hands over one
// event of as many notches, with WebKitGTK's pixels and wheelDelta for each.
TEST_F(Editor, each_notch_of_a_mouse_wheel_turns_a_knob_by_one_nudge)
{
    ASSERT_TRUE(waitForBoundControls(hosted));
    const auto centre = hosted.evaluate("JSON.stringify((box => [box.left + box.width / 2, box.top + box.height / 2])"
                                        "(document.getElementById('knob-mix').getBoundingClientRect()))");
    ASSERT_TRUE(centre.ok) << centre.error;
    const auto point = juce::JSON::parse(centre.value.toString());
    const auto origin = onMessageThread([this] { return hosted.getEditor()->getScreenPosition(); });
    const int x = origin.x + (int) point[0], y = origin.y + (int) point[1];

    // The notches the page has been handed, counted by their wheelDelta.
    const auto watched = hosted.evaluate("window.__notchesSeen = 0; document.getElementById('knob-mix')"
                                         ".addEventListener('wheel', e => window.__notchesSeen += e.wheelDeltaY / 120); true");
    ASSERT_TRUE(watched.ok) << watched.error;
    GestureRecorder recorder;
    onMessageThread([&] { hosted.getProcessor().addListener(&recorder); });
    const juce::ScopeGuard stopRecording { [&] {
        onMessageThread([&] { hosted.getProcessor().removeListener(&recorder); });
    } };
    auto& mix = parameter(hosted.getProcessor(), "mix");
    const auto index = std::to_string(mix.getParameterIndex());

    struct Turn
    {
        const char* how;
        std::function<bool()> send;
        int notches;
    };
    const std::vector<Turn> turns {
        { "one notch up", [&] { return turnMouseWheel(x, y, 1); }, 1 },
        { "another notch up", [&] { return turnMouseWheel(x, y, 1); }, 1 },
        { "one notch down", [&] { return turnMouseWheel(x, y, -1); }, -1 },
        { "three notches at once, the page busy as they come", [&] {
             const auto busy = hosted.evaluate("setTimeout(() => { const until = performance.now() + 300; "
                                               "while (performance.now() < until); }); true");
             return busy.ok && spinMouseWheel(x, y, 3);
         }, 3 },
        { "three notches merged into one event", [&] {
             return hosted.evaluate("document.getElementById('knob-mix').dispatchEvent(new WheelEvent('wheel', "
                                    "{ deltaY: -234, wheelDeltaY: 360, bubbles: true, cancelable: true }))").ok;
         }, 3 },
    };
    float expected = 35.0f;
    int seen = 0;
    for (const auto& turn : turns)
    {
        expected += 2.0f * (float) turn.notches;
        seen += turn.notches;
        ASSERT_TRUE(turn.send()) << turn.how << ": no X test extension";
        // The page's messages come in order: once it has been handed every
        // notch, the host has heard each step it took and each gesture begin.
        int begins = 0, ends = 0;
        ASSERT_TRUE(waitFor(std::string(turn.how) + " to reach the page and its gestures to end", [&] {
            const auto notches = hosted.evaluate("window.__notchesSeen");
            if (! notches.ok || (int) notches.value != seen)
                return false;
            for (const auto& event : recorder.take())
            {
                begins += event == "begin " + index ? 1 : 0;
                ends += event == "end " + index ? 1 : 0;
            }
            return ends > 0 && ends == begins;
        }));
        EXPECT_NEAR(onMessageThread([&] { return mix.convertFrom0to1(mix.getValue()); }), expected, 0.05f) << turn.how;
    }
    EXPECT_EQ(hosted.evaluate("document.getElementById('val-mix').textContent").value.toString(),
              juce::String((int) expected) + " %");
}

TEST(EditorPage, shows_every_parameter_of_a_restored_project_on_its_control)
{
    EditorSandbox sandbox;
    HostedEditor hosted;
    auto& processor = hosted.getProcessor();

    // A project restored before the editor opens: every knob somewhere of its
    // own, every choice away from its default.
    const std::vector<std::pair<const char*, float>> choices {
        { "syncMode", 0.0f },   { "noteDivision", 9.0f }, { "grainShape", 1.0f }, { "sourceMode", 1.0f },
        { "freezeLength", 2.0f }, { "grainLink", 2.0f },  { "grainDivision", 5.0f }, { "freeze", 1.0f },
    };
    onMessageThread([&] {
        for (int i = 0; i < TavrelEditor::sliderParameterIds.size(); ++i)
            parameter(processor, TavrelEditor::sliderParameterIds[i].toRawUTF8())
                .setValueNotifyingHost(0.05f + 0.04f * (float) i);
        auto& mix = parameter(processor, "mix");
        mix.setValueNotifyingHost(mix.convertTo0to1(72.5f));
        auto& tilt = parameter(processor, "grainTilt");
        tilt.setValueNotifyingHost(tilt.convertTo0to1(0.75f));
        for (const auto& [id, plain] : choices)
            parameter(processor, id).setValueNotifyingHost(parameter(processor, id).convertTo0to1(plain));
    });

    hosted.open();
    ASSERT_TRUE(hosted.waitForPage());
    ASSERT_TRUE(waitForBoundControls(hosted));

    // Each dial's pointer stands at its parameter's normalised value.
    const auto angles = hosted.evaluate(R"(JSON.stringify(
        [...document.querySelectorAll('.knob')].map(dial => [dial.dataset.param,
          Number.parseFloat(dial.querySelector('.knob-stem').style.transform.split('rotate(')[1])])))");
    ASSERT_TRUE(angles.ok) << angles.error;
    const auto dials = juce::JSON::parse(angles.value.toString());
    ASSERT_EQ(dials.size(), 22);
    for (const auto& dial : *dials.getArray())
    {
        const auto id = dial[0].toString();
        const auto expected = -135.0 + 270.0 * onMessageThread([&] { return parameter(processor, id.toRawUTF8()).getValue(); });
        EXPECT_NEAR((double) dial[1], expected, 0.01) << id;
    }

    const auto shown = hosted.evaluate(R"(JSON.stringify({
        mix: document.getElementById('val-mix').textContent,
        tilt: document.getElementById('knob-grainTilt').getAttribute('aria-valuetext'),
        free: document.getElementById('seg-free').getAttribute('aria-pressed'),
        delayShown: !document.getElementById('wrap-delayTime').classList.contains('hidden'),
        division: document.getElementById('combo-noteDivision').selectedIndex,
        shape: document.getElementById('combo-grainShape').selectedIndex,
        stereo: document.getElementById('seg-source-stereo').getAttribute('aria-pressed'),
        length: document.getElementById('combo-freezeLength').selectedIndex,
        link: document.getElementById('grain-link-menu').value,
        frozen: document.getElementById('seg-freeze-on').getAttribute('aria-pressed'),
        taperLive: !document.getElementById('cell-tukeyTaper').classList.contains('knob-cell-inert') }))");
    ASSERT_TRUE(shown.ok) << shown.error;
    EXPECT_EQ(shown.value.toString(),
              R"({"mix":"73 %","tilt":"+50 %","free":"true","delayShown":true,"division":9,"shape":1,"stereo":"true",)"
              R"("length":2,"link":"div-5","frozen":"true","taperLive":true})");
}

TEST(EditorPage, a_language_chosen_on_the_page_is_saved_with_the_project)
{
    EditorSandbox sandbox;
    HostedEditor hosted;
    hosted.open();
    ASSERT_TRUE(hosted.waitForPage());
    ASSERT_TRUE(waitFor("the page to be in English", [&] {
        return hosted.evaluate("document.documentElement.lang").value.toString() == "en";
    }));

    ASSERT_TRUE(hosted.evaluate(R"((() => {
        const select = document.getElementById('lang-select');
        select.value = 'fr';
        select.dispatchEvent(new Event('change', { bubbles: true }));
        return true;
    })())").ok);
    ASSERT_TRUE(waitFor("the processor to hold French", [&] { return hosted.getProcessor().uiLanguage.load() == uiLanguageFrench; }));

    juce::MemoryBlock state;
    onMessageThread([&] { hosted.getProcessor().getStateInformation(state); });
    const auto saved = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getStringAttribute("uiLanguage"), "fr");

    // The project reopened: a new processor, and its page opens in French.
    hosted.close();
    HostedEditor reopened;
    onMessageThread([&] { reopened.getProcessor().setStateInformation(state.getData(), (int) state.getSize()); });
    reopened.open();
    ASSERT_TRUE(reopened.waitForPage());
    juce::String shown;
    EXPECT_TRUE(waitFor("the reopened page to be in French", [&] {
        shown = reopened.evaluate("document.documentElement.lang + ' ' + document.getElementById('seg-free').textContent")
                    .value.toString();
        return shown == "fr Libre";
    })) << shown;
}

TEST_F(Editor, a_parameter_changed_by_the_host_reaches_the_page)
{
    struct Case
    {
        const char* id;
        float plainValue;
        const char* pageValue;
        const char* expected;
    };
    const Case cases[] = {
        { "mix", 60.0f, "juce.getSliderState('mix').getScaledValue()", "60" },
        { "grainShape", 2.0f, "juce.getComboBoxState('grainShape').getChoiceIndex()", "2" },
        { "freeze", 1.0f, "juce.getToggleState('freeze').getValue()", "true" },
    };

    // Bind the page's states first, so that they are there to receive.
    ASSERT_TRUE(hosted.evaluateAsync("window.juce = await import('./js/juce/index.js');").ok);
    for (const auto& c : cases)
    {
        onMessageThread([&] {
            auto& target = parameter(hosted.getProcessor(), c.id);
            target.setValueNotifyingHost(target.convertTo0to1(c.plainValue));
        });
        juce::String seen;
        EXPECT_TRUE(waitFor(std::string("the page's state of ") + c.id + " to follow the host", [&] {
            const auto result = hosted.evaluate(juce::String("String(") + c.pageValue + ")");
            seen = result.value.toString();
            return result.ok && seen == c.expected;
        })) << c.id << " shows " << seen;
    }
}

TEST_F(Editor, refuses_to_leave_the_page)
{
    // What the web view asked the editor, and what the editor answered.
    auto asked = std::make_shared<std::vector<std::pair<juce::String, bool>>>();
    onMessageThread([&] {
        dynamic_cast<TavrelEditor&>(*hosted.getEditor()).setNavigationObserverForTesting([asked](const juce::String& url, bool allowed) {
            asked->emplace_back(url, allowed);
        });
    });
    const auto answerFor = [&](const juce::String& url) -> std::optional<bool> {
        return onMessageThread([&]() -> std::optional<bool> {
            for (const auto& [seenUrl, allowed] : *asked)
                if (seenUrl == url)
                    return allowed;
            return std::nullopt;
        });
    };

    // Another of the page's own files, a page the page itself made, and a
    // place on the network: each would replace the page if it were let through.
    const auto root = juce::WebBrowserComponent::getResourceProviderRoot();
    ASSERT_TRUE(hosted.evaluate("window.__tavrelBlob = URL.createObjectURL(new Blob(['<p>elsewhere</p>'], "
                                "{ type: 'text/html' })); true").ok);
    const auto blob = hosted.evaluate("window.__tavrelBlob").value.toString();
    ASSERT_TRUE(blob.startsWith("blob:")) << blob;
    for (const auto& url : { root + "js/app.js", blob, juce::String("https://elsewhere.invalid/") })
    {
        ASSERT_TRUE(hosted.evaluate("location.href = " + url.quoted() + "; true").ok);
        ASSERT_TRUE(waitFor("the editor to be asked about " + url.toStdString(), [&] { return answerFor(url).has_value(); }));
        EXPECT_FALSE(*answerFor(url)) << url;
        ASSERT_TRUE(hosted.waitForPage()) << url << " replaced the page";
        EXPECT_TRUE((bool) hosted.evaluate("typeof window.__JUCE__.backend === 'object'").value) << url;
    }
    onMessageThread([&] { dynamic_cast<TavrelEditor&>(*hosted.getEditor()).setNavigationObserverForTesting({}); });
}

TEST_F(Editor, the_page_is_drawn_in_the_window)
{
    ASSERT_TRUE(hosted.evaluateAsync("await document.fonts.ready; await document.querySelector('img').decode();").ok);

    // The page's warm paper covers most of the view (photographDrawnEditor
    // waits for that), and it is a picture, not one flat colour.
    const auto image = photographDrawnEditor(juce::File(TAVREL_EDITOR_SCREENSHOT));
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 940);
    EXPECT_EQ(image.getHeight(), 693);
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert(image.getPixelAt(x, y).getARGB());
    EXPECT_GT(colours.size(), 50u);
}

// Gives the processes up to `patience` to end, and names those that did not.
::testing::AssertionResult noneStillRunning(const std::vector<ProcessTable::Entry>& processes)
{
    std::string left;
    for (const auto& entry : ProcessTable::stillRunningAfter(processes, patience))
        left += "\n" + std::to_string(entry.pid) + " " + entry.commandLine;
    if (left.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "still running:" << left;
}

// Waits for an editor's closing on the message thread. A close that never
// returns holds that thread for good, so it ends the run, naming the close.
template <typename Result>
Result awaitClosing(std::future<Result>& closed, const std::string& what)
{
    if (closed.wait_for(patience) != std::future_status::ready)
    {
        ADD_FAILURE() << what << " never returned";
        std::fflush(stdout);
        std::_Exit(EXIT_FAILURE);
    }
    return closed.get();
}

// Runs a function on the message thread and waits for it as awaitClosing does.
template <typename Function>
auto onMessageThreadOrEnd(const std::string& what, Function function)
{
    using Result = std::invoke_result_t<Function>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(function));
    auto done = task->get_future();
    juce::MessageManager::callAsync([task] { (*task)(); });
    return awaitClosing(done, what);
}

// Opens or closes a hosted editor, as awaitClosing waits.
void openOrEnd(HostedEditor& hosted, const std::string& what)
{
    auto opened = std::async(std::launch::async, [&hosted] { hosted.open(); });
    awaitClosing(opened, what);
}

void closeOrEnd(HostedEditor& hosted, const std::string& what)
{
    auto closed = std::async(std::launch::async, [&hosted] { hosted.close(); });
    awaitClosing(closed, what);
}

// What the browser shows: 1 once the helper's window is embedded, 0 while
// the editor is empty.
int windowsShown(HostedEditor& hosted)
{
    return onMessageThread([&] { return hosted.getBrowser()->getNumChildComponents(); });
}

// The web view's helper among the processes, or none.
std::optional<ProcessTable::Entry> helperAmong(const std::vector<ProcessTable::Entry>& processes)
{
    const auto found = std::find_if(processes.begin(), processes.end(), ProcessTable::isWebViewHelper);
    return found == processes.end() ? std::nullopt : std::optional(*found);
}

// Waits for the web view's helper an editor has just started: forked, the copy
// of this process becomes the helper once it has exec'd.
std::optional<ProcessTable::Entry> startedHelper()
{
    std::optional<ProcessTable::Entry> helper;
    waitFor("the editor's web view helper to start", [&] {
        helper = helperAmong(ProcessTable::descendantsOf(::getpid()));
        return helper.has_value();
    });
    return helper;
}

// Opens the editor on its page and finds the web view's helper it started,
// among the processes running under this one.
::testing::AssertionResult openWithItsHelper(HostedEditor& hosted, std::vector<ProcessTable::Entry>& started,
                                             ProcessTable::Entry& helper)
{
    hosted.open();
    if (auto loaded = hosted.waitForPage(); ! loaded)
        return loaded;
    started = ProcessTable::descendantsOf(::getpid());
    const auto found = helperAmong(started);
    if (! found.has_value())
        return ::testing::AssertionFailure() << "the editor started no web view helper";
    helper = *found;
    return ::testing::AssertionSuccess();
}

// Makes an editor and drops it within one message of the message thread, as
// a host that only asks for its size does, and gives the processes running
// under this one while it was there. `what` names the close if it never returns.
std::vector<ProcessTable::Entry> openAndCloseAtOnce(TavrelProcessor& processor, const std::string& what)
{
    auto made = std::make_shared<std::promise<std::vector<ProcessTable::Entry>>>();
    auto closed = made->get_future();
    juce::MessageManager::callAsync([made, &processor] {
        std::vector<ProcessTable::Entry> started;
        {
            TavrelEditor editor(processor);
            started = ProcessTable::descendantsOf(::getpid());
        }
        made->set_value(std::move(started));
    });
    return awaitClosing(closed, what);
}

// Every descriptor a process holds, and what it holds open ("pipe:[1234]",
// a path); a listing of /proc's own is left out.
std::map<int, std::string> descriptorsOf(pid_t pid)
{
    std::map<int, std::string> found;
    const auto folder = juce::File("/proc/" + juce::String(pid) + "/fd");
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
    {
        char target[512] = {};
        const auto length = ::readlink(entry.getFile().getFullPathName().toRawUTF8(), target, sizeof(target) - 1);
        const std::string name(target, length > 0 ? (size_t) length : 0);
        if (name.rfind("/proc/", 0) != 0)
            found.emplace(entry.getFile().getFileName().getIntValue(), name);
    }
    return found;
}

std::map<int, std::string> openDescriptors()
{
    return descriptorsOf(::getpid());
}

// The pipes and sockets a process holds at descriptors from 3 up, each named
// by its inode: two processes that name one hold the same.
std::set<std::string> pipesAndSocketsOf(pid_t pid)
{
    std::set<std::string> found;
    for (const auto& [descriptor, name] : descriptorsOf(pid))
        if (descriptor >= 3 && (name.rfind("pipe:", 0) == 0 || name.rfind("socket:", 0) == 0))
            found.insert(name);
    return found;
}

// How many bytes wait in the pipe the helper reads from, and how many it holds.
struct PipeFill
{
    int waiting = -1;
    int capacity = -1;
};

// Where a descriptor of the helper's pipes can be opened again: JUCE starts
// it as "<program> --juce-gtkwebkitfork-child <its input> <its output>".
std::string helperPipe(const ProcessTable::Entry& helper, bool input)
{
    juce::StringArray arguments;
    arguments.addTokens(juce::String(helper.commandLine), " ", "");
    return "/proc/" + std::to_string(helper.pid) + "/fd/" + arguments[input ? 2 : 3].toStdString();
}

// Whether a pipe this process writes to ("pipe:[1234]") has no reader left.
// A helper's main thread is gone before its other threads have let go of its
// descriptors.
bool hasNoReader(const std::string& pipe)
{
    for (const auto& [descriptor, name] : openDescriptors())
    {
        if (name != pipe)
            continue;
        // A writer of a pipe with no reader is told so by poll().
        pollfd writer { descriptor, POLLOUT, 0 };
        return ::poll(&writer, 1, 0) == 1 && (writer.revents & POLLERR) != 0;
    }
    return false;
}

PipeFill pipeToHelper(const ProcessTable::Entry& helper)
{
    // A reader of its own would keep the pipe open after the helper: it is let go at once.
    const int descriptor = ::open(helperPipe(helper, true).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    PipeFill fill;
    if (descriptor >= 0)
    {
        ::ioctl(descriptor, FIONREAD, &fill.waiting);
        fill.capacity = ::fcntl(descriptor, F_GETPIPE_SZ);
        ::close(descriptor);
    }
    return fill;
}

// Moves the mix to `moves` new values, one after another on the message
// thread, as a host's automation does; returns the last value, as the page
// receives it.
double moveTheMix(HostedEditor& hosted, int moves)
{
    return onMessageThreadOrEnd("moving the mix " + std::to_string(moves) + " times", [&] {
        auto& mix = parameter(hosted.getProcessor(), "mix");
        // Steps larger than the mix's own step of 0.1, so that every move changes it.
        for (int move = 1; move <= moves; ++move)
            mix.setValueNotifyingHost(mix.convertTo0to1(std::fmod(move * 0.15f, 100.0f)));
        return (double) mix.convertFrom0to1(mix.getValue());
    });
}

// Has the page note every value of the mix it receives from the host.
constexpr const char* noteTheMixMoves
    = "window.__mixMoves = []; window.__JUCE__.backend.addEventListener('__juce__slidermix', event => {"
      " if (event.eventType === 'valueChanged') window.__mixMoves.push(event.value); }); true";

TEST(EditorLifetime, opens_and_closes_twenty_times_showing_the_values_and_leaving_no_helper_or_descriptor)
{
    EditorSandbox sandbox;
    HostedEditor hosted;
    auto& processor = hosted.getProcessor();
    onMessageThread([&] {
        parameter(processor, "mix").setValueNotifyingHost(parameter(processor, "mix").convertTo0to1(72.5f));
        parameter(processor, "grainShape").setValueNotifyingHost(parameter(processor, "grainShape").convertTo0to1(3.0f));
        parameter(processor, "freeze").setValueNotifyingHost(1.0f);
        processor.uiLanguage = uiLanguageFrench;
    });
    const auto valuesBefore = onMessageThread([&] {
        std::vector<float> values;
        for (auto* p : processor.getParameters())
            values.push_back(p->getValue());
        return values;
    });

    // Every opening waits until the whole page shows the project (French
    // captions, the mix readout, the shape chosen, the freeze pressed); the
    // web view's helper and the WebKit processes under it are noted while
    // they run.
    std::vector<ProcessTable::Entry> helpers;
    std::size_t descriptorsAfterFirst = 0;
    for (int opening = 1; opening <= 20; ++opening)
    {
        hosted.open();
        ASSERT_TRUE(hosted.waitForPage()) << "opening " << opening;
        juce::String shown;
        EXPECT_TRUE(waitFor("the page to show the project", [&] {
            shown = hosted.evaluate("document.documentElement.lang + ' ' + document.getElementById('seg-free').textContent"
                                    " + ' ' + document.getElementById('val-mix').textContent + ' '"
                                    " + document.getElementById('combo-grainShape').selectedIndex + ' '"
                                    " + document.getElementById('seg-freeze-on').getAttribute('aria-pressed')")
                        .value.toString();
            return shown == "fr Libre 73 % 3 true";
        })) << "opening " << opening << " shows " << shown;
        for (auto& entry : ProcessTable::descendantsOf(::getpid()))
            helpers.push_back(std::move(entry));
        hosted.close();
        if (opening == 1)
            descriptorsAfterFirst = openDescriptors().size();
    }

    // Every opening's pipes to its helper went with it.
    EXPECT_EQ(openDescriptors().size(), descriptorsAfterFirst);

    // Each opening had a helper of its own, and none outlives its editor
    // (JUCE gives a helper a second and a half to quit before it is stopped).
    std::set<std::pair<pid_t, unsigned long long>> distinctHelpers;
    for (const auto& entry : helpers)
        if (ProcessTable::isWebViewHelper(entry))
            distinctHelpers.emplace(entry.pid, entry.startTicks);
    EXPECT_GE(distinctHelpers.size(), 20u);
    EXPECT_TRUE(noneStillRunning(helpers));

    const auto valuesAfter = onMessageThread([&] {
        std::vector<float> values;
        for (auto* p : processor.getParameters())
            values.push_back(p->getValue());
        return values;
    });
    EXPECT_EQ(valuesAfter, valuesBefore);
    EXPECT_EQ(processor.uiLanguage, uiLanguageFrench);
}

// A host may drop an editor the moment it has made it (one that asks for the
// editor's size and closes it, a window opened and closed by a quick double
// click): the helper is then told to quit while it is still starting.
// Closing must still return, and the helper must go.
TEST(EditorLifetime, closed_the_moment_it_is_made_it_closes_and_leaves_no_helper_running)
{
    EditorSandbox sandbox;
    auto processor = onMessageThread([] { return std::make_unique<TavrelProcessor>(); });
    std::vector<ProcessTable::Entry> started;
    for (int round = 1; round <= 10; ++round)
        for (auto& entry : openAndCloseAtOnce(*processor, "closing the editor made in round " + std::to_string(round)))
            started.push_back(std::move(entry));

    // The editor's helper is this process's child: the copy fork made, which
    // may not have become the helper yet, or the helper itself.
    EXPECT_TRUE(std::any_of(started.begin(), started.end(),
                            [host = ::getpid()](const auto& entry) { return entry.parent == host; }));
    EXPECT_TRUE(noneStillRunning(started));
    onMessageThread([&] { processor.reset(); });
}

// A helper slow to start its loop (a loaded machine) may be told to quit
// after it has handed its window over and before its loop runs: it must still
// go by itself, as soon as it runs on, rather than wait to be ended by a
// signal. Here it stops itself between the two, and runs on once the editor
// is closing. However long this machine takes to run it on, the plug-in's
// first look finds it as a quick machine would: gone, if it went by itself.
TEST(EditorLifetime, a_helper_told_to_quit_before_its_loop_goes_by_itself)
{
    EditorSandbox sandbox;
    const ScopedEnvironmentVariable stops(ProcessCalls::helperStopsAfterItsWindowVariable, "1");
    HostedEditor hosted;
    openOrEnd(hosted, "opening an editor whose helper stops after handing its window over");
    const auto helper = startedHelper();
    ASSERT_TRUE(helper.has_value());
    ASSERT_TRUE(waitFor("the window to be shown and the helper to stop before its loop", [&] {
        return windowsShown(hosted) == 1 && ProcessTable::isStopped(helper->pid);
    }));
    const auto started = ProcessTable::descendantsOf(::getpid());

    const ProcessCalls::FirstLookAwaitsEnd quickMachine(helper->pid, patience);
    auto closed = std::async(std::launch::async, [&hosted] { hosted.close(); });
    ASSERT_EQ(::kill(helper->pid, SIGCONT), 0);
    awaitClosing(closed, "closing the editor whose helper runs on");
    EXPECT_TRUE(noneStillRunning(started));

    // This test's SIGCONT and none of the plug-in's, and a wait that reaped a
    // helper that had exited.
    const auto calls = ProcessCalls::naming(helper->pid);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const auto& call) { return call.kind == ProcessCalls::Call::Kind::signal; }),
              1)
        << ProcessCalls::describe(calls);
    EXPECT_EQ(calls.back().result, helper->pid) << ProcessCalls::describe(calls);
    EXPECT_TRUE(WIFEXITED(calls.back().status)) << ProcessCalls::describe(calls);
}

// A helper that does not answer the quit is given its time, then asked to
// end (SIGTERM). One that takes no notice of that either (stopped, by a
// debugger or a user; hung with the signal blocked) is killed a second later:
// waiting on it would hold the host's message thread for good. Either way
// closing the editor returns once the helper has gone.
TEST(EditorLifetime, a_helper_that_never_answers_the_quit_is_ended_and_closing_returns)
{
    EditorSandbox sandbox;
    auto processor = onMessageThread([] { return std::make_unique<TavrelProcessor>(); });
    for (const bool runsAgain : { true, false })
    {
        SCOPED_TRACE(runsAgain ? "a helper that runs again once signalled" : "a helper stopped for good");
        auto editor = onMessageThread([&] { return std::make_unique<TavrelEditor>(*processor); });
        const auto helper = startedHelper();
        ASSERT_TRUE(helper.has_value());
        ASSERT_EQ(::kill(helper->pid, SIGSTOP), 0);
        const auto started = ProcessTable::descendantsOf(::getpid());

        auto made = std::make_shared<std::promise<void>>();
        auto closed = made->get_future();
        juce::MessageManager::callAsync([made, &editor] {
            editor.reset();
            made->set_value();
        });
        if (runsAgain)
        {
            // It takes the plug-in's SIGTERM once it runs again.
            EXPECT_TRUE(waitFor("the plug-in to signal the helper to end",
                                [&] { return ProcessTable::hasPendingSignal(helper->pid, SIGTERM); }));
            ::kill(helper->pid, SIGCONT);
        }
        awaitClosing(closed, "closing the editor once its helper had gone");
        EXPECT_TRUE(noneStillRunning(started));

        if (! runsAgain)
        {
            // This test's SIGSTOP, the plug-in's SIGTERM and SIGKILL, and
            // the wait that reaped what the SIGKILL ended.
            const auto calls = ProcessCalls::naming(helper->pid);
            std::vector<int> signals;
            for (const auto& call : calls)
                if (call.kind == ProcessCalls::Call::Kind::signal)
                    signals.push_back(call.argument);
            EXPECT_EQ(signals, (std::vector<int> { SIGSTOP, SIGTERM, SIGKILL })) << ProcessCalls::describe(calls);
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back().kind, ProcessCalls::Call::Kind::wait) << ProcessCalls::describe(calls);
            EXPECT_EQ(calls.back().result, helper->pid) << ProcessCalls::describe(calls);
            EXPECT_TRUE(WIFSIGNALED(calls.back().status) && WTERMSIG(calls.back().status) == SIGKILL)
                << ProcessCalls::describe(calls);
        }
    }
    onMessageThread([&] { processor.reset(); });
}

// An editor open on its page, and the web view's helper it started.
class HelperOfAnOpenEditor : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(openWithItsHelper(hosted, started, helper)); }

    EditorSandbox sandbox;
    HostedEditor hosted;
    std::vector<ProcessTable::Entry> started;
    ProcessTable::Entry helper;
};

// A helper that dies under an open editor (a crash, a kill) leaves the host
// as it was: nothing of the plug-in spins on the end of its pipe, and what the
// plug-in still sends it (a value the host moves, the quit at closing) fails
// quietly; a SIGPIPE would end this process, as it ends a host that does not
// ignore it. Closing then reaps the dead helper at its first look, and neither
// waits for it any longer nor signals its pid, which the system may already
// have given to another program.
TEST_F(HelperOfAnOpenEditor, that_dies_leaves_the_host_idle_and_closing_neither_waits_for_it_nor_signals_it)
{
    ASSERT_EQ(::kill(helper.pid, SIGKILL), 0);
    ASSERT_TRUE(waitFor("the killed helper to be reapable", [&] { return ProcessTable::canBeReaped(helper.pid); }));

    // An idle host takes a few ticks in two seconds; a thread spinning on
    // the pipe takes most of them even on a loaded machine.
    const auto ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const auto before = ProcessTable::read(::getpid()).cpuTicks;
    std::this_thread::sleep_for(2s);
    EXPECT_LT(ProcessTable::read(::getpid()).cpuTicks - before, (unsigned long long) ticksPerSecond / 2);

    onMessageThread([&] { parameter(hosted.getProcessor(), "mix").setValueNotifyingHost(0.25f); });
    letQueuedMessagesRun();
    hosted.close();
    EXPECT_TRUE(noneStillRunning(started));

    // This test's own SIGKILL, then the plug-in's one wait, which reaped what
    // that SIGKILL ended.
    const auto calls = ProcessCalls::naming(helper.pid);
    ASSERT_EQ(calls.size(), 2u) << ProcessCalls::describe(calls);
    EXPECT_EQ(calls[1].kind, ProcessCalls::Call::Kind::wait) << ProcessCalls::describe(calls);
    EXPECT_EQ(calls[1].result, helper.pid) << ProcessCalls::describe(calls);
    EXPECT_TRUE(WIFSIGNALED(calls[1].status) && WTERMSIG(calls[1].status) == SIGKILL) << ProcessCalls::describe(calls);
}

// The page's larger files, and a long script, are more than a pipe holds: the
// plug-in writes one in parts as the helper reads. A helper that goes away in
// the middle (a crash, a kill) has the system raise SIGPIPE at the writer of
// the next part, which would end this process as it ends a host that does not
// ignore it.
TEST_F(HelperOfAnOpenEditor, that_goes_during_a_long_message_leaves_the_host_running)
{
    ASSERT_EQ(::kill(helper.pid, SIGSTOP), 0);
    onMessageThreadOrEnd("sending the stopped helper a script longer than its pipe holds", [this] {
        hosted.getBrowser()->evaluateJavascript("'" + juce::String::repeatedString("x", 300000) + "'.length");
    });
    PipeFill fill;
    EXPECT_TRUE(waitFor("the script to fill the pipe to the stopped helper", [&] {
        fill = pipeToHelper(helper);
        return fill.waiting > 0 && fill.waiting * 2 > fill.capacity;
    })) << fill.waiting << " of " << fill.capacity << " bytes";
    // The helper's way back stays open here, so that the plug-in learns of
    // its going from nothing but the next part it writes.
    const int wayBack = ::open(helperPipe(helper, false).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(wayBack, 0);
    char toHelper[64] = {};
    ASSERT_GT(::readlink(helperPipe(helper, true).c_str(), toHelper, sizeof(toHelper) - 1), 0);
    ASSERT_EQ(::kill(helper.pid, SIGKILL), 0);
    ASSERT_TRUE(waitFor("the helper to let go of its pipe", [&] { return hasNoReader(toHelper); }));

    moveTheMix(hosted, 10);
    closeOrEnd(hosted, "closing the editor whose helper went");
    ::close(wayBack);
    EXPECT_TRUE(noneStillRunning(started));
}

// A host may move a parameter far more often than the pipe to the helper holds
// messages: every move is one to the page. A helper that reads gets every
// move; one that has stopped reading (stopped by a debugger or a user, or
// hung) holds neither the host's moves nor the closing of the editor.
TEST(EditorLifetime, a_parameter_moved_many_times_never_waits_for_the_helper_and_reaches_a_page_that_reads)
{
    EditorSandbox sandbox;
    for (const bool reads : { true, false })
    {
        SCOPED_TRACE(reads ? "a helper that reads" : "a helper that has stopped");
        HostedEditor hosted;
        std::vector<ProcessTable::Entry> started;
        ProcessTable::Entry helper;
        ASSERT_TRUE(openWithItsHelper(hosted, started, helper));
        ASSERT_TRUE(hosted.evaluate(noteTheMixMoves).ok);
        if (! reads)
        {
            ASSERT_EQ(::kill(helper.pid, SIGSTOP), 0);
        }

        constexpr int moves = 600;
        const auto last = moveTheMix(hosted, moves);
        if (reads)
        {
            juce::String seen;
            EXPECT_TRUE(waitFor("the page to receive every move", [&] {
                seen = hosted.evaluate("window.__mixMoves.length + ' ' + window.__mixMoves.at(-1)").value.toString();
                return seen.upToFirstOccurrenceOf(" ", false, false) == juce::String(moves)
                       && std::abs(seen.fromFirstOccurrenceOf(" ", false, false).getDoubleValue() - last) < 1e-3;
            })) << "the page received " << seen << ", the last move was " << last;
        }
        closeOrEnd(hosted, "closing the editor after the moves");
        EXPECT_TRUE(noneStillRunning(started));
    }
}

// A helper that has taken nothing from a full pipe for seconds is hung, not
// slow: the plug-in ends it, reaps it and leaves the editor empty, and the
// host's moves and closing go on without it. One that only pauses for a
// moment, as on a loaded machine, runs on and gets what waited for it.
TEST(EditorLifetime, a_helper_that_reads_nothing_for_seconds_is_ended_and_one_that_pauses_is_not)
{
    EditorSandbox sandbox;
    for (const bool resumes : { true, false })
    {
        SCOPED_TRACE(resumes ? "a helper that pauses for a second" : "a helper stopped for good");
        HostedEditor hosted;
        std::vector<ProcessTable::Entry> started;
        ProcessTable::Entry helper;
        ASSERT_TRUE(openWithItsHelper(hosted, started, helper));
        ASSERT_EQ(::kill(helper.pid, SIGSTOP), 0);

        // A script longer than the pipe holds, and its answer.
        auto answer = std::make_shared<std::promise<juce::String>>();
        auto answered = answer->get_future();
        onMessageThreadOrEnd("sending the stopped helper a script longer than its pipe holds", [&] {
            hosted.getBrowser()->evaluateJavascript(
                "'" + juce::String::repeatedString("x", 300000) + "'.length",
                [answer](juce::WebBrowserComponent::EvaluationResult result) {
                    answer->set_value(result.getResult() != nullptr ? result.getResult()->toString() : "an error");
                });
        });

        if (resumes)
        {
            std::this_thread::sleep_for(1s);
            ASSERT_EQ(::kill(helper.pid, SIGCONT), 0);
            ASSERT_EQ(answered.wait_for(patience), std::future_status::ready) << "the script never ran";
            EXPECT_EQ(answered.get(), "300000");
            EXPECT_TRUE(ProcessTable::isRunning(helper));
            EXPECT_EQ(windowsShown(hosted), 1);
            closeOrEnd(hosted, "closing the editor");
            EXPECT_TRUE(noneStillRunning(started));
            continue;
        }

        ASSERT_TRUE(noneStillRunning({ helper })) << "the hung helper was not ended";
        EXPECT_TRUE(waitFor("the editor to be left empty", [&] { return windowsShown(hosted) == 0; }));
        moveTheMix(hosted, 600);
        const auto ended = ProcessCalls::naming(helper.pid);
        closeOrEnd(hosted, "closing the editor whose hung helper was ended");
        EXPECT_TRUE(noneStillRunning(started));

        // This test's SIGSTOP, the plug-in's SIGKILL, and the wait that reaped
        // what it ended; nothing more, closing included.
        const auto calls = ProcessCalls::naming(helper.pid);
        EXPECT_EQ(calls.size(), ended.size()) << ProcessCalls::describe(calls);
        ASSERT_EQ(calls.size(), 3u) << ProcessCalls::describe(calls);
        EXPECT_EQ(calls[1].kind, ProcessCalls::Call::Kind::signal) << ProcessCalls::describe(calls);
        EXPECT_EQ(calls[1].argument, SIGKILL) << ProcessCalls::describe(calls);
        EXPECT_EQ(calls[2].result, helper.pid) << ProcessCalls::describe(calls);
        EXPECT_TRUE(WIFSIGNALED(calls[2].status) && WTERMSIG(calls[2].status) == SIGKILL)
            << ProcessCalls::describe(calls);
    }
}

// A helper may be slow to hand its window over (WebKit on a loaded machine,
// or waiting on a desktop service), or hang before it does. Opening the
// editor waits for neither: the host's message thread runs on, the editor
// stays empty until the window comes and shows it then, and one whose window
// never comes closes, its helper ended.
TEST(EditorLifetime, opening_never_waits_for_the_helpers_window)
{
    EditorSandbox sandbox;
    const ScopedEnvironmentVariable stops(ProcessCalls::helperStopsBeforeItsWindowVariable, "1");
    for (const bool handsItOver : { true, false })
    {
        SCOPED_TRACE(handsItOver ? "a window that comes late" : "a window that never comes");
        HostedEditor hosted;
        openOrEnd(hosted, "opening an editor whose helper has not handed its window over");
        const auto helper = startedHelper();
        ASSERT_TRUE(helper.has_value());
        ASSERT_TRUE(waitFor("the helper to stop before it hands its window over",
                            [&] { return ProcessTable::isStopped(helper->pid); }));
        const auto started = ProcessTable::descendantsOf(::getpid());
        EXPECT_EQ(windowsShown(hosted), 0);

        if (handsItOver)
        {
            ASSERT_EQ(::kill(helper->pid, SIGCONT), 0);
            ASSERT_TRUE(hosted.waitForPage());
            EXPECT_TRUE(waitFor("the helper's window to be shown", [&] { return windowsShown(hosted) == 1; }));
        }
        closeOrEnd(hosted, "closing the editor");
        EXPECT_TRUE(noneStillRunning(started));
    }
}

// Queues scripts of a mebibyte each for the helper, as a host's automation or
// the page's own updates pile up for one that does not read.
void queueScripts(HostedEditor& hosted, const juce::String& script, int count)
{
    onMessageThreadOrEnd("queuing " + std::to_string(count) + " scripts", [&] {
        for (int queued = 0; queued < count; ++queued)
            hosted.getBrowser()->evaluateJavascript(script);
    });
}

// Whether the heap holds at most `slack` bytes more than it did.
::testing::AssertionResult heapBackTo(std::size_t before, std::size_t slack)
{
    const auto now = heapInUse();
    if (now <= before + slack)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the heap holds " << (now - before) / 1024 << " KiB more than before";
}

// Whatever the helper does, what waits for it in the host stays under a cap
// (64 MiB), checked as each message is queued: a helper that lets more pile
// up, stopped or stuck before it hands its window over or after, is ended and
// reaped at once, what waited for it is freed, and nothing more is kept for
// it. The editor is left empty, and its closing makes no further call on the
// helper's pid. What waited for a helper that dies is freed when it has gone,
// not when the editor closes.
TEST(EditorLifetime, what_waits_for_the_helper_stays_under_a_cap_and_is_freed_once_the_helper_has_gone)
{
    EditorSandbox sandbox;
    const auto script = "'" + juce::String::repeatedString("x", 1 << 20) + "'.length";
    constexpr int overTheCap = 80, underTheCap = 32;
    constexpr std::size_t slack = 8 << 20;

    enum class Helper { stoppedBeforeItsWindow, stoppedAfterItsWindow, killedWithABacklogBeforeItsWindow };
    for (const auto kind : { Helper::stoppedBeforeItsWindow, Helper::stoppedAfterItsWindow,
                             Helper::killedWithABacklogBeforeItsWindow })
    {
        SCOPED_TRACE(kind == Helper::stoppedBeforeItsWindow  ? "a helper stopped before its window"
                     : kind == Helper::stoppedAfterItsWindow ? "a helper stopped after its window"
                                                             : "a helper killed with a backlog under the cap");
        // Before its window a helper is never taken for hung by the time it
        // takes: only the test ends the one it kills.
        const bool beforeItsWindow = kind != Helper::stoppedAfterItsWindow;
        std::optional<ScopedEnvironmentVariable> stops;
        if (beforeItsWindow)
            stops.emplace(ProcessCalls::helperStopsBeforeItsWindowVariable, "1");
        HostedEditor hosted;
        std::vector<ProcessTable::Entry> started;
        ProcessTable::Entry helper;
        if (beforeItsWindow)
        {
            openOrEnd(hosted, "opening an editor whose helper stops before its window");
            const auto found = startedHelper();
            ASSERT_TRUE(found.has_value());
            helper = *found;
            ASSERT_TRUE(waitFor("the helper to stop before it hands its window over",
                                [&] { return ProcessTable::isStopped(helper.pid); }));
            started = ProcessTable::descendantsOf(::getpid());
        }
        else
        {
            ASSERT_TRUE(openWithItsHelper(hosted, started, helper));
            ASSERT_EQ(::kill(helper.pid, SIGSTOP), 0);
        }
        const auto heapBefore = heapInUse();

        if (kind == Helper::killedWithABacklogBeforeItsWindow)
        {
            queueScripts(hosted, script, underTheCap);
            ASSERT_FALSE(heapBackTo(heapBefore, slack)) << "the backlog was never kept";
            EXPECT_TRUE(ProcessTable::isRunning(helper)) << "a helper under the cap was ended";
            ASSERT_EQ(::kill(helper.pid, SIGKILL), 0);
            EXPECT_TRUE(waitFor("what waited for the killed helper to be freed",
                                [&] { return heapBackTo(heapBefore, slack); }))
                << heapBackTo(heapBefore, slack).message();
            closeOrEnd(hosted, "closing the editor whose helper was killed");
            EXPECT_TRUE(noneStillRunning(started));
            continue;
        }

        queueScripts(hosted, script, overTheCap);
        EXPECT_TRUE(waitFor("what waited for the helper to be freed", [&] { return heapBackTo(heapBefore, slack); }))
            << heapBackTo(heapBefore, slack).message();
        ASSERT_TRUE(waitFor("the plug-in to end and reap the helper", [&] {
            const auto calls = ProcessCalls::naming(helper.pid);
            return ! calls.empty() && calls.back().kind == ProcessCalls::Call::Kind::wait
                   && calls.back().result == helper.pid;
        })) << ProcessCalls::describe(ProcessCalls::naming(helper.pid));
        const auto ended = ProcessCalls::naming(helper.pid);
        ASSERT_GE(ended.size(), 2u);
        const auto& killed = ended[ended.size() - 2];
        EXPECT_TRUE(killed.kind == ProcessCalls::Call::Kind::signal && killed.argument == SIGKILL)
            << ProcessCalls::describe(ended);
        EXPECT_TRUE(WIFSIGNALED(ended.back().status) && WTERMSIG(ended.back().status) == SIGKILL)
            << ProcessCalls::describe(ended);

        // Nothing more is kept for the helper that was ended.
        queueScripts(hosted, script, overTheCap);
        moveTheMix(hosted, 100);
        EXPECT_TRUE(heapBackTo(heapBefore, slack));
        EXPECT_TRUE(waitFor("the editor to be left empty", [&] { return windowsShown(hosted) == 0; }));

        closeOrEnd(hosted, "closing the editor whose helper was ended");
        EXPECT_TRUE(noneStillRunning(started));
        EXPECT_EQ(ProcessCalls::naming(helper.pid).size(), ended.size())
            << ProcessCalls::describe(ProcessCalls::naming(helper.pid));
    }
}

// When the system refuses the helper a pipe or a process (the descriptor
// limit, the user's process limit, memory on a large host), the editor opens
// empty and closes, and the host is left as it was: no descriptor of its own
// is closed and none is left open, and no wait or signal reaches any process
// but a helper of the editor's (a pid of -1 would name every child of the
// host, and every process the user may signal).
TEST(EditorLifetime, a_helper_refused_a_pipe_or_a_process_leaves_an_empty_editor_and_the_host_as_it_was)
{
    struct Case
    {
        const char* description;
        ProcessCalls::Refusable call;
        int error;
        int from;
    };
    const Case cases[] = {
        { "no pipe to wake the editor's pipe thread", ProcessCalls::Refusable::pipe2, EMFILE, 1 },
        { "no pipe from the helper", ProcessCalls::Refusable::pipe2, EMFILE, 2 },
        { "no pipe to the helper", ProcessCalls::Refusable::pipe2, EMFILE, 3 },
        { "no process for the helper", ProcessCalls::Refusable::fork, EAGAIN, 1 },
    };

    EditorSandbox sandbox;
    const auto messageThread = onMessageThread([] { return (pid_t) ::syscall(SYS_gettid); });
    // Another child of the host's, which nothing of the plug-in's may reap or
    // signal. It holds none of this process's descriptors (the test runner's
    // output among them) and dies with it, should a fault end the run.
    const pid_t host = ::getpid();
    const pid_t bystander = ::fork();
    ASSERT_GE(bystander, 0);
    if (bystander == 0)
    {
        ::syscall(SYS_close_range, 0u, ~0u, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != host)
            ::_exit(0);
        for (;;)
            ::pause();
    }
    // Ended however the test ends: left running, it would count as a process
    // the next tests' editors left behind.
    struct EndedWithTheTest
    {
        pid_t pid;
        ~EndedWithTheTest()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } const endsWithTheTest { bystander };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.description);
        HostedEditor hosted;
        const auto descriptorsBefore = openDescriptors();
        const auto callsBefore = ProcessCalls::all().size();
        const auto badClosesBefore = ProcessCalls::badCloses().size();
        {
            const ProcessCalls::Refusal refusal(c.call, c.error, c.from, messageThread);
            openOrEnd(hosted, "opening an editor whose helper cannot start");
            EXPECT_EQ(refusal.timesRefused(), 1);
        }
        EXPECT_FALSE(helperAmong(ProcessTable::descendantsOf(::getpid())).has_value());
        letQueuedMessagesRun();
        EXPECT_EQ(windowsShown(hosted), 0);
        closeOrEnd(hosted, "closing an editor whose helper never started");

        const auto calls = ProcessCalls::all();
        const std::vector<ProcessCalls::Call> callsMeanwhile(calls.begin() + (std::ptrdiff_t) callsBefore, calls.end());
        EXPECT_TRUE(std::none_of(callsMeanwhile.begin(), callsMeanwhile.end(), [](const auto& call) { return call.pid <= 0; }))
            << ProcessCalls::describe(callsMeanwhile);
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
        const auto badCloses = ProcessCalls::badCloses();
        for (auto it = badCloses.begin() + (std::ptrdiff_t) badClosesBefore; it != badCloses.end(); ++it)
            ADD_FAILURE() << "descriptor " << it->descriptor << " closed when it was not open (thread " << it->thread << ")";
        EXPECT_EQ(::waitpid(bystander, nullptr, WNOHANG), 0) << "the host's other child was reaped";
    }
}

// X may report the web view's window moved or resized (its helper going on
// after a pause, the window being unmapped) just as the editor closes: what
// the editor does about it a moment later must not reach the editor that has
// gone. The report is handed to JUCE's embedding as the X event loop would,
// (juce_handleXEmbedEvent), and the editor closed within the same message.
// (A use after free: the sanitizer run of these tests names it.)
TEST(EditorLifetime, its_window_moved_as_the_editor_closes_reaches_nothing_of_the_closed_editor)
{
    EditorSandbox sandbox;
    HostedEditor hosted;
    hosted.open();
    ASSERT_TRUE(hosted.waitForPage());
    ASSERT_TRUE(waitFor("the helper's window to be shown", [&] { return windowsShown(hosted) == 1; }));

    Display* display = ::XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto reported = onMessageThreadOrEnd("reporting the window moved and closing the editor", [&] {
        auto* embedded = dynamic_cast<juce::XEmbedComponent*>(hosted.getBrowser()->getChildComponent(0));
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (embedded == nullptr
            || ::XQueryTree(display, embedded->getHostWindowID(), &root, &parent, &children, &count) == 0
            || count == 0)
            return false;
        XEvent moved {};
        moved.type = ConfigureNotify;
        moved.xconfigure.window = children[0];
        moved.xconfigure.event = children[0];
        ::XFree(children);
        const bool taken = juce::juce_handleXEmbedEvent(nullptr, &moved);
        hosted.closeOnMessageThread();
        return taken;
    });
    ::XCloseDisplay(display);
    EXPECT_TRUE(reported) << "the embedded web view's window was not found";
    letQueuedMessagesRun();
}

// A helper holds its own ends of its two pipes and nothing else of the host:
// not the pipes of another editor, nor a file the host left open to the
// programs it starts; also where the kernel refuses close_range (before Linux
// 5.11, with ENOSYS or EINVAL), which the helper refuses here.
TEST(EditorLifetime, a_helper_inherits_no_descriptor_of_the_host_but_its_own_pipes)
{
    EditorSandbox sandbox;
    int hostsOwnPipe[2];
    ASSERT_EQ(::pipe(hostsOwnPipe), 0);

    for (const int closeRangeError : { 0, ENOSYS, EINVAL })
    {
        SCOPED_TRACE(closeRangeError == 0 ? "close_range as the kernel has it" : "close_range refused");
        std::optional<ProcessCalls::Refusal> refusal;
        if (closeRangeError != 0)
            refusal.emplace(ProcessCalls::Refusable::closeRange, closeRangeError);

        HostedEditor first, second;
        for (auto* hosted : { &first, &second })
        {
            hosted->open();
            ASSERT_TRUE(hosted->waitForPage());
        }

        // Each helper shares its two pipes with the host, and the WebKit
        // processes under it none.
        const auto held = pipesAndSocketsOf(::getpid());
        int helpers = 0, others = 0;
        for (const auto& entry : ProcessTable::descendantsOf(::getpid()))
        {
            const bool isHelper = ProcessTable::isWebViewHelper(entry);
            ++(isHelper ? helpers : others);
            std::vector<std::string> shared;
            const auto holds = pipesAndSocketsOf(entry.pid);
            std::set_intersection(holds.begin(), holds.end(), held.begin(), held.end(), std::back_inserter(shared));
            EXPECT_EQ(shared.size(), isHelper ? 2u : 0u)
                << entry.name << " " << entry.pid << " shares with the host:"
                << std::accumulate(shared.begin(), shared.end(), std::string(),
                                   [](std::string text, const std::string& name) { return text + " " + name; });
        }
        EXPECT_EQ(helpers, 2);
        EXPECT_GE(others, 2) << "no WebKit process under the helpers";
    }

    ::close(hostsOwnPipe[0]);
    ::close(hostsOwnPipe[1]);
}

// Between fork and exec the helper is still a copy of the host, with only
// the forking thread in it. When it cannot become the helper (here the
// environment it would inherit holds a string longer than exec passes on),
// the copy must end at once: the host's exit handlers and static destructors
// would act for the host a second time there (flush its buffered output
// again, remove its files), or hang on a lock another thread held, and the
// opening waits for the helper's window. The editor opens and closes without
// a web view, and the host's exit handler runs in the host alone.
TEST(EditorLifetime, a_helper_that_cannot_be_started_runs_none_of_the_hosts_exit_handlers)
{
    static int ranElsewhere[2] { -1, -1 };
    static const pid_t host = ::getpid();
    ASSERT_EQ(::pipe2(ranElsewhere, O_CLOEXEC | O_NONBLOCK), 0);
    std::atexit([] {
        if (::getpid() != host)
        {
            const char ran = 1;
            [[maybe_unused]] const auto written = ::write(ranElsewhere[1], &ran, 1);
        }
    });

    EditorSandbox sandbox;
    auto processor = onMessageThread([] { return std::make_unique<TavrelProcessor>(); });
    std::vector<ProcessTable::Entry> started;
    {
        const ScopedEnvironmentVariable tooLongToPassOn("TAVREL_TEST_TOO_LONG_TO_PASS_ON",
                                                        juce::String::repeatedString("x", 256 * 1024));
        started = openAndCloseAtOnce(*processor, "opening and closing an editor whose helper cannot start");
    }
    EXPECT_FALSE(std::any_of(started.begin(), started.end(), ProcessTable::isWebViewHelper))
        << "a helper started after all";
    EXPECT_TRUE(noneStillRunning(started));

    char ran = 0;
    EXPECT_EQ(::read(ranElsewhere[0], &ran, 1), -1) << "the host's exit handler ran in the copy of the host";
    onMessageThread([&] { processor.reset(); });
}

juce::StringArray listing(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFilesAndDirectories))
        names.add(entry.getFile().getRelativePathFrom(folder));
    names.sort(false);
    return names;
}

juce::StringArray topLevel(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
        names.add(entry.getFile().getFileName());
    names.sort(false);
    return names;
}

// The permission bits of a file or folder itself (a link is not followed); -1 when there is none.
int modeOf(const juce::File& file)
{
    struct stat status {};
    return ::lstat(file.getFullPathName().toRawUTF8(), &status) == 0 ? (int) (status.st_mode & 07777) : -1;
}

// The kind, permissions and owner of what stands at a path, and where a link points.
juce::String whatStandsAt(const juce::File& file)
{
    struct stat status {};
    if (::lstat(file.getFullPathName().toRawUTF8(), &status) != 0)
        return "nothing";
    return juce::String::toHexString((int) status.st_mode) + " owned by " + juce::String((int) status.st_uid)
           + (S_ISLNK(status.st_mode) ? " to " + file.getLinkedTarget().getFullPathName() : juce::String());
}

TEST(EditorWebViewData, local_storage_persists_in_one_shared_folder_and_nothing_piles_up)
{
    EditorSandbox sandbox;
    const juce::String dataHomeBefore = std::getenv("XDG_DATA_HOME") != nullptr ? std::getenv("XDG_DATA_HOME") : "";
    const juce::String cacheHomeBefore = std::getenv("XDG_CACHE_HOME") != nullptr ? std::getenv("XDG_CACHE_HOME") : "";
    const auto homeBefore = listing(sandbox.homeFolder());

    juce::StringArray afterFirst;
    for (int opening = 1; opening <= 3; ++opening)
    {
        {
            HostedEditor hosted;
            hosted.open();
            ASSERT_TRUE(hosted.waitForPage()) << "opening " << opening;
            const auto stored = hosted.evaluate("localStorage.getItem('tavrel.probe')");
            ASSERT_TRUE(stored.ok) << stored.error;
            if (opening == 1)
                EXPECT_TRUE(stored.value.isVoid() || stored.value.toString().isEmpty()) << stored.value.toString();
            else
                EXPECT_EQ(stored.value.toString(), "opening " + juce::String(opening - 1));
            ASSERT_TRUE(hosted.evaluate("localStorage.setItem('tavrel.probe', 'opening " + juce::String(opening)
                                        + "'); true")
                            .ok);
        }

        // Only this user's folder is left in the temporary directory, closed
        // to others, and it grows no new branch per opening.
        const auto webViewFolder = getWebViewDataFolder();
        EXPECT_EQ(webViewFolder.getFileName(), "Tavrel_WebView-" + juce::String((int) ::geteuid()));
        EXPECT_EQ(topLevel(sandbox.temporaryFolder()), juce::StringArray { webViewFolder.getFileName() })
            << "opening " << opening;
        EXPECT_EQ(modeOf(webViewFolder), 0700) << "opening " << opening;
        juce::StringArray branches;
        for (const auto& part : { "data", "cache" })
            for (const auto& name : topLevel(webViewFolder.getChildFile(part)))
                branches.add(juce::String(part) + "/" + name);
        if (opening == 1)
            afterFirst = branches;
        else
            EXPECT_EQ(branches, afterFirst) << "opening " << opening;
    }
    EXPECT_FALSE(afterFirst.isEmpty()) << "the web view kept nothing in the shared folder";

    // Nothing of the web view's in the home folder, and the host's own
    // environment is untouched. (JUCE's window system in the host asks
    // gsettings for the desktop theme, which may leave dconf's cache there;
    // the processor installs its factory presets under Library.)
    const auto homeAfter = listing(sandbox.homeFolder());
    juce::StringArray newInHome;
    for (const auto& name : homeAfter)
        if (! homeBefore.contains(name) && ! name.startsWith("tmp") && name != ".cache"
            && ! name.startsWith(".cache/dconf") && ! name.startsWith("Library"))
            newInHome.add(name);
    EXPECT_TRUE(newInHome.isEmpty()) << newInHome.joinIntoString(", ");
    EXPECT_EQ(juce::String(std::getenv("XDG_DATA_HOME") != nullptr ? std::getenv("XDG_DATA_HOME") : ""), dataHomeBefore);
    EXPECT_EQ(juce::String(std::getenv("XDG_CACHE_HOME") != nullptr ? std::getenv("XDG_CACHE_HOME") : ""), cacheHomeBefore);
}

// Another user of the machine may make this user's folder name first in the
// shared temporary directory: a folder open to them, or a link to a place of
// their choosing. The web view then keeps its data in a private folder of its
// own, the same one at every opening, and nothing of it reaches theirs. This
// user's own private folder, made beforehand, is used as it is.
TEST(EditorWebViewData, a_folder_name_taken_by_someone_else_is_not_used)
{
    struct Case
    {
        const char* description;
        std::function<void(const juce::File& name, const juce::File& elsewhere)> takeName;
        bool used;
    };
    std::vector<Case> cases = {
        { "a link to a folder elsewhere",
          [](const juce::File& name, const juce::File& elsewhere) { ASSERT_TRUE(elsewhere.createSymbolicLink(name, true)); },
          false },
        { "a folder open to others",
          [](const juce::File& name, const juce::File&) {
              ASSERT_TRUE(name.createDirectory());
              ASSERT_EQ(::chmod(name.getFullPathName().toRawUTF8(), 0777), 0);
          },
          false },
        { "this user's own private folder",
          [](const juce::File& name, const juce::File&) {
              ASSERT_TRUE(name.createDirectory());
              ASSERT_EQ(::chmod(name.getFullPathName().toRawUTF8(), 0700), 0);
          },
          true },
    };
    // Only root can give a folder to another user.
    if (::geteuid() == 0)
        cases.push_back({ "a closed folder of another user's",
                          [](const juce::File& name, const juce::File&) {
                              ASSERT_TRUE(name.createDirectory());
                              ASSERT_EQ(::chmod(name.getFullPathName().toRawUTF8(), 0700), 0);
                              ASSERT_EQ(::chown(name.getFullPathName().toRawUTF8(), 65534, 65534), 0);
                          },
                          false });

    for (const auto& c : cases)
    {
        EditorSandbox sandbox;
        const auto homeBefore = listing(sandbox.homeFolder());
        const auto name = getWebViewDataFolder();
        const auto elsewhere = sandbox.homeFolder().getChildFile("tmp-elsewhere");
        ASSERT_TRUE(elsewhere.createDirectory());
        c.takeName(name, elsewhere);
        const auto standingBefore = whatStandsAt(name);

        // Every opening finds what the one before it stored.
        for (int opening = 1; opening <= 3; ++opening)
        {
            HostedEditor hosted;
            hosted.open();
            ASSERT_TRUE(hosted.waitForPage()) << c.description;
            const auto stored = hosted.evaluate("localStorage.getItem('tavrel.probe')");
            ASSERT_TRUE(stored.ok) << c.description << ": " << stored.error;
            if (opening > 1)
            {
                EXPECT_EQ(stored.value.toString(), "opening " + juce::String(opening - 1))
                    << c.description << ", opening " << opening;
            }
            ASSERT_TRUE(hosted.evaluate("localStorage.setItem('tavrel.probe', 'opening " + juce::String(opening)
                                        + "'); true")
                            .ok)
                << c.description;
        }

        EXPECT_TRUE(listing(elsewhere).isEmpty()) << c.description << ": " << listing(elsewhere).joinIntoString(", ");
        EXPECT_EQ(whatStandsAt(name), standingBefore) << c.description << ": left as it was";

        // Where the web view kept its data: one folder of this user's, closed
        // to others, whatever the number of openings.
        juce::StringArray folders;
        for (const auto& entry : juce::RangedDirectoryIterator(sandbox.temporaryFolder(), false, "*",
                                                               juce::File::findDirectories))
            if (entry.getFile().getFileName().startsWith(name.getFileName() + "-")
                || entry.getFile().getChildFile("data/Tavrel").isDirectory())
                folders.add(entry.getFile().getFileName());
        ASSERT_EQ(folders.size(), 1) << c.description << ": " << folders.joinIntoString(", ");
        EXPECT_EQ(folders[0] == name.getFileName(), c.used) << c.description << ": " << folders[0];
        EXPECT_EQ(modeOf(sandbox.temporaryFolder().getChildFile(folders[0])), 0700) << c.description;

        juce::StringArray newInHome;
        for (const auto& entry : listing(sandbox.homeFolder()))
            if (! homeBefore.contains(entry) && ! entry.startsWith("tmp") && ! entry.startsWith(".cache/dconf")
                && entry != ".cache" && ! entry.startsWith("Library"))
                newInHome.add(entry);
        EXPECT_TRUE(newInHome.isEmpty()) << c.description << ": " << newInHome.joinIntoString(", ");
    }
}

// When this user's folder name is taken, the storage goes to a private
// fallback folder of this user's own, the one an earlier opening made. What
// stands under such a name but is no such folder (a link to a place of
// someone's choosing, a folder open to others or owned by another user) is
// never used: a fresh fallback is made beside it, and reused from then on.
TEST(EditorWebViewData, an_earlier_fallback_name_that_is_not_a_private_folder_of_this_users_is_not_reused)
{
    struct Case
    {
        const char* description;
        std::function<void(const juce::File& fallbackName, const juce::File& elsewhere)> takeName;
    };
    std::vector<Case> cases = {
        { "a link to a folder elsewhere",
          [](const juce::File& name, const juce::File& elsewhere) { ASSERT_TRUE(elsewhere.createSymbolicLink(name, true)); } },
        { "a folder open to others",
          [](const juce::File& name, const juce::File&) {
              ASSERT_TRUE(name.createDirectory());
              ASSERT_EQ(::chmod(name.getFullPathName().toRawUTF8(), 0777), 0);
          } },
    };
    // Only root can give a folder to another user.
    if (::geteuid() == 0)
        cases.push_back({ "a closed folder of another user's", [](const juce::File& name, const juce::File&) {
                             ASSERT_TRUE(name.createDirectory());
                             ASSERT_EQ(::chmod(name.getFullPathName().toRawUTF8(), 0700), 0);
                             ASSERT_EQ(::chown(name.getFullPathName().toRawUTF8(), 65534, 65534), 0);
                         } });

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.description);
        EditorSandbox sandbox;
        const auto name = getWebViewDataFolder();
        const auto elsewhere = sandbox.homeFolder().getChildFile("tmp-elsewhere");
        ASSERT_TRUE(elsewhere.createDirectory());
        ASSERT_TRUE(elsewhere.createSymbolicLink(name, true));
        // First by name of all the fallback names there can be.
        const auto earlier = sandbox.temporaryFolder().getChildFile(name.getFileName() + "-000000");
        c.takeName(earlier, elsewhere);
        const auto standingBefore = whatStandsAt(earlier);

        for (int opening = 1; opening <= 2; ++opening)
        {
            HostedEditor hosted;
            hosted.open();
            ASSERT_TRUE(hosted.waitForPage());
            const auto stored = hosted.evaluate("localStorage.getItem('tavrel.probe')");
            ASSERT_TRUE(stored.ok) << stored.error;
            if (opening > 1)
            {
                EXPECT_EQ(stored.value.toString(), "opening 1");
            }
            ASSERT_TRUE(hosted.evaluate("localStorage.setItem('tavrel.probe', 'opening " + juce::String(opening)
                                        + "'); true")
                            .ok);
        }

        EXPECT_TRUE(listing(elsewhere).isEmpty()) << listing(elsewhere).joinIntoString(", ");
        EXPECT_EQ(whatStandsAt(earlier), standingBefore) << "left as it was";
        if (earlier.isDirectory() && ! earlier.isSymbolicLink())
        {
            EXPECT_TRUE(listing(earlier).isEmpty()) << listing(earlier).joinIntoString(", ");
        }

        juce::StringArray fallbacks;
        for (const auto& entry : juce::RangedDirectoryIterator(sandbox.temporaryFolder(), false, name.getFileName() + "-*",
                                                               juce::File::findFilesAndDirectories))
            if (entry.getFile() != earlier)
                fallbacks.add(entry.getFile().getFileName());
        EXPECT_EQ(fallbacks.size(), 1) << fallbacks.joinIntoString(", ");
        if (fallbacks.size() != 1)
            continue;
        const auto used = sandbox.temporaryFolder().getChildFile(fallbacks[0]);
        EXPECT_EQ(modeOf(used), 0700);
        EXPECT_TRUE(used.getChildFile("data/Tavrel").isDirectory()) << whatStandsAt(used);
    }
}

// A host that lets go of the plug-in has JUCE close WebKit's library, whose
// own threads may still be running. Here a copy of this process (fork) closes
// the library far more often than anything could have opened it: it must still
// be there afterwards.
TEST(EditorWebKit, stays_loaded_however_often_the_library_is_closed)
{
    EditorSandbox sandbox;
    {
        HostedEditor hosted;
        hosted.open();
        ASSERT_TRUE(hosted.waitForPage());
    }

    constexpr const char* library = "libwebkit2gtk-4.1.so";
    void* loaded = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(loaded, nullptr) << "the web view did not load " << library;
    dlclose(loaded);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        alarm(20);
        for (int i = 0; i < 1000; ++i)
        {
            void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
            if (handle == nullptr)
                _exit(1);
            dlclose(handle);
            dlclose(handle);
        }
        _exit(dlopen(library, RTLD_LAZY | RTLD_NOLOAD) != nullptr ? 0 : 1);
    }

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the library was unloaded (status " << status << ")";
}
} // namespace
