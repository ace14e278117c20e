// The state chunk the host keeps in its project: what a save writes and what
// a restore does with good, old, odd and hostile chunks.
#include "PluginProcessor.h"
#include "support/PresetTestHelpers.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace PresetTestHelpers;

namespace
{
// Calls getStateInformation and setStateInformation as a host would, then checks the chunk's
// bytes, its XML and what the processor holds afterwards. Well-formed variants are made by saving,
// editing the XML and packing it again with chunkOf; damaged ones are built from raw bytes with
// rawChunk or by mutating a valid save. Before a restore, the table-driven tests give the
// processor marker values such as the preset name "Before", so that a restored value, a default
// and an untouched one can be told apart. The last tests feed in random data and save while
// another thread changes the state.
juce::MemoryBlock save(TavrelProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation(chunk);
    return chunk;
}

// Null when the header or the text cannot be read as XML, so a caller handling doubtful data has
// to check before using it.
std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& chunk)
{
    return juce::AudioProcessor::getXmlFromBinary(chunk.getData(), (int) chunk.getSize());
}

// Writes a fresh header for the edited XML, so the length field always matches the text and a test
// exercises the edit alone.
juce::MemoryBlock chunkOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary(xml, chunk);
    return chunk;
}

// Magic, a length field of our choosing, then the bytes as given.
juce::MemoryBlock rawChunk(juce::uint32 magic, juce::int32 length, const juce::String& text, bool zero = true)
{
    // writeInt is little-endian, like the header: 0x21324356 is stored as 56 43 32 21, the "VC2!"
    // that a real save starts with.
    juce::MemoryOutputStream out;
    out.writeInt((int) magic);
    out.writeInt(length);
    out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (zero)
        out.writeByte(0);
    return out.getMemoryBlock();
}

void restore(TavrelProcessor& processor, const juce::MemoryBlock& chunk)
{
    processor.setStateInformation(chunk.getData(), (int) chunk.getSize());
}

// Goes by the id attribute alone and returns the first match, or null. The element still belongs
// to root, so the pointer dies with it or when the child is removed.
juce::XmlElement* paramOf(juce::XmlElement& root, const juce::String& id)
{
    for (auto* child : root.getChildIterator())
        if (child->getStringAttribute("id") == id)
            return child;
    return nullptr;
}

// Reads the value in the parameter's own units, not 0 to 1: mix set to a normalised 0.1 reads 10
// here.
float plain(TavrelProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue(id)->load();
}

// ASSERT leaves only this helper, after the first bad parameter; the calling test goes on. The
// context string is what ties a failure to its case or iteration.
void expectEveryParameterFiniteAndInRange(TavrelProcessor& processor, const juce::String& context)
{
    for (auto* p : processor.getParameters())
    {
        // Relies on every parameter of the processor being a RangedAudioParameter; another kind
        // would make this cast null.
        auto& ranged = *dynamic_cast<juce::RangedAudioParameter*>(p);
        const auto value = processor.apvts.getRawParameterValue(ranged.getParameterID())->load();
        const auto& range = ranged.getNormalisableRange();
        ASSERT_TRUE(std::isfinite(value) && value >= range.start && value <= range.end)
            << context << ": " << ranged.getParameterID() << " = " << value;
    }
}

// Members are built in the order declared and destroyed in reverse, so home is in place before the
// processor's constructor runs and until after its destructor. Swapping them would break that.
class HostState : public ::testing::Test
{
protected:
    TemporaryHome home;
    TavrelProcessor processor;
};

