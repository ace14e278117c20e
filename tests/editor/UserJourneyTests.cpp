// The editor as a user meets it in a host, from the first opening in a fresh
// home to a project reopened in another language: the real processor, its
// editor in a real window, the page in the web view the plug-in uses on
// Linux, and the user's mouse and keys through the X server.
#include "EditorHarness.h"
#include "RealInput.h"
#include "support/Deadline.h"
#include "support/PresetTestHelpers.h"

#include "FactoryPresets.h"

#include <map>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// A hang fails the run instead of stalling it; generous, since the sanitizer
// build runs these too.
constexpr auto journeyLimit = std::chrono::seconds(240);

using PresetTestHelpers::parameter;

juce::String pageText(HostedEditor& hosted, const juce::String& expression)
{
    return hosted.evaluate(expression).value.toString();
}

// The centre of an element of the page, on the screen.
juce::Point<int> screenCentreOf(HostedEditor& hosted, const juce::String& selector)
{
    const auto box = hosted.evaluate("JSON.stringify((box => [box.left + box.width / 2, box.top + box.height / 2])"
                                     "(document.querySelector(" + selector.quoted() + ").getBoundingClientRect()))");
    const auto point = juce::JSON::parse(box.value.toString());
    const auto origin = onMessageThread([&] { return hosted.getEditor()->getScreenPosition(); });
    return { origin.x + juce::roundToInt((double) point[0]), origin.y + juce::roundToInt((double) point[1]) };
}

// Rests the real pointer on an element of the page until the page has felt
// it there. A freshly shown web view takes a moment before X hands its
// window the pointer: a click sent sooner would never reach the page.
::testing::AssertionResult hoverOver(HostedEditor& hosted, const juce::String& selector)
{
    if (! hosted.evaluate("window.__tavrelHovered = false; document.addEventListener('mousemove', event => "
                          "window.__tavrelHovered = event.target.closest(" + selector.quoted() + ") !== null, "
                          "{ capture: true }); true").ok)
        return ::testing::AssertionFailure() << "the page could not watch the pointer";
    const auto centre = screenCentreOf(hosted, selector);
    int nudge = 0;
    return waitFor("the page to feel the pointer over " + selector.toStdString(), [&] {
        // A pointer that does not move raises no event: it shifts by a pixel each time.
        movePointer(centre.x + (nudge ^= 1), centre.y);
        std::this_thread::sleep_for(100ms);
        return (bool) hosted.evaluate("window.__tavrelHovered").value;
    });
}

// The user's click on an element of the page, with the real mouse.
::testing::AssertionResult clickOn(HostedEditor& hosted, const juce::String& selector)
{
    if (auto hovered = hoverOver(hosted, selector); ! hovered)
        return hovered;
    const auto centre = screenCentreOf(hosted, selector);
    if (! clickAt(centre.x, centre.y))
        return ::testing::AssertionFailure() << "no X test extension to click " << selector;
    return ::testing::AssertionSuccess();
}

// Off the editor, where no hover help can be raised.
void movePointerAway()
{
    movePointer(1270, 1010);
}

// Waits until the page shows its values as a user sees them: in the
// language given, every readout written, and the preset bar filled.
::testing::AssertionResult waitForValuesShown(HostedEditor& hosted, const juce::String& language)
{
    if (auto loaded = hosted.waitForPage(); ! loaded)
        return loaded;
    return waitFor("every readout and the preset bar shown in " + language.toStdString(), [&] {
        const auto shown = hosted.evaluate("document.documentElement.lang === " + language.quoted()
                                           + " && [...document.querySelectorAll(\"[id^='val-']\")]"
                                             ".every(e => e.textContent !== '\\u2014')"
                                             " && document.getElementById('preset-delete').hasAttribute('aria-disabled')");
        return shown.ok && (bool) shown.value;
    });
}

