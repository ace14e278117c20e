// The 20 native functions as the page calls them: the answer of each with
// good, missing and mistyped arguments, the meters, and the two preset
// dialogs, through a stand-in launcher, through JUCE's own dialog in the
// window, and through the page's JUCE library.
#include "EditorHarness.h"
#include "support/GrainMeterKeys.h"

#include <functional>
#include <memory>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// The files the fixture tests write with this text hold the same body, so when an answer tells two
// of them apart it must go by name or folder, not by contents.
const juce::String presetText = R"({"parameters": {"mix": 0.8, "feedback": 0.9}, "version": "1.22.2", "plugin": "Tavrel"})";

// What one call delivered to its completion: how many times, and the last value.
struct Answer
{
    // Zero means the call is still unanswered, and two or more means it was answered again. The
    // tests check for both, so the completion may not simply overwrite a flag.
    int completions = 0;
    // Stays void until the first completion. A second one replaces it, and then the count is what
    // gives it away.
    juce::var value;

    // One-line JSON, so a whole answer can be compared with a literal. A string keeps its quotes:
    // the answer fr reads "fr" with them, and a double keeps its point, as in 0.0.
    juce::String text() const { return juce::JSON::toString(value, true); }
};

// Calls a native function on the message thread, where the test already is.
// The record goes on counting completions after the call has returned.
std::shared_ptr<Answer> invoke(TavrelEditor& editor, const juce::String& name, const juce::String& argumentsJson)
{
    // The text must be a JSON array, with "[]" for no arguments: getArray() gives null for other
    // kinds of value and is dereferenced below.
    const auto arguments = juce::JSON::parse(argumentsJson);
    // Shared with the completion, which holds its own reference. An answer that comes after this
    // function has returned still has a record to write to.
    auto answer = std::make_shared<Answer>();
    const bool known = editor.callNativeFunction(name, *arguments.getArray(), [answer](juce::var value) {
        ++answer->completions;
        answer->value = std::move(value);
    });
    // A call that was not accepted fails here under its own name, apart from one that was accepted
    // and has not completed yet.
    EXPECT_TRUE(known) << name;
    return answer;
}

// What arrived before the function returned.
Answer callHere(TavrelEditor& editor, const juce::String& name, const juce::String& argumentsJson = "[]")
{
    // Copies the record at once. A completion that arrives later changes the shared record but not
    // this copy, so a count of 1 here means the answer came during the call.
    return *invoke(editor, name, argumentsJson);
}

// The same from the test's own thread.
Answer call(TavrelEditor& editor, const juce::String& name, const juce::String& argumentsJson = "[]")
{
    // The call and the copy are made in one visit to the message thread, so an answer posted to
    // the queue for later does not get into the copy.
    return onMessageThread([&] { return callHere(editor, name, argumentsJson); });
}

// Lists an object's property names in the order they were added. Comparing two StringArrays heeds
// order, so a test using this also fails when keys are merely rearranged. A value that is no
// object gives an empty list.
juce::StringArray keysOf(const juce::var& object)
{
    juce::StringArray keys;
    if (auto* dynamicObject = object.getDynamicObject())
        for (const auto& property : dynamicObject->getProperties())
            keys.add(property.name.toString());
    return keys;
}

// A processor with an editor that is never shown: the native functions need
// no page, only the editor that registers them.
class NativeFunctions : public ::testing::Test
{
protected:
    // The editor is built on a reference to the processor, so the processor comes first. Both are
    // made on the message thread, where the tests also make their calls.
    void SetUp() override
    {
        onMessageThread([this] {
            processor = std::make_unique<TavrelProcessor>();
            editor = std::make_unique<TavrelEditor>(*processor);
        });
    }

    // Takes the two down in the reverse order, since the editor refers to the processor. Resetting
    // an editor that a test has already destroyed does nothing.
    void TearDown() override
    {
        onMessageThread([this] {
            editor.reset();
            processor.reset();
        });
    }

    // Only builds the path. The folder need not exist, and several tests rely on it being absent
    // at first.
    juce::File presetsFolder(const char* name) const
    {
        return processor->presetManager.getPresetsFolder().getChildFile(name);
    }

    // Declared before the processor and the editor so that it is set up before either exists and
    // goes away after both.
    EditorSandbox sandbox;
    std::unique_ptr<TavrelProcessor> processor;
    std::unique_ptr<TavrelEditor> editor;
};