TEST_F(HostState, a_fresh_instance_saves_its_defaults_the_language_and_the_preset_name)
{
    const auto chunk = save(processor);
    const auto* bytes = static_cast<const char*>(chunk.getData());

    // Nine bytes are the frame alone: four of magic, four of length and the closing zero. Asserted
    // first because the reads below index into the chunk.
    ASSERT_GT(chunk.getSize(), 9u);
    EXPECT_EQ(juce::String(bytes, 4), "VC2!");
    // The length field counts only the text, so a chunk of 1009 bytes must say 1000.
    EXPECT_EQ((size_t) juce::ByteOrder::littleEndianInt(bytes + 4), chunk.getSize() - 9);
    EXPECT_EQ(bytes[chunk.getSize() - 1], 0);
    const juce::String text(bytes + 8, chunk.getSize() - 9);
    EXPECT_FALSE(text.containsAnyOf("\r\n")) << "one line";

    const auto xml = xmlOf(chunk);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Parameters");
    // Exactly two: a name that is not marked as the listed preset's adds no listedPreset
    // attribute. Asserted because the lines below read attributes by index.
    ASSERT_EQ(xml->getNumAttributes(), 2);
    EXPECT_EQ(xml->getAttributeName(0), "uiLanguage");
    EXPECT_EQ(xml->getAttributeValue(0), "en");
    EXPECT_EQ(xml->getAttributeName(1), "currentPreset");
    EXPECT_EQ(xml->getAttributeValue(1), "Default");

    // One child per parameter, with nothing else in the tree. Adding or removing a parameter means
    // changing this count, while the loop below follows the parameter list by itself.
    EXPECT_EQ(xml->getNumChildElements(), 30);
    for (auto* p : processor.getParameters())
    {
        auto& ranged = *dynamic_cast<juce::RangedAudioParameter*>(p);
        auto* param = paramOf(*xml, ranged.getParameterID());
        ASSERT_NE(param, nullptr) << ranged.getParameterID();
        EXPECT_EQ(param->getTagName(), "PARAM");
        // The state holds values in the parameter's own units, so the normalised default is
        // converted before comparing.
        EXPECT_FLOAT_EQ((float) param->getDoubleAttribute("value"), ranged.convertFrom0to1(ranged.getDefaultValue()))
            << ranged.getParameterID();
    }

    // Compares bytes, so the order of attributes and children has to survive a restore as well as
    // their values.
    TavrelProcessor other;
    restore(other, chunk);
    EXPECT_TRUE(save(other) == chunk) << "restoring a fresh save changes nothing";
}

TEST_F(HostState, a_saved_state_restores_into_another_instance)
{
    // With every parameter away from its default, one that the restore skipped would still hold
    // its default in the other instance and show up in the comparison.
    moveEveryParameterOffDefault(processor);
    setNormalised(processor, "delayTime", 0.3f);
    processor.uiLanguage = uiLanguageChinese;
    processor.presetManager.setCurrentPresetName("Glacier");
    const auto chunk = save(processor);

    TavrelProcessor other;
    restore(other, chunk);

    EXPECT_EQ(normalisedValues(other), normalisedValues(processor));
    EXPECT_EQ(other.uiLanguage.load(), uiLanguageChinese);
    EXPECT_EQ(other.presetManager.getCurrentPresetName(), "Glacier");
    // Catches a difference in anything that is saved, including parts the three checks above do
    // not look at.
    EXPECT_TRUE(save(other) == chunk);
}