// What the page shows of every parameter: each dial's pointer angle, its
// accessible value and its readout; the choice each select or pair shows
// (-1 for a pair with both or neither side pressed); the preset name.
juce::var readPage(HostedEditor& hosted)
{
    const auto result = hosted.evaluate(R"((() => {
        const byId = id => document.getElementById(id);
        const pressed = id => byId(id).getAttribute('aria-pressed') === 'true';
        const pair = (off, on) => pressed(on) === pressed(off) ? -1 : (pressed(on) ? 1 : 0);
        const link = byId('grain-link-menu').value;
        return {
          knobs: Object.fromEntries([...document.querySelectorAll('.knob')].map(dial => [dial.dataset.param, {
            angle: Number.parseFloat(dial.querySelector('.knob-stem').style.transform.split('rotate(')[1]),
            valueText: dial.getAttribute('aria-valuetext'),
            readout: byId('val-' + dial.dataset.param).textContent }])),
          choices: {
            syncMode: pair('seg-free', 'seg-sync'),
            noteDivision: byId('combo-noteDivision').selectedIndex,
            grainShape: byId('combo-grainShape').selectedIndex,
            freeze: pair('seg-freeze-off', 'seg-freeze-on'),
            freezeLength: byId('combo-freezeLength').selectedIndex,
            sourceMode: pair('seg-source-mono', 'seg-source-stereo'),
            grainLink: link === 'free' ? 0 : link === 'delay' ? 1 : link.startsWith('div-') ? 2 : -1 },
          linkedDivision: link.startsWith('div-') ? Number(link.slice(4)) : -1,
          delayKnobShown: !byId('wrap-delayTime').classList.contains('hidden'),
          divisionShown: !byId('wrap-noteDivision').classList.contains('hidden'),
          preset: byId('preset-name').textContent };
    })())");
    if (! result.ok)
        ADD_FAILURE() << "the page could not be read: " << result.error;
    return result.value;
}

// Every dial and choice of the page against the processor's parameters, and
// the readouts named against the texts a user should read.
void expectPageShowsParameters(TavrelProcessor& processor, const juce::var& page,
                               const std::map<juce::String, const char*>& readouts)
{
    const auto normalised = [&](const juce::String& id) {
        return onMessageThread([&] { return parameter(processor, id).getValue(); });
    };
    const auto plain = [&](const juce::String& id) {
        return juce::roundToInt(onMessageThread([&] {
            auto& target = parameter(processor, id);
            return target.convertFrom0to1(target.getValue());
        }));
    };

    const auto* knobs = page["knobs"].getDynamicObject();
    ASSERT_NE(knobs, nullptr);
    EXPECT_EQ(knobs->getProperties().size(), TavrelEditor::sliderParameterIds.size());
    for (const auto& id : TavrelEditor::sliderParameterIds)
    {
        const auto knob = knobs->getProperty(id);
        EXPECT_NEAR((double) knob["angle"], -135.0 + 270.0 * normalised(id), 0.01) << id;
        EXPECT_EQ(knob["valueText"].toString(), knob["readout"].toString()) << id;
        if (const auto expected = readouts.find(id); expected != readouts.end())
        {
            EXPECT_EQ(knob["readout"].toString(), juce::String::fromUTF8(expected->second)) << id;
        }
    }

    for (const auto* id : { "syncMode", "noteDivision", "grainShape", "freeze", "freezeLength", "sourceMode", "grainLink" })
        EXPECT_EQ((int) page["choices"][id], plain(id)) << id;
    if (plain("grainLink") == 2)
    {
        EXPECT_EQ((int) page["linkedDivision"], plain("grainDivision"));
    }
    const bool synced = plain("syncMode") == 1;
    EXPECT_EQ((bool) page["divisionShown"], synced);
    EXPECT_EQ((bool) page["delayKnobShown"], ! synced);
}

// The factory categories in the browser's order, each with its presets as
// the library lists them (by name, case aside).
std::vector<std::pair<juce::String, juce::StringArray>> factoryPresetsByCategory()
{
    std::vector<std::pair<juce::String, juce::StringArray>> groups;
    for (const auto& category : getPresetCategoryOrder())
    {
        juce::StringArray names;
        for (const auto& preset : getFactoryPresets())
            if (preset.category == category)
                names.add(preset.name);
        names.sort(true);
        if (! names.isEmpty())
            groups.emplace_back(category, names);
    }
    return groups;
}