// Runs a script of calls against one editor. Each answer is checked from a copy taken before the
// call's visit to the message thread ends, and each shared record is kept so that a late second
// completion can be caught after the script.
TEST_F(NativeFunctions, each_answers_once_before_it_returns_with_the_value_its_arguments_call_for)
{
    // A small library: one real factory preset, a file in the Factory folder
    // that no factory preset bears, and one user preset.
    presetsFolder("Factory").deleteRecursively();
    // Emptied first, so that the list, category and next/previous answers below involve just the
    // three names written here and the one the script saves.
    presetsFolder("Factory").createDirectory();
    presetsFolder("User").createDirectory();
    // Stray shows that two functions judge differently: isFactoryPreset says true because the file
    // lies in the Factory folder, while getPresetCategories puts it under User because it has no
    // factory category.
    for (const auto* path : { "Factory/Reverse Bloom.json", "Factory/Stray.json", "User/Mine.json" })
        processor->presetManager.getPresetsFolder().getChildFile(path).replaceWithText(presetText);

    // The expected object is put together as text in the order of sliderParameterIds, so the
    // answer has to list the knobs in that order too.
    juce::String defaults = "{";
    for (const auto& id : TavrelEditor::sliderParameterIds)
    {
        // getDefaultValue() is normalised from 0 to 1, and convertFrom0to1 turns it into the
        // parameter's own units. The float is then widened to double, so a default of 0.3f is
        // written as roughly 0.300000012 and not as 0.3.
        auto* parameter = processor->apvts.getParameter(id);
        defaults << (defaults == "{" ? "" : ", ") << id.quoted() << ": "
                 << juce::JSON::toString((double) parameter->convertFrom0to1(parameter->getDefaultValue()));
    }
    defaults << "}";

    juce::Array<juce::var> curvePoints;
    // Widened from float to double point by point, so that the expected text carries the float's
    // exact value.
    for (const float point : processor->getWindowCurve())
        curvePoints.add((double) point);
    const auto curve = juce::JSON::toString(curvePoints, true);

    // These four states are reached in turn. Copying A to B fills B alone and leaves A active. A
    // counts as filled only once it has been left, which is why filledA is still false after the
    // first abCopy and true after the first switch to B.
    const juce::String abEmpty = R"({"active": 0, "filledA": false, "filledB": false})";
    const juce::String abBFilled = R"({"active": 0, "filledA": false, "filledB": true})";
    const juce::String abOnA = R"({"active": 0, "filledA": true, "filledB": true})";
    const juce::String abOnB = R"({"active": 1, "filledA": true, "filledB": true})";
    // The eight factory categories with User last. The same list is expected whatever files exist,
    // and it is spliced into each expected getPresetCategories answer of this test.
    const juce::String order =
        R"(["Swells", "Vocals", "Rhythmic", "Ambient", "Dark", "Glitch & Texture", "Lo-Fi & Drive", "Motion & Width", "User"])";

    // One call and its exact answer. The steps share one processor, so moving or adding one can
    // change the answers after it. selectNextPreset and selectPreviousPreset only name a
    // neighbour: from Mine they give Reverse Bloom and Live_Set one after the other, which could
    // not be if the first had loaded its preset.
    struct Step
    {
        const char* function;
        // The array as the page would send it. For abSelect a fraction is cut towards zero, so 1.9
        // picks slot 1 and -0.5 slot 0. 4294967297 is 2^32 + 1, which would turn into 1 if cut to
        // 32 bits; it is expected to change nothing, like 2, -1 and values of other types.
        const char* arguments;
        // Compared character for character, so spacing, key order and the quotes round a string
        // all count.
        juce::String answer;
    };

    // In order: each answer follows from the steps before it.
    const Step steps[] = {
        { "getParameterDefaults", "[]", defaults },
        { "getParameterDefaults", R"(["mix", 1])", defaults },
        { "getWindowCurve", "[]", curve },
        { "getGrainMeter", "[]",
          R"({"active": 0, "overlap": 0.0, "delayMs": 0.0, "delaySource": "free", "freezeEngaged": false, )"
          R"("grainMs": 0.0, "grainSource": "free", "peakIn": 0.0, "peakOut": 0.0, "grains": [], "grainSeq": 0})" },

        { "getUiLanguage", "[]", R"("en")" },
        { "setUiLanguage", R"(["fr"])", R"("fr")" },
        { "setUiLanguage", "[]", R"("fr")" },
        { "getUiLanguage", R"(["zh-Hans"])", R"("fr")" },
        { "setUiLanguage", R"(["FR"])", R"("en")" },
        { "setUiLanguage", R"(["zh-Hans", "fr"])", R"("zh-Hans")" },
        { "setUiLanguage", R"([""])", R"("en")" },
        { "setUiLanguage", R"(["fr"])", R"("fr")" },
        { "setUiLanguage", "[1]", R"("en")" },
        { "setUiLanguage", R"(["zh-Hans"])", R"("zh-Hans")" },
        { "setUiLanguage", "[null]", R"("en")" },
        { "getUiLanguage", "[]", R"("en")" },

        { "getAbState", "[]", abEmpty },
        { "abSelect", "[]", abEmpty },
        { "abSelect", R"(["1"])", abEmpty },
        { "abSelect", "[true]", abEmpty },
        { "abSelect", "[null]", abEmpty },
        { "abSelect", "[[1]]", abEmpty },
        { "abSelect", R"([{"slot": 1}])", abEmpty },
        { "abSelect", "[4294967297]", abEmpty },
        { "abSelect", "[1e300]", abEmpty },
        { "abSelect", "[2]", abEmpty },
        { "abSelect", "[-1]", abEmpty },
        { "abSelect", "[-0.5]", abEmpty },
        { "abCopy", "[]", abBFilled },
        { "randomise", "[1]", abBFilled },
        { "abSelect", "[1.9]", abOnB },
        { "abSelect", "[1]", abOnB },
        { "abSelect", "[-0.5]", abOnA },
        { "abSelect", "[1, 0]", abOnB },
        { "abCopy", "[]", abOnB },
        { "getAbState", "[]", abOnB },

        { "getPresetList", "[]", R"(["Mine", "Reverse Bloom", "Stray"])" },
        { "getCurrentPreset", "[]", R"("Default")" },
        { "selectNextPreset", "[]", R"("Mine")" },
        { "selectPreviousPreset", "[]", R"("Mine")" },
        { "getPresetCategories", "[]",
          R"({"order": )" + order
              + R"(, "categories": {"Mine": "User", "Reverse Bloom": "Swells", "Stray": "User"}, "listedCurrent": ""})" },
        { "isFactoryPreset", R"(["Reverse Bloom"])", "true" },
        { "isFactoryPreset", R"(["Stray"])", "true" },
        { "isFactoryPreset", R"(["Mine"])", "false" },
        { "isFactoryPreset", "[]", "false" },
        { "isFactoryPreset", "[7]", "false" },
        { "isFactoryPreset", "[null]", "false" },

        { "savePreset", "[]", "false" },
        { "savePreset", "[3]", "false" },
        { "savePreset", "[null]", "false" },
        { "savePreset", R"([""])", "false" },
        { "savePreset", R"(["Reverse Bloom"])", "false" },
        { "savePreset", R"(["Live/Set", 5])", "true" },
        { "getCurrentPreset", "[]", R"("Live_Set")" },
        { "getPresetList", "[]", R"(["Live_Set", "Mine", "Reverse Bloom", "Stray"])" },

        { "loadPreset", "[]", "false" },
        { "loadPreset", R"([""])", "false" },
        { "loadPreset", "[1]", "false" },
        { "loadPreset", "[null]", "false" },
        { "loadPreset", R"(["Nowhere"])", "false" },
        { "loadPreset", R"(["Mine"])", "true" },
        { "getCurrentPreset", "[]", R"("Mine")" },
        { "getPresetCategories", "[]",
          R"({"order": )" + order
              + R"(, "categories": {"Live_Set": "User", "Mine": "User", "Reverse Bloom": "Swells", "Stray": "User"}, )"
              + R"("listedCurrent": "Mine"})" },
        { "selectNextPreset", "[]", R"("Reverse Bloom")" },
        { "selectPreviousPreset", "[]", R"("Live_Set")" },

        { "deletePreset", "[]", "false" },
        { "deletePreset", R"([""])", "false" },
        { "deletePreset", "[true]", "false" },
        { "deletePreset", R"(["Reverse Bloom"])", "false" },
        { "deletePreset", R"(["Live/Set"])", "true" },
        { "deletePreset", R"(["Live_Set"])", "false" },
        { "getPresetList", "[]", R"(["Mine", "Reverse Bloom", "Stray"])" },
    };

    // Holds one record per step, in step order, so that an index into it is also an index into
    // steps.
    std::vector<std::shared_ptr<Answer>> records;
    for (const auto& step : steps)
    {
        // Takes both the copy and the shared record in the same visit: the copy stays as it was
        // when the function returned, the record goes on counting.
        const auto [answer, record] = onMessageThread([&] {
            auto calledRecord = invoke(*editor, step.function, step.arguments);
            return std::make_pair(*calledRecord, calledRecord);
        });
        records.push_back(record);
        // Names the failing step by its call, for example abSelect[1.9].
        const auto context = juce::String(step.function) + step.arguments;
        EXPECT_EQ(answer.completions, 1) << context << ": before it returned";
        EXPECT_EQ(answer.text(), step.answer) << context;
    }

    // Nothing is answered a second time later on.
    letQueuedMessagesRun();
    // Completions write the records on the message thread, so they are read there as well, with no
    // lock needed.
    onMessageThread([&] {
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(records[i]->completions, 1) << steps[i].function << steps[i].arguments;
    });

    // With no preset files at all the categories are still all named.
    processor->presetManager.getPresetsFolder().deleteRecursively();
    // The current preset is remembered apart from the files: Mine is still reported as the listed
    // current one although its file has just been deleted.
    EXPECT_EQ(call(*editor, "getPresetCategories").text(),
              R"({"order": )" + order + R"(, "categories": {}, "listedCurrent": "Mine"})");
    EXPECT_EQ(call(*editor, "getPresetList").text(), "[]");
    // An empty list has no neighbour to offer, so the current name comes back.
    EXPECT_EQ(call(*editor, "selectNextPreset").text(), R"("Mine")");

    // What the answers said is what the processor holds.
    EXPECT_EQ(processor->uiLanguage.load(), uiLanguageEnglish);
    // The last abSelect, [1, 0], left B active, as only the first argument counts, and the abCopy
    // after it does not switch slots.
    EXPECT_EQ(processor->currentAbSlot, 1);
}