TEST_F(HostState, restores_old_odd_and_partial_chunks)
{
    // edit changes a copy of a good state before it is restored; check then sees the processor and
    // the state it saves next, since some faults would show only in the later save.
    struct Case
    {
        const char* description;
        std::function<void(juce::XmlElement&)> edit;
        std::function<void(TavrelProcessor&, const juce::XmlElement& nextSave)> check;
    };

    // The expected mix tells what happened: 80 comes from the chunk, 10 is the target's own value
    // from before the restore, and 35 is the default.
    const Case cases[] = {
        { "without grainLink (saved before it existed)",
          [](auto& xml) { xml.removeChildElement(paramOf(xml, "grainLink"), true); },
          [](auto& p, auto&) {
              EXPECT_EQ(plain(p, "grainLink"), 0.0f) << "Free, not the Division it was";
              EXPECT_FLOAT_EQ(plain(p, "mix"), 80.0f);
          } },
        { "without uiLanguage", [](auto& xml) { xml.removeAttribute("uiLanguage"); },
          [](auto& p, auto&) { EXPECT_EQ(p.uiLanguage.load(), uiLanguageFrench) << "the language in use stays"; } },
        { "with uiLanguage FR", [](auto& xml) { xml.setAttribute("uiLanguage", "FR"); },
          [](auto& p, auto&) { EXPECT_EQ(p.uiLanguage.load(), uiLanguageEnglish); } },
        { "with uiLanguage zh-Hans", [](auto& xml) { xml.setAttribute("uiLanguage", "zh-Hans"); },
          [](auto& p, auto&) { EXPECT_EQ(p.uiLanguage.load(), uiLanguageChinese); } },
        { "with a lower-case root", [](auto& xml) { xml.setTagName("parameters"); },
          [](auto& p, auto&) { EXPECT_FLOAT_EQ(plain(p, "mix"), 80.0f); } },
        { "with mixLock", [](auto& xml) { xml.setAttribute("mixLock", "1"); },
          [](auto& p, auto& next) {
              // The rest of the state is still applied; the attribute is dropped and not carried
              // into the next save.
              EXPECT_FLOAT_EQ(plain(p, "mix"), 80.0f);
              EXPECT_FALSE(next.hasAttribute("mixLock"));
          } },
        { "with an empty currentPreset", [](auto& xml) { xml.setAttribute("currentPreset", ""); },
          [](auto& p, auto&) { EXPECT_EQ(p.presetManager.getCurrentPresetName(), ""); } },
        { "without currentPreset", [](auto& xml) { xml.removeAttribute("currentPreset"); },
          [](auto& p, auto&) { EXPECT_EQ(p.presetManager.getCurrentPresetName(), "Default"); } },
        { "with another root",
          [](auto& xml) {
              // The root's name decides only whether the parameters are taken. The preset name is
              // read from the attributes either way.
              xml.setTagName("Settings");
              xml.setAttribute("currentPreset", "Elsewhere");
          },
          [](auto& p, auto&) {
              EXPECT_FLOAT_EQ(plain(p, "mix"), 10.0f) << "parameters stay";
              EXPECT_EQ(p.presetManager.getCurrentPresetName(), "Elsewhere");
          } },
        { "with values that are not finite numbers or missing",
          [](auto& xml) {
              // Covers NaN, both infinities, a number too large for a double and a missing value,
              // each on a different parameter so that one restore tests them together.
              paramOf(xml, "mix")->setAttribute("value", "nan");
              paramOf(xml, "feedback")->setAttribute("value", "inf");
              paramOf(xml, "width")->setAttribute("value", "-inf");
              paramOf(xml, "lowCut")->setAttribute("value", "1e999");
              paramOf(xml, "density")->removeAttribute("value");
          },
          [](auto& p, auto& next) {
              // Expects the parameter defaults, not the values the target had before: mix goes to
              // 35 and not back to 10.
              for (auto [id, defaultValue] : { std::pair { "mix", 35.0f }, std::pair { "feedback", 40.0f },
                                               std::pair { "width", 60.0f }, std::pair { "lowCut", 100.0f },
                                               std::pair { "density", 60.0f } })
              {
                  EXPECT_FLOAT_EQ(plain(p, id), defaultValue) << id;
                  // The next save must hold the default too, or the bad value would return with
                  // the following restore. The const_cast is needed only because paramOf takes a
                  // mutable root; nothing is changed through it.
                  EXPECT_FLOAT_EQ((float) paramOf(const_cast<juce::XmlElement&>(next), id)->getDoubleAttribute("value"),
                                  defaultValue) << id;
              }
          } },
        { "with an unknown PARAM and a value out of range",
          [](auto& xml) {
              auto* unknown = xml.createNewChildElement("PARAM");
              unknown->setAttribute("id", "retiredKnob");
              unknown->setAttribute("value", "7");
              // A finite value beyond the range is clamped to the nearest end, 250 to 100, while a
              // non-finite one falls back to the default.
              paramOf(xml, "mix")->setAttribute("value", "250");
          },
          [](auto& p, auto& next) {
              EXPECT_FLOAT_EQ(plain(p, "mix"), 100.0f);
              // Parameters this build does not know stay in the tree and are written out again,
              // unlike the mixLock attribute above.
              EXPECT_NE(paramOf(const_cast<juce::XmlElement&>(next), "retiredKnob"), nullptr) << "kept for later saves";
          } },
    };

    // Everything but mix is at its default here, so a mix of 80 after a restore can only have come
    // from the chunk.
    auto source = xmlOf(save(processor));
    paramOf(*source, "mix")->setAttribute("value", 80.0);

    for (const auto& c : cases)
    {
        TavrelProcessor target;
        // Off its default of 0, so the case without grainLink can tell a reset from a value left
        // alone.
        setNormalised(target, "grainLink", 1.0f);
        setNormalised(target, "mix", 0.1f);
        target.uiLanguage = uiLanguageFrench;
        target.presetManager.setCurrentPresetName("Before");

        // Edits a copy, so one case's changes do not reach the next.
        juce::XmlElement edited(*source);
        c.edit(edited);
        restore(target, chunkOf(edited));

        // Adds the description to failures raised inside check, which does not print it itself.
        SCOPED_TRACE(c.description);
        const auto next = xmlOf(save(target));
        ASSERT_NE(next, nullptr);
        c.check(target, *next);
        expectEveryParameterFiniteAndInRange(target, c.description);
    }
}