TEST(UserJourney, a_first_opening_in_a_fresh_home_lists_the_factory_presets_by_category_and_shows_every_default)
{
    const Deadline deadline("the first opening", journeyLimit);
    EditorSandbox sandbox;
    HostedEditor hosted;
    hosted.open();
    ASSERT_TRUE(waitForValuesShown(hosted, "en"));

    // The readouts of the layout's defaults, as a user reads them.
    const std::map<juce::String, const char*> defaults {
        { "delayTime", "500 ms" }, { "grainSize", "200 ms" },   { "density", "60 %" },
        { "feedback", "40 %" },    { "lowCut", "100 Hz" },      { "highCut", "8.0 kHz" },
        { "width", "60 %" },       { "mix", "35 %" },           { "jitter", "0 %" },
        { "delayScatter", "0 ms" }, { "sizeRandom", "0 %" },    { "gainRandom", "0 %" },
        { "grainTilt", "Centre" }, { "grainCount", "8\u00d7" }, { "tukeyTaper", "0.50" },
        { "direction", "Reverse" }, { "regenMakeup", "0.0 dB" }, { "duck", "Off" },
        { "driftRate", "0.30 Hz" }, { "driftDepth", "Off" },     { "diffusion", "Off" },
        { "drive", "Off" },
    };
    ASSERT_EQ(defaults.size(), (size_t) TavrelEditor::sliderParameterIds.size());
    auto& processor = hosted.getProcessor();
    onMessageThread([&] {
        for (auto* each : processor.getParameters())
            ASSERT_EQ(each->getValue(), each->getDefaultValue()) << each->getName(40);
    });
    const auto page = readPage(hosted);
    expectPageShowsParameters(processor, page, defaults);
    EXPECT_EQ(page["preset"].toString(), "Default");

    // The user opens the list with a click on the name.
    ASSERT_TRUE(clickOn(hosted, "#preset-name"));
    ASSERT_TRUE(waitFor("the preset list to open", [&] {
        return pageText(hosted, "String(!document.getElementById('preset-dropdown').hidden)") == "true";
    }));
    movePointerAway();
    const auto listed = hosted.evaluate(R"([...document.querySelectorAll('#preset-dropdown .preset-group')]
        .map(group => [group.querySelector('.preset-group-heading').textContent,
                       [...group.querySelectorAll('.preset-option')].map(option => option.textContent)]))");
    ASSERT_TRUE(listed.ok) << listed.error;
    const auto& groups = listed.value;

    const auto expected = factoryPresetsByCategory();
    ASSERT_EQ(groups.size(), (int) expected.size()) << juce::JSON::toString(groups, true);
    int presets = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        juce::StringArray shown;
        if (const auto* options = groups[(int) i][1].getArray())
            for (const auto& option : *options)
                shown.add(option.toString());
        EXPECT_EQ(groups[(int) i][0].toString(), expected[i].first);
        EXPECT_EQ(shown, expected[i].second) << expected[i].first;
        presets += shown.size();
    }
    EXPECT_EQ(presets, 56);
}

// A few texts of the page that follow the language, keyed as the page keys them.
juce::var keyedTexts(HostedEditor& hosted)
{
    return hosted.evaluate(R"(({
        lang: document.documentElement.lang,
        time: document.querySelector('[data-i18n="label.time"]').textContent,
        free: document.getElementById('seg-free').textContent,
        save: document.getElementById('preset-save').textContent,
        hoverHelp: document.querySelector('[data-i18n="label.hoverHelp"]').textContent,
        language: document.getElementById('lang-select').value }))").value;
}

juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