// Compares the key list as a whole, so a knob that is missing, extra or out of order fails, not
// just one with a wrong default.
TEST_F(NativeFunctions, parameter_defaults_are_plain_floats_of_the_22_knobs_only)
{
    const auto answer = call(*editor, "getParameterDefaults");
    EXPECT_EQ(keysOf(answer.value), TavrelEditor::sliderParameterIds);
    // A default a float cannot hold arrives as the float, not as the decimal.
    EXPECT_EQ((double) answer.value["driftRate"], (double) 0.3f);
    // The parameter stores its default normalised, so it is converted to the knob's own units
    // before the comparison.
    EXPECT_EQ((double) answer.value["mix"],
              (double) processor->apvts.getParameter("mix")->convertFrom0to1(
                  processor->apvts.getParameter("mix")->getDefaultValue()));
}

// Runs the blocks and both meter calls in one visit to the message thread. No audio thread is
// involved, so nothing can refill the peaks between the two answers.
TEST_F(NativeFunctions, the_meter_reports_processed_audio_and_hands_each_peak_to_one_answer)
{
    // 100 blocks of 512 samples are 51200 samples, a little over a second at 48 kHz, by the end of
    // which grains are expected to be sounding.
    constexpr int blocks = 100;
    constexpr int blockSize = 512;

    const auto [first, second] = onMessageThread([&] {
        processor->setPlayConfigDetails(2, 2, 48000.0, blockSize);
        processor->prepareToPlay(48000.0, blockSize);
        // The wave's phase comes from the sample's position in the whole run, so its half cycles
        // of 50 samples (480 Hz at 48 kHz) carry on across block borders.
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; block < blocks; ++block)
        {
            // A square wave of amplitude 0.5: every input sample peaks at 0.5.
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(channel, i, ((block * blockSize + i) / 50) % 2 == 0 ? 0.5f : -0.5f);
            // The output is written over the input in the same buffer, which is why the wave is
            // written afresh for every block.
            processor->processBlock(buffer, midi);
        }
        // Back to back, with no block between them.
        auto firstAnswer = callHere(*editor, "getGrainMeter");
        auto secondAnswer = callHere(*editor, "getGrainMeter");
        return std::make_pair(firstAnswer, secondAnswer);
    });

    EXPECT_EQ(first.completions, 1);
    EXPECT_EQ(keysOf(first.value), grainMeterKeys());
    // 0.5 has an exact binary form, so float and double agree and the comparison can be exact.
    EXPECT_EQ((double) first.value["peakIn"], 0.5);
    EXPECT_GT((double) first.value["peakOut"], 0.0);
    // The number goes up by two for each block, so 100 blocks give 200.
    EXPECT_EQ((int) first.value["grainSeq"], 2 * blocks) << "every block publishes one snapshot";
    EXPECT_GT((int) first.value["active"], 0);
    // Without this check an empty list would let the loop below pass without looking at a single
    // grain.
    EXPECT_GT(first.value["grains"].size(), 0);
    for (const auto& grain : *first.value["grains"].getArray())
        EXPECT_EQ(grain.size(), 7);

    // Reading the peaks resets them, and no block has run since the first answer, so the second
    // finds zero.
    EXPECT_EQ((double) second.value["peakIn"], 0.0);
    EXPECT_EQ((double) second.value["peakOut"], 0.0);
    // Unlike the peaks, the snapshot is not used up by reading. Without a new block the same
    // number and the same grains are reported again.
    EXPECT_EQ(second.value["grainSeq"], first.value["grainSeq"]);
    EXPECT_EQ(juce::JSON::toString(second.value["grains"]), juce::JSON::toString(first.value["grains"]));
}