// Whether the current preset came from the listed user preset's own file
// travels with its name. A state that does not say so for that very name (an
// older one, or one an older version carried forward) cannot tell the listed
// preset from a file of its name loaded from elsewhere.
TEST_F(HostState, the_current_preset_is_the_listed_ones_file_only_where_the_state_says_so_for_its_name)
{
    // name and listed are what the target must report after the edited state is restored.
    struct Case
    {
        const char* description;
        std::function<void(juce::XmlElement&)> edit;
        juce::String name;
        bool listed;
    };

    // listed comes back true only if listedPreset is present and equals the name restored. An
    // empty attribute counts as present, so the last case, with both names empty, is a match,
    // while a missing one never is.
    const Case cases[] = {
        { "as saved", [](auto&) {}, "Warm Room", true },
        { "without listedPreset (an older state)", [](auto& xml) { xml.removeAttribute("listedPreset"); }, "Warm Room",
          false },
        { "with listedPreset naming another preset", [](auto& xml) { xml.setAttribute("currentPreset", "Cold Room"); },
          "Cold Room", false },
        { "without currentPreset", [](auto& xml) { xml.removeAttribute("currentPreset"); }, "Default", false },
        { "with an empty name", [](auto& xml) {
              xml.setAttribute("currentPreset", "");
              xml.setAttribute("listedPreset", "");
          },
          "", true },
    };

    processor.presetManager.setCurrentPreset({ "Warm Room", true });
    const auto saved = xmlOf(save(processor));
    ASSERT_NE(saved, nullptr);
    // Three attributes here against two in a fresh save: listedPreset is written only when the
    // current preset is marked as listed.
    ASSERT_EQ(saved->getNumAttributes(), 3);
    EXPECT_EQ(saved->getAttributeName(1), "currentPreset");
    EXPECT_EQ(saved->getAttributeName(2), "listedPreset") << "after the attributes older versions read";
    EXPECT_EQ(saved->getAttributeValue(2), "Warm Room");

    for (const auto& c : cases)
    {
        TavrelProcessor target;
        // Starts out as listed, so a false result must come from the restore and not from a flag
        // that was never set.
        target.presetManager.setCurrentPreset({ "Before", true });
        juce::XmlElement edited(*saved);
        c.edit(edited);
        restore(target, chunkOf(edited));

        const auto current = target.presetManager.getCurrentPreset();
        EXPECT_EQ(current.name, c.name) << c.description;
        EXPECT_EQ(current.listed, c.listed) << c.description;

        // The next save says so afresh, whatever the restored state said.
        target.presetManager.setCurrentPresetName("Elsewhere");
        const auto next = xmlOf(save(target));
        EXPECT_FALSE(next->hasAttribute("listedPreset")) << c.description;
        target.presetManager.setCurrentPreset({ "Warm Room", true });
        EXPECT_EQ(xmlOf(save(target))->getStringAttribute("listedPreset"), "Warm Room") << c.description;
    }
}

TEST_F(HostState, data_that_is_not_a_state_changes_nothing)
{
    // The preset name is the marker: reading "Restored" afterwards shows that the document was
    // accepted.
    const juce::String document = R"(<?xml version="1.0" encoding="UTF-8"?> <Parameters currentPreset="Restored"/>)";
    // Counts bytes and not characters, because that is what the header's length field holds.
    const auto length = (juce::int32) document.getNumBytesAsUTF8();

    struct Case
    {
        const char* description;
        juce::MemoryBlock chunk;
        bool restores;
    };
    // Reading stops at the header's length or the end of the data, whichever comes first. A length
    // 1000 too long therefore still restores and bytes beyond the length are ignored, but a length
    // 3 short cuts the closing characters and the text no longer parses.
    const Case cases[] = {
        { "nothing", {}, false },
        { "8 bytes of header", rawChunk(0x21324356, length, "", false), false },
        { "9 bytes with a length of 0", rawChunk(0x21324356, 0, ""), false },
        { "another magic", rawChunk(0x21324357, length, document), false },
        { "a negative length", rawChunk(0x21324356, -5, document), false },
        { "text that is not XML", rawChunk(0x21324356, 12, "not xml at all"), false },
        { "a length that cuts the document", rawChunk(0x21324356, length - 3, document), false },
        { "a length longer than the data", rawChunk(0x21324356, length + 1000, document), true },
        { "bytes after the length", rawChunk(0x21324356, length, document + "<<garbage"), true },
    };

    for (const auto& c : cases)
    {
        // The processor is shared between cases, so its markers are set again each time; an
        // accepted case would otherwise leave "Restored" behind.
        setNormalised(processor, "mix", 0.1f);
        processor.uiLanguage = uiLanguageFrench;
        processor.presetManager.setCurrentPresetName("Before");
        const auto before = normalisedValues(processor);

        processor.setStateInformation(c.chunk.getData(), (int) c.chunk.getSize());

        EXPECT_EQ(processor.presetManager.getCurrentPresetName(), c.restores ? "Restored" : "Before") << c.description;
        // Values and language are compared only after a refusal. The accepted document has no
        // parameters and no language, so only its preset name is checked.
        if (! c.restores)
        {
            EXPECT_EQ(normalisedValues(processor), before) << c.description;
            EXPECT_EQ(processor.uiLanguage.load(), uiLanguageFrench) << c.description;
        }
    }
}