TEST(UserJourney, a_french_project_opens_in_french_with_its_values_and_preset_and_a_switch_to_chinese_is_saved_with_it)
{
    const Deadline deadline("the French project", journeyLimit);
    EditorSandbox sandbox;

    // The project as a host saved it: a factory preset loaded, then turned
    // away from it, in French.
    const std::vector<std::pair<const char*, float>> tweaks {
        { "syncMode", 0.0f },     { "delayTime", 1250.0f },   { "mix", 62.0f },        { "lowCut", 90.0f },
        { "driftRate", 1.2f },    { "driftDepth", 25.0f },    { "direction", 100.0f }, { "regenMakeup", 2.5f },
        { "grainCount", 12.0f },  { "freeze", 1.0f },         { "freezeLength", 3.0f }, { "sourceMode", 1.0f },
        { "grainLink", 2.0f },    { "grainDivision", 3.0f },
    };
    juce::MemoryBlock project;
    onMessageThread([&] {
        TavrelProcessor saved;
        EXPECT_TRUE(saved.presetManager.loadPreset("Cathedral Swell"));
        for (const auto& [id, plainValue] : tweaks)
        {
            auto& target = parameter(saved, id);
            target.setValueNotifyingHost(target.convertTo0to1(plainValue));
        }
        saved.uiLanguage = uiLanguageFrench;
        saved.getStateInformation(project);
    });

    juce::MemoryBlock chineseProject;
    {
        HostedEditor hosted;
        onMessageThread([&] { hosted.getProcessor().setStateInformation(project.getData(), (int) project.getSize()); });
        hosted.open();
        ASSERT_TRUE(waitForValuesShown(hosted, "fr"));

        const auto french = keyedTexts(hosted);
        EXPECT_EQ(french["time"].toString(), "Temps");
        EXPECT_EQ(french["free"].toString(), "Libre");
        EXPECT_EQ(french["save"].toString(), "Enreg.");
        EXPECT_EQ(french["hoverHelp"].toString(), "Aide au survol");
        EXPECT_EQ(french["language"].toString(), "fr");

        // The preset's own values and the tweaks; readouts stay English.
        const auto page = readPage(hosted);
        expectPageShowsParameters(hosted.getProcessor(), page,
                                  { { "delayTime", "1.25 s" },   { "mix", "62 %" },       { "lowCut", "90 Hz" },
                                    { "highCut", "6.0 kHz" },    { "diffusion", "45 %" }, { "grainTilt", "+30 %" },
                                    { "driftRate", "1.2 Hz" },   { "direction", "Forward" }, { "regenMakeup", "+2.5 dB" },
                                    { "grainCount", "12\u00d7" } });
        EXPECT_EQ((int) page["choices"]["grainShape"], 2);
        EXPECT_EQ(page["preset"].toString(), "Cathedral Swell");

        // The user opens the settings and picks the third language with the
        // real mouse and keys.
        ASSERT_TRUE(clickOn(hosted, "#gear-btn"));
        ASSERT_TRUE(waitFor("the settings to open", [&] {
            return pageText(hosted, "document.getElementById('gear-btn').getAttribute('aria-expanded')") == "true";
        }));
        // The list pops up in a window of its own; the keys go to it.
        const int popupsBefore = shownPopupWindows();
        ASSERT_TRUE(clickOn(hosted, "#lang-select"));
        ASSERT_TRUE(waitFor("the language list to pop up", [&] { return shownPopupWindows() > popupsBefore; }));
        ASSERT_TRUE(pressKey("Down"));
        ASSERT_TRUE(pressKey("Return"));
        movePointerAway();
        EXPECT_TRUE(waitFor("the processor to hold Chinese", [&] { return hosted.getProcessor().uiLanguage.load() == uiLanguageChinese; }));
        juce::var chinese;
        EXPECT_TRUE(waitFor("the page to be in Chinese", [&] {
            chinese = keyedTexts(hosted);
            return chinese["lang"].toString() == "zh-Hans";
        })) << juce::JSON::toString(chinese, true);
        EXPECT_EQ(chinese["time"].toString(), utf8("\u65f6\u95f4"));
        EXPECT_EQ(chinese["save"].toString(), utf8("\u4fdd\u5b58"));

        onMessageThread([&] { hosted.getProcessor().getStateInformation(chineseProject); });
    }

    // The project reopened in another instance opens in Chinese, as it was left.
    HostedEditor reopened;
    onMessageThread([&] { reopened.getProcessor().setStateInformation(chineseProject.getData(), (int) chineseProject.getSize()); });
    reopened.open();
    ASSERT_TRUE(waitForValuesShown(reopened, "zh-Hans"));
    const auto texts = keyedTexts(reopened);
    EXPECT_EQ(texts["time"].toString(), utf8("\u65f6\u95f4"));
    EXPECT_EQ(texts["free"].toString(), utf8("\u81ea\u7531"));
    EXPECT_EQ(texts["hoverHelp"].toString(), utf8("\u60ac\u505c\u63d0\u793a"));
    EXPECT_EQ(texts["language"].toString(), "zh-Hans");
    const auto page = readPage(reopened);
    expectPageShowsParameters(reopened.getProcessor(), page, { { "mix", "62 %" }, { "delayTime", "1.25 s" } });
    EXPECT_EQ(page["preset"].toString(), "Cathedral Swell");
}