// Peaks and grain snapshot travel separately. With the snapshot marked as being written, the
// answer must still arrive, carry the peaks and reset them, and the grain fields must return once
// the mark is gone.
TEST_F(NativeFunctions, a_snapshot_that_cannot_be_read_leaves_out_the_grains_but_still_takes_the_peaks)
{
    const auto [stuck, again, recovered] = onMessageThread([&] {
        processor->setPlayConfigDetails(2, 2, 48000.0, 256);
        processor->prepareToPlay(48000.0, 256);
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        // A new AudioBuffer's samples are undefined, so it is cleared before the one sample that
        // matters is set.
        buffer.clear();
        // One negative sample in the left channel only. The expected peak of 0.75 shows that the
        // meter takes absolute values and does not need both channels to sound.
        buffer.setSample(0, 10, -0.75f);
        processor->processBlock(buffer, midi);

        // Holds the snapshot in its half-written state without a second thread, so the unreadable
        // case comes up on every run.
        processor->setGrainMeterWriteInProgressForTesting(true);
        auto stuckAnswer = callHere(*editor, "getGrainMeter");
        auto againAnswer = callHere(*editor, "getGrainMeter");
        // Lifted before the last call, so the third answer can read the snapshot that the block
        // above published.
        processor->setGrainMeterWriteInProgressForTesting(false);
        auto recoveredAnswer = callHere(*editor, "getGrainMeter");
        return std::make_tuple(stuckAnswer, againAnswer, recoveredAnswer);
    });

    EXPECT_EQ(stuck.completions, 1);
    // The argument false asks for the key list expected when the snapshot could not be read.
    EXPECT_EQ(keysOf(stuck.value), grainMeterKeys(false));
    EXPECT_EQ((double) stuck.value["peakIn"], 0.75);
    EXPECT_EQ((double) again.value["peakIn"], 0.0) << "the stuck answer took the peak";
    EXPECT_TRUE(recovered.value.hasProperty("grains"));
    EXPECT_TRUE(recovered.value.hasProperty("grainSeq"));
}

// Stands in for the file dialog: remembers each launch and lets the test
// choose the file.
struct LaunchedDialog
{
    juce::String title;
    // A combination of juce::FileBrowserComponent flags: save or open, what can be picked, and
    // whether the dialog itself warns about overwriting.
    int flags = 0;
    juce::File folder;
    std::function<void(const juce::File&)> close;
    bool folderExisted = false; // when the dialog was launched
};

// Calls a dialog function and keeps its completion's record alive for the
// answer that comes later.
std::shared_ptr<Answer> callDialog(TavrelEditor& editor, const juce::String& name)
{
    // Returns the shared record and not a copy, because a dialog's answer comes only when the test
    // closes it. Use seen() to look at the record at a given moment.
    return onMessageThread([&] {
        auto answer = std::make_shared<Answer>();
        editor.callNativeFunction(name, {}, [answer](juce::var value) {
            ++answer->completions;
            answer->value = std::move(value);
        });
        return answer;
    });
}

// Copies on the message thread, where completions write, so that count and value belong to the
// same moment.
Answer seen(const std::shared_ptr<Answer>& answer)
{
    return onMessageThread([&] { return *answer; });
}

// Puts a launcher in place of the file dialog that shows nothing and just stores each launch. A
// test opens a dialog with callDialog, closes it with choose and reads the outcome with seen.
class PresetDialogFlow : public NativeFunctions
{
protected:
    void SetUp() override
    {
        // Must come first: it creates the editor on which the launcher is set. The launcher
        // belongs to that editor, so a test that makes a new editor and opens dialogs has to set
        // it again.
        NativeFunctions::SetUp();
        onMessageThread([this] {
            editor->setFileDialogLauncherForTesting(
                [this](const juce::String& title, int flags, const juce::File& folder,
                       std::function<void(const juce::File&)> whenClosed) {
                    // The folder is checked at launch, since a later check could find a folder
                    // made in the meantime.
                    launched.push_back({ title, flags, folder, std::move(whenClosed), folder.isDirectory() });
                });
        });
    }

    // Launches are numbered from 0 in the order they were made; refused calls are not among them.
    // The callback stays in the list, so it can still be called after the editor is gone, as some
    // tests do on purpose.
    void choose(size_t launch, const juce::File& file)
    {
        onMessageThread([&] { launched[launch].close(file); });
    }

    // Stands in for the question before replacing a file the dialog did not
    // ask about: remembers each and lets the test answer it.
    void recordQuestions()
    {
        onMessageThread([this] {
            editor->setReplaceQuestionForTesting(
                [this](const juce::File& existing, std::function<void(bool)> answered) {
                    // Nothing goes on until the test calls the stored function: true replaces the
                    // file, false declines.
                    questions.push_back({ existing, std::move(answered) });
                });
        });
    }

    // Questions are numbered from 0, separately from launches, since not every save raises one.
    void answer(size_t question, bool replace)
    {
        onMessageThread([&] { questions[question].second(replace); });
    }