// Depth is what matters here: a parser that calls itself once per level would run out of stack on
// such input, so the chunk has to be turned away before parsing starts.
TEST_F(HostState, a_deeply_nested_chunk_is_refused_before_it_is_parsed)
{
    processor.presetManager.setCurrentPresetName("Before");

    struct Case
    {
        const char* description;
        std::string opening;
        int depth;
        bool restores;
    };
    // The second and third cases put a closing bracket inside a quoted value and a lone quote
    // inside a comment, either of which would mislead a depth count that looks at brackets or
    // quotes alone. The last two show that modest nesting passes, and so do 30000 siblings, which
    // add no depth.
    const Case cases[] = {
        { "300,000 nested elements", "<a>", 300000, false },
        { "300,000 nested elements with attributes", "<a b='>'>", 300000, false },
        { "nesting hidden after a comment with a quote", "<!-- \" --><a>", 300000, false },
        { "a few nested elements", "<a>", 20, true },
        { "many self-closing elements", "<a/>", 30000, true },
    };

    for (const auto& c : cases)
    {
        std::string text = R"(<Parameters currentPreset="Restored">)";
        for (int i = 0; i < c.depth; ++i)
            text += c.opening;
        // Self-closing elements need no end tags; the others get one per level, so the document is
        // well formed and only its depth can be the reason for a refusal.
        if (c.opening != "<a/>")
            for (int i = 0; i < c.depth; ++i)
                text += "</a>";
        text += "</Parameters>";

        const auto chunk = rawChunk(0x21324356, (juce::int32) text.size(), juce::String(text));
        processor.setStateInformation(chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ(processor.presetManager.getCurrentPresetName(), c.restores ? "Restored" : "Before") << c.description;
        // Puts the marker back, or a refused case following an accepted one would read "Restored".
        processor.presetManager.setCurrentPresetName("Before");
    }
}

TEST_F(HostState, random_and_mutated_chunks_never_leave_a_parameter_out_of_range)
{
    moveEveryParameterOffDefault(processor);
    processor.presetManager.setCurrentPresetName("Seed");
    const auto valid = save(processor);
    // A fixed seed, so the iteration number in a failure message leads to the same chunk on the
    // next run.
    juce::Random random(20261216);

    // The processor is not reset between iterations, so each chunk lands on whatever the earlier
    // ones left behind.
    for (int iteration = 0; iteration < 4000; ++iteration)
    {
        juce::MemoryBlock chunk;

        if (iteration % 4 == 0)
        {
            // Random bytes, half of them behind a plausible header.
            chunk.setSize((size_t) random.nextInt(400));
            random.fillBitsRandomly(chunk.getData(), chunk.getSize());
            // Only the magic is made right; the length field and the text stay random. Fewer than
            // eight bytes cannot hold a header and are left as drawn.
            if (random.nextBool() && chunk.getSize() >= 8)
            {
                juce::uint32 magic = juce::ByteOrder::swapIfBigEndian((juce::uint32) 0x21324356);
                chunk.copyFrom(&magic, 0, 4);
            }
        }
        else
        {
            chunk = valid;
            auto* bytes = static_cast<juce::uint8*>(chunk.getData());
            // One to eight mutations pile up on the same chunk, so a cut can be followed by a
            // changed length or a damaged byte.
            const int mutations = 1 + random.nextInt(8);
            for (int m = 0; m < mutations; ++m)
            {
                const auto at = (size_t) random.nextInt((int) chunk.getSize());
                switch (random.nextInt(5))
                {
                    case 0: bytes[at] = (juce::uint8) random.nextInt(256); break;
                    // Draws from characters that matter to XML or to numbers, which damages
                    // structure and values more often than a random byte would. The string has 24
                    // characters, so index 23 is its last.
                    case 1: bytes[at] = (juce::uint8) "<>/\"=' 0123456789.e-naif"[random.nextInt(24)]; break;
                    // Keeps at least one byte so that the next position can be drawn. Resizing may
                    // move the data, so the pointer is fetched again.
                    case 2: chunk.setSize(juce::jmax((size_t) 1, at)); bytes = static_cast<juce::uint8*>(chunk.getData()); break;
                    case 3:
                    {
                        // The shift spreads the lengths over all magnitudes and keeps the sign:
                        // 1000000 shifted by 10 gives 976. Unshifted draws would nearly all be
                        // huge.
                        const auto length = (juce::int32) random.nextInt() >> random.nextInt(31);
                        if (chunk.getSize() >= 8)
                            chunk.copyFrom(&length, 4, 4);
                        break;
                    }
                    default:
                    {
                        // Starts again from the valid state and drops the mutations made so far,
                        // so the header is right and the bad value reaches the parameters. 1e39 is
                        // finite as a double but too large for a float, and 1e-45 is at the very
                        // bottom of the float range.
                        const char* values[] = { "nan", "-inf", "1e39", "-1e39", "", "x", "1e-45" };
                        auto xml = xmlOf(valid);
                        if (xml != nullptr)
                        {
                            auto* child = xml->getChildElement(random.nextInt(xml->getNumChildElements()));
                            child->setAttribute("value", values[random.nextInt((int) std::size(values))]);
                            chunk = chunkOf(*xml);
                            bytes = static_cast<juce::uint8*>(chunk.getData());
                        }
                        break;
                    }
                }
                if (chunk.getSize() == 0)
                    break;
            }
        }

        processor.setStateInformation(chunk.getData(), (int) chunk.getSize());
        expectEveryParameterFiniteAndInRange(processor, "iteration " + juce::String(iteration));
        ASSERT_GE(processor.uiLanguage.load(), 0);
        ASSERT_LE(processor.uiLanguage.load(), 2);
        juce::MemoryBlock saved;
        processor.getStateInformation(saved);
        // Whatever was taken in must still be saved as readable XML, or the damage would pass into
        // the host's project.
        ASSERT_NE(xmlOf(saved), nullptr) << "iteration " << iteration;
    }
}

TEST_F(HostState, a_save_on_another_thread_sees_whole_names_and_languages)
{
    const juce::String first = "First";
    // Very different in length from the first name, so a save that caught a name half changed
    // would match neither.
    const juce::String second = juce::String::repeatedString("A much longer preset name ", 8);
    std::atomic<bool> done { false };
    // A plain int is enough: only the host thread writes it, and it is read after the join.
    int badChunks = 0;
    // Set before the thread starts; otherwise the first save could hold the default name and be
    // counted as bad.
    processor.presetManager.setCurrentPresetName(first);

    std::thread host([&] {
        for (int i = 0; i < 500; ++i)
        {
            juce::MemoryBlock chunk;
            processor.getStateInformation(chunk);
            const auto xml = xmlOf(chunk);
            const auto name = xml != nullptr ? xml->getStringAttribute("currentPreset") : juce::String();
            const auto language = xml != nullptr ? xml->getStringAttribute("uiLanguage") : juce::String();
            // Name and language are checked separately because the main loop sets them in two
            // steps, so "First" together with "fr" is a valid moment. Unreadable XML gives empty
            // strings and counts as bad.
            if ((name != first && name != second) || (language != "en" && language != "fr"))
                ++badChunks;
        }
        done = true;
    });

    // Keeps changing both until the host thread has finished its 500 saves, so that saving and
    // changing overlap for as long as possible.
    for (int i = 0; ! done; ++i)
    {
        processor.presetManager.setCurrentPresetName(i % 2 == 0 ? first : second);
        processor.uiLanguage = i % 2 == 0 ? uiLanguageEnglish : uiLanguageFrench;
    }
    host.join();

    EXPECT_EQ(badChunks, 0);
}
} // namespace