// Whether the hover help's box is up, and its title.
juce::String shownTip(HostedEditor& hosted)
{
    return pageText(hosted, "document.getElementById('tooltip').classList.contains('visible') ? "
                            "document.querySelector('#tooltip .tooltip-title')?.textContent ?? '' : 'none'");
}

TEST(UserJourney, closing_and_reopening_keeps_the_hover_help_switch_and_shows_what_the_host_changed_meanwhile)
{
    const Deadline deadline("closing and reopening", journeyLimit);
    EditorSandbox sandbox;
    HostedEditor hosted;
    hosted.open();
    ASSERT_TRUE(waitForValuesShown(hosted, "en"));

    // The help comes up over a knob the pointer rests on; the user turns it off.
    ASSERT_TRUE(hoverOver(hosted, "#knob-mix"));
    EXPECT_TRUE(waitFor("the hover help over Mix", [&] { return shownTip(hosted) == "Mix"; })) << shownTip(hosted);
    ASSERT_TRUE(clickOn(hosted, "#gear-btn"));
    ASSERT_TRUE(waitFor("the settings to open", [&] {
        return pageText(hosted, "document.getElementById('gear-btn').getAttribute('aria-expanded')") == "true";
    }));
    ASSERT_TRUE(clickOn(hosted, "#tips-toggle"));
    ASSERT_TRUE(waitFor("the hover help to be switched off", [&] {
        return pageText(hosted, "document.getElementById('tips-toggle').getAttribute('aria-pressed')") == "false";
    }));
    movePointerAway();
    hosted.close();

    // The host automates while the editor is closed.
    auto& processor = hosted.getProcessor();
    onMessageThread([&] {
        for (const auto& [id, plainValue] : std::vector<std::pair<const char*, float>> {
                 { "mix", 80.0f }, { "grainShape", 4.0f }, { "freeze", 1.0f }, { "syncMode", 0.0f }, { "delayTime", 750.0f } })
        {
            auto& target = parameter(processor, id);
            target.setValueNotifyingHost(target.convertTo0to1(plainValue));
        }
    });

    hosted.open();
    ASSERT_TRUE(waitForValuesShown(hosted, "en"));
    const auto page = readPage(hosted);
    expectPageShowsParameters(processor, page, { { "mix", "80 %" }, { "delayTime", "750 ms" } });
    EXPECT_EQ(pageText(hosted, "document.getElementById('tips-toggle').getAttribute('aria-pressed') + ' ' + "
                               "document.getElementById('tips-toggle').textContent"),
              "false Off");

    // Off means off: nothing over the knob, while the settings button, whose
    // help always shows, proves the pointer is felt. Every tip shown is
    // noted; a timer of the page set twice the help's delay after the pointer
    // arrived proves the knob's help had its chance.
    ASSERT_TRUE(hosted.evaluate(R"((() => {
        window.__tavrelTips = [];
        const tip = document.getElementById('tooltip');
        new MutationObserver(() => { if (tip.classList.contains('visible'))
            window.__tavrelTips.push(tip.querySelector('.tooltip-title')?.textContent ?? ''); })
          .observe(tip, { attributes: true, childList: true, subtree: true });
        return true; })())").ok);
    ASSERT_TRUE(hoverOver(hosted, "#knob-mix"));
    ASSERT_TRUE(hosted.evaluate("window.__tavrelHelpDue = false; setTimeout(() => window.__tavrelHelpDue = true, 700); true").ok);
    ASSERT_TRUE(waitFor("twice the help's delay to pass in the page", [&] { return pageText(hosted, "String(window.__tavrelHelpDue)") == "true"; }));
    EXPECT_EQ(pageText(hosted, "JSON.stringify(window.__tavrelTips)"), "[]");
    ASSERT_TRUE(hoverOver(hosted, "#gear-btn"));
    EXPECT_TRUE(waitFor("the settings button's help", [&] { return shownTip(hosted) != "none"; }));
    movePointerAway();
}