    // Entries are added and never removed, so an index stays valid throughout a test. TearDown
    // destroys the editor before these members go, so the launcher's captured this outlives its
    // use.
    std::vector<LaunchedDialog> launched;
    std::vector<std::pair<juce::File, std::function<void(bool)>>> questions;
};

// Takes one editor through save, refusal, cancel, load and save again, to show that closing a
// dialog frees the way for the next.
TEST_F(PresetDialogFlow, one_dialog_at_a_time_each_answered_once_when_it_closes)
{
    using Browser = juce::FileBrowserComponent;
    // The same answer serves for a refused call and for a cancelled dialog.
    const juce::String refused = R"({"success": false, "name": "", "listed": false})";
    const auto elsewhere = sandbox.homeFolder().getChildFile("Warm Room.json");
    elsewhere.replaceWithText(presetText);

    const auto save = callDialog(*editor, "savePresetWithDialog");
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].title, "Save Preset");
    EXPECT_EQ(launched[0].flags, Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting);
    EXPECT_EQ(launched[0].folder, presetsFolder("User"));
    EXPECT_EQ(seen(save).completions, 0) << "answered before the dialog closed";

    // While it is open, either dialog is refused at once.
    for (const auto* name : { "loadPresetFromFile", "savePresetWithDialog" })
    {
        const auto second = seen(callDialog(*editor, name));
        EXPECT_EQ(second.completions, 1) << name;
        EXPECT_EQ(second.text(), refused) << name;
    }
    // The refused calls launched nothing, so the save dialog is still the only entry.
    EXPECT_EQ(launched.size(), 1u);

    // An empty File stands for the Cancel button.
    choose(0, {});
    EXPECT_EQ(seen(save).completions, 1);
    EXPECT_EQ(seen(save).text(), refused) << "cancelled";

    const auto load = callDialog(*editor, "loadPresetFromFile");
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[1].title, "Load Preset");
    EXPECT_EQ(launched[1].flags, Browser::openMode | Browser::canSelectFiles);
    EXPECT_EQ(launched[1].folder, presetsFolder("User"));
    choose(1, elsewhere);
    EXPECT_EQ(seen(load).completions, 1);
    // The file was loaded from outside the presets folder: it becomes the current preset, but it
    // is not a listed one.
    EXPECT_EQ(seen(load).text(), R"({"success": true, "name": "Warm Room", "listed": false})");
    EXPECT_EQ(call(*editor, "getCurrentPreset").text(), R"("Warm Room")");

    const auto saveAgain = callDialog(*editor, "savePresetWithDialog");
    ASSERT_EQ(launched.size(), 3u);
    // The chosen path lies one folder below User and has a colon in its name. The preset is saved
    // flat in the User folder, and the colon becomes an underscore, so that the list can show it.
    choose(2, presetsFolder("User").getChildFile("Live").getChildFile("Set:One.json"));
    EXPECT_EQ(seen(saveAgain).completions, 1);
    EXPECT_EQ(seen(saveAgain).text(), R"({"success": true, "name": "Set_One", "listed": true})");
    EXPECT_TRUE(presetsFolder("User").getChildFile("Set_One.json").existsAsFile());
    // indexOf gives -1 for a name that is not in the list.
    EXPECT_GE(call(*editor, "getPresetList").value.indexOf("Set_One"), 0);
}

// The processor, not the page, knows whether the current preset is the
// listed user preset's own file: through the dialogs, A/B recall and a new
// editor, the page asks "getPresetCategories" for the name it may delete.
TEST_F(PresetDialogFlow, the_listed_presets_own_file_is_told_from_a_file_of_its_name_elsewhere)
{
    const auto own = presetsFolder("User").getChildFile("Warm Room.json");
    const auto elsewhere = sandbox.homeFolder().getChildFile("Elsewhere").getChildFile("Warm Room.json");
    // Same name and same contents in both places, so only the path can tell them apart.
    for (const auto& file : { own, elsewhere })
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText(presetText);
    }

    // Opens a dialog, closes it with the file and returns the answer. It hides the fixture's
    // function of the same name, hence this-> for the inner call; the newest launch is the last
    // entry.
    const auto choose = [this](const char* dialog, const juce::File& file) {
        const auto answer = callDialog(*editor, dialog);
        this->choose(launched.size() - 1, file);
        return seen(answer).text();
    };
    const auto listedCurrent = [this] { return call(*editor, "getPresetCategories").value["listedCurrent"].toString(); };

    struct Step
    {
        const char* description;
        std::function<void()> action;
        // The name the page may delete, or empty when the current preset did not come from the
        // listed file.
        juce::String listedCurrent;
    };

    // The order matters. A holds the file from elsewhere, B starts as a copy of it and then loads
    // the listed one, so going back and forth shows that each slot remembers where its preset came
    // from. The later steps change A only.
    const Step steps[] = {
        { "a file of its name loaded from elsewhere",
          [&] {
              EXPECT_EQ(choose("loadPresetFromFile", elsewhere), R"({"success": true, "name": "Warm Room", "listed": false})");
          },
          "" },
        { "B, a copy of it", [&] { call(*editor, "abSelect", "[1]"); }, "" },
        { "the listed one loaded by name on B", [&] { call(*editor, "loadPreset", R"(["Warm Room"])"); }, "Warm Room" },
        { "A recalled", [&] { call(*editor, "abSelect", "[0]"); }, "" },
        { "B recalled", [&] { call(*editor, "abSelect", "[1]"); }, "Warm Room" },
        { "A recalled again", [&] { call(*editor, "abSelect", "[0]"); }, "" },
        { "saved over the listed one's own file",
          [&] { EXPECT_EQ(choose("savePresetWithDialog", own), R"({"success": true, "name": "Warm Room", "listed": true})"); },
          "Warm Room" },
        { "exported under its name elsewhere",
          [&] {
              EXPECT_EQ(choose("savePresetWithDialog", elsewhere), R"({"success": true, "name": "Warm Room", "listed": false})");
          },
          "" },
        { "the listed one's own file loaded through the dialog",
          [&] { EXPECT_EQ(choose("loadPresetFromFile", own), R"({"success": true, "name": "Warm Room", "listed": true})"); },
          "Warm Room" },
        { "a new editor",
          [&] {
              // The old editor is destroyed before the new one is made. The answer must survive
              // this, so it cannot be kept in the editor.
              onMessageThread([this] {
                  editor.reset();
                  editor = std::make_unique<TavrelEditor>(*processor);
              });
          },
          "Warm Room" },
    };

    for (const auto& step : steps)
    {
        // The action runs first, and the question is then asked afresh, as the page would.
        step.action();
        EXPECT_EQ(listedCurrent(), step.listedCurrent) << step.description;
    }
}