// A French or Chinese user names presets in their own script. Every name
// crosses the pipe to the web view's helper twice: to the page in the list
// and back in the page's call that loads it.
TEST(UserJourney, presets_named_beyond_ascii_are_listed_and_loaded_from_the_page)
{
    const Deadline deadline("presets named beyond ASCII", journeyLimit);
    EditorSandbox sandbox;
    HostedEditor hosted;
    auto& processor = hosted.getProcessor();
    const auto cafe = utf8("Caf\u00e9 cr\u00e8me");
    const auto echo = utf8("\u56de\u58f0");
    onMessageThread([&] {
        auto& feedback = parameter(processor, "feedback");
        feedback.setValueNotifyingHost(feedback.convertTo0to1(77.0f));
        ASSERT_TRUE(processor.presetManager.savePreset(cafe));
        feedback.setValueNotifyingHost(feedback.convertTo0to1(12.0f));
        ASSERT_TRUE(processor.presetManager.savePreset(echo));
        ASSERT_TRUE(processor.presetManager.loadPreset(echo));
    });

    hosted.open();
    ASSERT_TRUE(waitForValuesShown(hosted, "en"));
    const auto presetName = [&] { return hosted.evaluate("document.getElementById('preset-name').textContent").value.toString(); };
    EXPECT_TRUE(waitFor("the preset bar to name the current preset", [&] { return presetName() == echo; })) << presetName();
    ASSERT_TRUE(hosted.evaluate("document.getElementById('preset-name').click(); true").ok);
    const auto user = hosted.evaluate(R"([...document.querySelectorAll('#preset-dropdown .preset-group')]
        .filter(group => group.querySelector('.preset-group-heading').textContent === 'User')
        .flatMap(group => [...group.querySelectorAll('.preset-option')].map(option => option.textContent))
        .join('|'))");
    ASSERT_TRUE(user.ok) << user.error;
    EXPECT_EQ(user.value.toString(), cafe + "|" + echo);

    // The user chooses the first from the list.
    ASSERT_TRUE(hosted.evaluate("[...document.querySelectorAll('.preset-option')].find(option => option.textContent === "
                                + cafe.quoted() + ").click(); true").ok);
    EXPECT_TRUE(waitFor("the chosen preset to load", [&] {
        return onMessageThread([&] { return processor.presetManager.getCurrentPresetName(); }) == cafe;
    }));
    EXPECT_EQ(juce::roundToInt(onMessageThread([&] {
        auto& feedback = parameter(processor, "feedback");
        return feedback.convertFrom0to1(feedback.getValue());
    })), 77);
    EXPECT_TRUE(waitFor("the preset bar to name the loaded preset", [&] { return presetName() == cafe; })) << presetName();
    EXPECT_TRUE(waitFor("the feedback readout to show the loaded preset", [&] {
        return pageText(hosted, "document.getElementById('val-feedback').textContent") == "77 %";
    }));
}

// The page's controls and texts as laid out: each box with a key that is the
// same in every language, whether its text is cut, and whether it is a
// control a user aims at.
juce::var readLayout(HostedEditor& hosted)
{
    return hosted.evaluate(R"((() => {
        const controls = '.knob, select:not(#grain-link-menu), button, #preset-name, canvas';
        const texts = '.knob-label, .knob-value, .group-label, .meter-row, .footer-text, .division-readout, #grain-link';
        const shown = element => element.getClientRects().length > 0 && element.closest('[hidden], .hidden') === null;
        const boxes = [...document.querySelectorAll(controls + ', ' + texts)].filter(shown).map((element, index) => {
          const box = element.getBoundingClientRect();
          const style = getComputedStyle(element);
          return { key: index + ' ' + (element.id || element.className),
                   control: element.matches(controls),
                   box: [box.left, box.top, box.right, box.bottom],
                   cut: style.display !== 'inline' && style.overflow !== 'visible' && element.id !== 'preset-name'
                        && element.scrollWidth > element.clientWidth };
        });
        return { width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight, boxes };
    })())").value;
}