TEST_F(PresetDialogFlow, on_a_fresh_home_each_dialog_opens_in_the_user_folder_and_a_first_save_is_listed)
{
    // If the folder were already there, the checks below would not show that opening a dialog
    // creates it.
    ASSERT_FALSE(presetsFolder("User").exists()) << "a fresh home has no user folder";

    for (const auto* name : { "loadPresetFromFile", "savePresetWithDialog" })
    {
        // Removed again in each round, so that the second dialog cannot benefit from the folder
        // the first one made.
        presetsFolder("User").deleteRecursively();
        const auto answer = callDialog(*editor, name);
        // Guards the calls to back() below, which need at least one launch.
        ASSERT_FALSE(launched.empty()) << name;
        EXPECT_EQ(launched.back().folder, presetsFolder("User")) << name;
        EXPECT_TRUE(launched.back().folderExisted) << name << ": a dialog opened elsewhere would export the save";
        // Cancelled so that the next dialog is not refused as a second one.
        choose(launched.size() - 1, {});
    }

    const auto save = callDialog(*editor, "savePresetWithDialog");
    // Uses the folder the dialog was actually given, so the save is listed only if that was the
    // User folder.
    choose(launched.size() - 1, launched.back().folder.getChildFile("First Light.json"));
    EXPECT_EQ(seen(save).text(), R"({"success": true, "name": "First Light", "listed": true})");
    EXPECT_TRUE(presetsFolder("User").getChildFile("First Light.json").existsAsFile());
    EXPECT_GE(call(*editor, "getPresetList").value.indexOf("First Light"), 0);
}

// Linux file choosers add no extension: a typed name is the file's whole
// name. Only ".json" is taken off it, and an existing preset's name typed
// without it gets the question the dialog asks about a file picked in it.
TEST_F(PresetDialogFlow, a_typed_name_keeps_its_dots_and_an_existing_presets_name_is_replaced_once_the_user_agrees)
{
    recordQuestions();
    const auto myPad = presetsFolder("User").getChildFile("My Pad.json");
    // create() also makes missing parent folders, so the User folder need not exist yet.
    myPad.create();
    // This text is no preset, so a write to the file is easy to notice.
    myPad.replaceWithText("untouched");

    const auto dotted = callDialog(*editor, "savePresetWithDialog");
    // The part after the last dot, "2", must not be treated as an extension: the file becomes "Pad
    // v1.2.json" and the preset "Pad v1.2".
    choose(0, presetsFolder("User").getChildFile("Pad v1.2"));
    EXPECT_EQ(seen(dotted).text(), R"({"success": true, "name": "Pad v1.2", "listed": true})");
    EXPECT_TRUE(presetsFolder("User").getChildFile("Pad v1.2.json").existsAsFile());
    EXPECT_GE(call(*editor, "getPresetList").value.indexOf("Pad v1.2"), 0);
    EXPECT_TRUE(questions.empty());

    // Asked, and declined: a cancel, nothing written.
    const auto declined = callDialog(*editor, "savePresetWithDialog");
    // Typed without the extension, the name leads to "My Pad.json", which exists, so the editor
    // has to ask.
    choose(1, presetsFolder("User").getChildFile("My Pad"));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].first, myPad);
    EXPECT_EQ(seen(declined).completions, 0) << "answered before the question";
    // The save is not finished while its question is open, so other dialogs are still refused,
    // just as when the file dialog itself is open.
    EXPECT_EQ(seen(callDialog(*editor, "loadPresetFromFile")).text(), R"({"success": false, "name": "", "listed": false})")
        << "a second dialog while the question is open";
    answer(0, false);
    EXPECT_EQ(seen(declined).completions, 1);
    EXPECT_EQ(seen(declined).text(), R"({"success": false, "name": "", "listed": false})");
    EXPECT_EQ(myPad.loadFileAsString(), "untouched");

    // Asked, and agreed: saved over it.
    const auto agreed = callDialog(*editor, "savePresetWithDialog");
    // The three launches are the dotted save, the declined one and this one. The refused load in
    // between added none.
    ASSERT_EQ(launched.size(), 3u) << "the declined question closed the dialog";
    choose(2, presetsFolder("User").getChildFile("My Pad"));
    ASSERT_EQ(questions.size(), 2u);
    answer(1, true);
    EXPECT_EQ(seen(agreed).text(), R"({"success": true, "name": "My Pad", "listed": true})");
    // A saved preset is JSON that names the plug-in. The earlier text has no such property and
    // would give an empty string.
    EXPECT_EQ(juce::JSON::parse(myPad.loadFileAsString())["plugin"].toString(), "Tavrel");
    EXPECT_EQ(call(*editor, "getCurrentPreset").text(), R"("My Pad")");

    // A question still open when the editor closes is never answered.
    myPad.replaceWithText("untouched");
    const auto orphan = callDialog(*editor, "savePresetWithDialog");
    choose(3, presetsFolder("User").getChildFile("My Pad"));
    ASSERT_EQ(questions.size(), 3u);
    // Destroys the editor between the question and its reply. The test still holds the reply
    // function, and calling it next must neither write the file nor complete the call.
    onMessageThread([this] { editor.reset(); });
    answer(2, true);
    EXPECT_EQ(seen(orphan).completions, 0);
    EXPECT_EQ(myPad.loadFileAsString(), "untouched");
}