// Nested boxes (a readout in its cell) may share room; others may not.
void expectNothingCutOrOverlapping(const juce::var& layout, const juce::String& language)
{
    EXPECT_LE((int) layout["width"], 940) << language;
    EXPECT_LE((int) layout["height"], 693) << language;
    const auto* boxes = layout["boxes"].getArray();
    ASSERT_NE(boxes, nullptr) << language;
    const auto edge = [](const juce::var& box, int side) { return (double) box["box"][side]; };
    for (int i = 0; i < boxes->size(); ++i)
    {
        const auto& a = boxes->getReference(i);
        EXPECT_FALSE((bool) a["cut"]) << language << ": " << a["key"].toString() << " cuts its text";
        EXPECT_LE(edge(a, 2), 940.5) << language << ": " << a["key"].toString();
        EXPECT_LE(edge(a, 3), 693.5) << language << ": " << a["key"].toString();
        for (int j = i + 1; j < boxes->size(); ++j)
        {
            const auto& b = boxes->getReference(j);
            const double width = std::min(edge(a, 2), edge(b, 2)) - std::max(edge(a, 0), edge(b, 0));
            const double height = std::min(edge(a, 3), edge(b, 3)) - std::max(edge(a, 1), edge(b, 1));
            const auto inside = [&](const juce::var& inner, const juce::var& outer) {
                return edge(inner, 0) >= edge(outer, 0) - 0.5 && edge(inner, 1) >= edge(outer, 1) - 0.5
                    && edge(inner, 2) <= edge(outer, 2) + 0.5 && edge(inner, 3) <= edge(outer, 3) + 0.5;
            };
            if (width > 0.5 && height > 0.5 && ! inside(a, b) && ! inside(b, a))
                ADD_FAILURE() << language << ": " << a["key"].toString() << " overlaps " << b["key"].toString();
        }
    }
}

// A user rests a finger on Return over Delete. Once the X server's delay is
// over it repeats the key some 25 times a second, and the web view hands the
// page each repeat as a keydown marked "repeat", on which a button clicks:
// the first repeat confirmed what the press had armed.
TEST(UserJourney, return_held_on_a_user_presets_delete_arms_it_once_and_deletes_nothing)
{
    const Deadline deadline("Return held on Delete", journeyLimit);
    EditorSandbox sandbox;
    HostedEditor hosted;
    auto& presets = hosted.getProcessor().presetManager;
    const juce::String name = "My Pad";
    onMessageThread([&] {
        ASSERT_TRUE(presets.savePreset(name));
        ASSERT_TRUE(presets.loadPreset(name));
    });
    const auto file = presets.getPresetsFolder().getChildFile("User").getChildFile(name + ".json");
    ASSERT_TRUE(file.existsAsFile());

    hosted.open();
    ASSERT_TRUE(waitForValuesShown(hosted, "en"));
    const auto bar = [&] {
        return pageText(hosted, "(() => { const del = document.getElementById('preset-delete');"
                                " return [document.getElementById('preset-name').textContent, del.disabled ? 'disabled' : 'offered',"
                                " del.dataset.armed, del.textContent].join(' | '); })()");
    };
    ASSERT_TRUE(waitFor("Delete to be offered for My Pad", [&] { return bar() == "My Pad | offered | 0 | Delete"; })) << bar();
    ASSERT_TRUE(hosted.evaluate(R"((() => {
        window.__tavrelReturn = { presses: 0, repeats: 0, released: false };
        document.addEventListener('keydown', event => {
          if (event.key === 'Enter') ++window.__tavrelReturn[event.repeat ? 'repeats' : 'presses']; }, { capture: true });
        document.addEventListener('keyup', event => {
          if (event.key === 'Enter') window.__tavrelReturn.released = true; }, { capture: true });
        return true; })())").ok);

    // A click in the page gives its window the keys; the focus then goes to Delete.
    ASSERT_TRUE(clickOn(hosted, ".footer-text"));
    movePointerAway();
    ASSERT_EQ(pageText(hosted, "document.getElementById('preset-delete').focus(); document.activeElement.id"), "preset-delete");
    // Held until the page has heard the X server repeat it: without the
    // repeats this would prove nothing. Let go whatever happens, or the key
    // would stay down for the tests that follow.
    ASSERT_TRUE(setKeyDown("Return", true));
    const auto repeated = waitFor("the page to hear Return repeated five times", [&] {
        return pageText(hosted, "String(window.__tavrelReturn.repeats >= 5)") == "true";
    });
    ASSERT_TRUE(setKeyDown("Return", false));
    ASSERT_TRUE(repeated);
    ASSERT_TRUE(waitFor("the page to hear Return let go", [&] {
        return pageText(hosted, "String(window.__tavrelReturn.released)") == "true";
    }));
    EXPECT_EQ(pageText(hosted, "String(window.__tavrelReturn.presses)"), "1")
        << pageText(hosted, "JSON.stringify(window.__tavrelReturn)");

    // A delete the page asked for would be answered by now: the plug-in answers
    // in order, and a delete waits on one question (whether the preset is a
    // factory one) before it is sent; two calls made now come back after both.
    const auto answered = hosted.evaluateAsync("const juce = await import('./js/juce/index.js');"
                                               " const ask = juce.getNativeFunction('getCurrentPreset');"
                                               " await ask(); await ask();");
    ASSERT_TRUE(answered.ok) << answered.error;
    EXPECT_EQ(bar(), "My Pad | offered | 1 | Confirm?");
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_TRUE(onMessageThread([&] { return presets.getPresetNames().contains(name); }));
}