TEST_F(PresetDialogFlow, a_dialog_left_open_when_the_editor_closes_is_never_answered)
{
    const auto save = callDialog(*editor, "savePresetWithDialog");
    ASSERT_EQ(launched.size(), 1u);

    // The launch record outlives the editor, so the dialog can be closed after it, as a desktop
    // dialog might be.
    onMessageThread([this] { editor.reset(); });
    choose(0, presetsFolder("User").getChildFile("Orphan.json"));

    EXPECT_EQ(seen(save).completions, 0);
    EXPECT_FALSE(presetsFolder("User").getChildFile("Orphan.json").exists());
    // The unanswered save must not have changed the current preset either.
    EXPECT_EQ(processor->presetManager.getCurrentPresetName(), "Default");

    // The next editor of the same processor opens its dialog.
    onMessageThread([this] {
        editor = std::make_unique<TavrelEditor>(*processor);
        // The fixture's launcher went with the first editor, so the new one needs its own.
        editor->setFileDialogLauncherForTesting([this](const juce::String& title, int flags, const juce::File& folder,
                                                       std::function<void(const juce::File&)> whenClosed) {
            launched.push_back({ title, flags, folder, std::move(whenClosed) });
        });
    });
    const auto fresh = callDialog(*editor, "savePresetWithDialog");
    // The first dialog was never answered, yet a new one opens: an open dialog blocks only its own
    // editor.
    EXPECT_EQ(launched.size(), 2u);
    EXPECT_EQ(seen(fresh).completions, 0);
}

// JUCE's own file dialog, which it shows when the desktop offers none.
juce::FileChooserDialogBox* findDialog()
{
    // Looks through the top-level windows and takes only one that is showing, or returns null.
    // Call it on the message thread and use the pointer within the same visit, since the dialog
    // may be gone by the next.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(i)))
            if (dialog->isShowing())
                return dialog;
    return nullptr;
}

// Searches depth first and returns the first component that has the wanted type and passes the
// test, or null. With no test given, the type alone decides.
template <typename ComponentType>
ComponentType* findChild(juce::Component& parent, std::function<bool(ComponentType&)> matches = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<ComponentType*>(child); found != nullptr && (! matches || matches(*found)))
            return found;
        // The test is handed down too, so a component of the right type that fails it does not end
        // the search.
        if (auto* deeper = findChild<ComponentType>(*child, matches))
            return deeper;
    }
    return nullptr;
}

// Matches the whole caption exactly. Gives null when there is no such button.
juce::Button* buttonLabelled(juce::Component& parent, const juce::String& text)
{
    return findChild<juce::Button>(parent, [&](juce::Button& button) { return button.getButtonText() == text; });
}

TEST_F(NativeFunctions, the_real_save_dialog_asks_before_overwriting_and_answers_when_dismissed)
{
    const auto taken = presetsFolder("User").getChildFile("Taken.json");
    taken.create();
    taken.replaceWithText("untouched");

    const auto save = callDialog(*editor, "savePresetWithDialog");
    ASSERT_TRUE(waitFor("the save dialog", [] { return onMessageThread([] { return findDialog() != nullptr; }); }));

    // Picking an existing file and pressing Save brings up the question first.
    const auto [title, root] = onMessageThread([] {
        auto* dialog = findDialog();
        auto* browser = findChild<juce::FileBrowserComponent>(*dialog);
        browser->setFileName("Taken.json");
        // triggerClick only posts the click, so the dialog is still unchanged when its name and
        // root folder are read below.
        buttonLabelled(*dialog, "Save")->triggerClick();
        return std::make_pair(dialog->getName(), browser->getRoot());
    });
    EXPECT_EQ(title, "Save Preset");
    EXPECT_EQ(root, presetsFolder("User"));

    juce::String question;
    ASSERT_TRUE(waitFor("the question before overwriting", [&] {
        return onMessageThread([&] {
            // Index 0 is the frontmost modal component. While that is still the file dialog, the
            // cast gives null and the polling goes on.
            auto* alert = dynamic_cast<juce::AlertWindow*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
            if (alert == nullptr)
                return false;
            // The title is noted before Cancel is pressed, because the window goes away
            // afterwards.
            question = alert->getName();
            buttonLabelled(*alert, "Cancel")->triggerClick();
            return true;
        });
    })) << "saved over an existing file without asking";
    EXPECT_EQ(question, "File already exists");

    // The question gone, the dialog stays open and unanswered.
    ASSERT_TRUE(waitFor("the question to close", [] {
        return onMessageThread([] {
            auto& modal = *juce::ModalComponentManager::getInstance();
            // Every modal component is checked, since an alert may lie behind another one while it
            // closes.
            for (int i = 0; i < modal.getNumModalComponents(); ++i)
                if (dynamic_cast<juce::AlertWindow*>(modal.getModalComponent(i)) != nullptr)
                    return false;
            return true;
        });
    }));
    // Gives an answer wrongly sent along with the question's Cancel time to arrive before the
    // count is checked.
    letQueuedMessagesRun();
    EXPECT_NE(onMessageThread([] { return findDialog(); }), nullptr);
    EXPECT_EQ(seen(save).completions, 0);
    EXPECT_EQ(taken.loadFileAsString(), "untouched");

    // Dismissing the dialog answers the call once.
    ASSERT_TRUE(onMessageThread([] {
        auto* dialog = findDialog();
        // triggerClick returns nothing, so the comma expression supplies the true for the
        // assertion. The null check keeps a vanished dialog from being dereferenced.
        return dialog != nullptr && (buttonLabelled(*dialog, "Cancel")->triggerClick(), true);
    }));
    ASSERT_TRUE(waitFor("the dismissed dialog's answer", [&] { return seen(save).completions > 0; }));
    EXPECT_EQ(seen(save).text(), R"({"success": false, "name": "", "listed": false})");
    EXPECT_EQ(onMessageThread([] { return findDialog(); }), nullptr);

    // The preset's name typed without ".json": the dialog sees no such file,
    // the editor asks, and Overwrite saves over the preset.
    const auto typed = callDialog(*editor, "savePresetWithDialog");
    ASSERT_TRUE(waitFor("the second save dialog", [] { return onMessageThread([] { return findDialog() != nullptr; }); }));
    onMessageThread([] {
        auto* dialog = findDialog();
        findChild<juce::FileBrowserComponent>(*dialog)->setFileName("Taken");
        buttonLabelled(*dialog, "Save")->triggerClick();
    });
    juce::String asked;
    ASSERT_TRUE(waitFor("the editor's question before replacing the typed preset", [&] {
        return onMessageThread([&] {
            auto* alert = dynamic_cast<juce::AlertWindow*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
            // An alert shown while the file dialog is still up would be the dialog's own question,
            // so it is passed over until the dialog has gone.
            if (alert == nullptr || findDialog() != nullptr)
                return false;
            // The file dialog has closed: the question is the editor's.
            asked = alert->getName();
            buttonLabelled(*alert, "Overwrite")->triggerClick();
            return true;
        });
    }));
    EXPECT_EQ(asked, "File already exists");
    ASSERT_TRUE(waitFor("the typed save's answer", [&] { return seen(typed).completions > 0; }));
    EXPECT_EQ(seen(typed).text(), R"({"success": true, "name": "Taken", "listed": true})");
    EXPECT_EQ(juce::JSON::parse(taken.loadFileAsString())["plugin"].toString(), "Tavrel");

    // Closing the editor while the next dialog is open closes the dialog, unanswered.
    const auto load = callDialog(*editor, "loadPresetFromFile");
    ASSERT_TRUE(waitFor("the load dialog", [] { return onMessageThread([] { return findDialog() != nullptr; }); }));
    // The dialog is still open here. It has to close with the editor, and its call must stay
    // unanswered.
    onMessageThread([this] { editor.reset(); });
    EXPECT_TRUE(waitFor("the dialog to close with the editor", [] { return onMessageThread([] { return findDialog() == nullptr; }); }));
    letQueuedMessagesRun();
    EXPECT_EQ(seen(load).completions, 0);
    // The first save was answered long ago, and nothing since may have completed it again.
    EXPECT_EQ(seen(save).completions, 1);
}

// Makes the calls from JavaScript in a loaded page, so arguments and answers cross the web view
// both ways, which the fixture tests above leave out.
TEST(NativeFunctionsInThePage, the_pages_juce_library_gets_the_answers)
{
    EditorSandbox sandbox;
    HostedEditor hosted;
    hosted.open();
    ASSERT_TRUE(hosted.waitForPage());

    // Each call is awaited before the next, so they run in the order written.
    const auto answers = hosted.evaluateAsync(R"(
        const juce = await import('./js/juce/index.js');
        const call = (name, ...args) => juce.getNativeFunction(name)(...args);
        return {
          defaults: await call('getParameterDefaults'),
          curve: await call('getWindowCurve'),
          meter: await call('getGrainMeter'),
          language: await call('setUiLanguage', 'fr'),
          ab: await call('abSelect', 1.9),
          current: await call('getCurrentPreset'),
          factory: await call('isFactoryPreset', 'Reverse Bloom'),
          nameless: await call('savePreset'),
          categories: await call('getPresetCategories'),
        };)");
    ASSERT_TRUE(answers.ok) << answers.error;
    const auto& value = answers.value;
    auto& processor = hosted.getProcessor();

    EXPECT_EQ(keysOf(value["defaults"]), TavrelEditor::sliderParameterIds);
    for (const auto& id : TavrelEditor::sliderParameterIds)
    {
        auto* parameter = processor.apvts.getParameter(id);
        // The defaults have been through JavaScript numbers, so they are compared with a tiny
        // tolerance here and not as exact text.
        EXPECT_NEAR((double) value["defaults"][juce::Identifier(id)],
                    (double) parameter->convertFrom0to1(parameter->getDefaultValue()), 1.0e-9)
            << id;
    }

    const auto curve = onMessageThread([&] { return processor.getWindowCurve(); });
    // The size is asserted first because the loop reads 128 points from both curves.
    ASSERT_EQ(value["curve"].size(), 128);
    for (int i = 0; i < 128; ++i)
        EXPECT_NEAR((double) value["curve"][i], (double) curve[(size_t) i], 1.0e-12) << "point " << i;

    EXPECT_EQ(keysOf(value["meter"]), grainMeterKeys());
    EXPECT_EQ(value["language"].toString(), "fr");
    EXPECT_EQ(processor.uiLanguage.load(), uiLanguageFrench);
    // 1.9 is cut to 1, so B is selected. Leaving A stores it, and B, empty until now, starts as a
    // copy of it, so both are filled.
    EXPECT_EQ(juce::JSON::toString(value["ab"], true), R"({"active": 1, "filledA": true, "filledB": true})");
    EXPECT_EQ(value["current"].toString(), "Default");
    // The type is checked as well, because a number or a string would also convert to bool.
    EXPECT_TRUE(value["factory"].isBool() && (bool) value["factory"]);
    EXPECT_TRUE(value["nameless"].isBool() && ! (bool) value["nameless"]);

    EXPECT_EQ(juce::JSON::toString(value["categories"]["order"], true),
              R"(["Swells", "Vocals", "Rhythmic", "Ambient", "Dark", "Glitch & Texture", "Lo-Fi & Drive", )"
              R"("Motion & Width", "User"])");
    // The inner object maps each preset to its category and bears the same name as the answer that
    // contains it.
    const auto categories = value["categories"]["categories"];
    // Counts every listed preset, so it has to be changed whenever the installed library gains or
    // loses one.
    EXPECT_EQ(keysOf(categories).size(), 56) << "the installed factory library";
    EXPECT_EQ(categories["Reverse Bloom"].toString(), "Swells");
    EXPECT_EQ(categories["Drift Chamber"].toString(), "Motion & Width");
}
} // namespace