TEST(UserJourney, the_editor_in_each_language_is_photographed_with_nothing_cut_off_or_overlapping)
{
    const Deadline deadline("the screenshots", journeyLimit);
    EditorSandbox sandbox;
    movePointerAway();
    std::map<juce::String, juce::var> layouts;
    for (const auto& [language, code] : { std::pair { uiLanguageEnglish, "en" }, std::pair { uiLanguageFrench, "fr" },
                                          std::pair { uiLanguageChinese, "zh-Hans" } })
    {
        HostedEditor hosted;
        onMessageThread([&, language = language] { hosted.getProcessor().uiLanguage = language; });
        hosted.open();
        ASSERT_TRUE(waitForValuesShown(hosted, code)) << code;
        // Fonts and the plate in, and two frames drawn with them.
        const auto drawn = hosted.evaluateAsync(R"(
            await document.fonts.ready;
            await document.querySelector('img.botanical-overlay').decode();
            for (let frame = 0; frame < 2; ++frame)
              await new Promise(resolve => requestAnimationFrame(resolve));)");
        ASSERT_TRUE(drawn.ok) << drawn.error;

        const auto layout = readLayout(hosted);
        expectNothingCutOrOverlapping(layout, code);
        layouts[code] = layout;

        const auto screenshot = juce::File(TAVREL_EDITOR_SCREENSHOT).getSiblingFile(juce::String("editor-screenshot-") + code + ".png");
        const auto image = photographDrawnEditor(screenshot);
        ASSERT_TRUE(image.isValid()) << code;
        EXPECT_EQ(image.getWidth(), 940);
        EXPECT_EQ(image.getHeight(), 693);
    }

    // Words change with the language; the controls stay where they are.
    const auto* english = layouts["en"]["boxes"].getArray();
    ASSERT_NE(english, nullptr);
    for (const auto* code : { "fr", "zh-Hans" })
    {
        const auto* other = layouts[code]["boxes"].getArray();
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(other->size(), english->size()) << code;
        for (int i = 0; i < english->size(); ++i)
        {
            const auto& box = english->getReference(i);
            if (! (bool) box["control"])
                continue;
            for (int side = 0; side < 4; ++side)
                EXPECT_NEAR((double) other->getReference(i)["box"][side], (double) box["box"][side], 0.5)
                    << code << ": " << box["key"].toString() << " moved";
        }
    }
}
} // namespace
