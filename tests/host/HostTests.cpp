// The plug-in as a VST3 host sees it: loaded from the built bundle.
#include "PluginHost.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Gives each test its own freshly loaded instance, so parameter changes made by one test do not
// reach the next. A failed load ends the test in SetUp() with the loader's message, before the
// body can touch a null plugin.
class HostedPlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = PluginHost::load(PluginHost::bundleUnderTest(), sampleRate, blockSize, error);
        ASSERT_NE(plugin, nullptr) << error;
    }

    juce::AudioProcessorParameter& parameter(const char* name)
    {
        auto* found = PluginHost::findParameter(*plugin, name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    // Declared before the plug-in on purpose: the home exists before SetUp() loads the bundle, and
    // members are destroyed in reverse, so the plug-in goes first.
    TemporaryHome home;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// The host's view of each parameter: display name and default. A default that
// parses as a number is compared with the text the plug-in shows for it.
struct HostParameter
{
    const char* name;
    const char* defaultText;
};

// The order matters: entry i is compared with the hosted parameter at position i. Adding or moving
// a parameter in the plug-in means changing this table and the counts in the test below.
constexpr HostParameter hostParameters[] = {
    { "Delay Time", "500" },     { "Sync Mode", "Sync" },        { "Note Division", "1/4" },
    { "Grain Size", "200" },     { "Density", "60" },            { "Feedback", "40" },
    { "Low Cut", "100" },        { "High Cut", "8000" },         { "Width", "60" },
    { "Mix", "35" },             { "Jitter", "0" },              { "Delay Scatter", "0" },
    { "Size Random", "0" },      { "Gain Random", "0" },         { "Grain Tilt", "0.5" },
    { "Grain Shape", "Hann" },   { "Grain Count", "8" },         { "Tukey Taper", "0.5" },
    { "Freeze", "Off" },         { "Freeze Length", "Ring" },    { "Direction", "0" },
    { "Regen Makeup", "0" },     { "Source Mode", "Mono Sum" },  { "Duck", "0" },
    { "Drift Rate", "0.3" },     { "Drift Depth", "0" },         { "Diffusion", "0" },
    { "Drive", "0" },            { "Grain Link", "Free" },       { "Grain Division", "1/4" },
};

// Chooses the kind of comparison: "0.5" is a number, while "1/4" is not because of its slash and
// must match as text.
bool isNumber(const juce::String& text)
{
    return text.containsOnly("0123456789.-");
}

// Numbers are compared by value, so "40" also matches "40.0" or a text with a unit after the
// number. The tolerance covers rounding in the second decimal only: for an expected 316, a shown
// 316.2 would fail.
void expectShows(juce::AudioProcessorParameter& parameter, float normalised, const juce::String& expected)
{
    const auto shown = parameter.getText(normalised, 256);
    if (isNumber(expected))
        EXPECT_NEAR(shown.getDoubleValue(), expected.getDoubleValue(), 0.006) << parameter.getName(256) << ": " << shown;
    else
        EXPECT_EQ(shown, expected) << parameter.getName(256);
}

TEST_F(HostedPlugin, lists_thirty_parameters_in_layout_order_then_bypass)
{
    const auto& parameters = plugin->getParameters();
    // Thirty entries of the table plus the bypass, which therefore sits at index 30.
    ASSERT_EQ(parameters.size(), 31);

    for (int i = 0; i < 30; ++i)
    {
        auto& hosted = *parameters[i];
        EXPECT_EQ(hosted.getName(256), juce::String(hostParameters[i].name)) << "position " << i;
        EXPECT_TRUE(hosted.isAutomatable()) << hostParameters[i].name;
        // Both the declared default and the current value are checked, so an instance that starts
        // away from its defaults fails too.
        expectShows(hosted, hosted.getDefaultValue(), hostParameters[i].defaultText);
        expectShows(hosted, hosted.getValue(), hostParameters[i].defaultText);
    }

    EXPECT_EQ(parameters[30]->getName(256), "Bypass");
    EXPECT_EQ(plugin->getBypassParameter(), parameters[30]);
}

TEST_F(HostedPlugin, the_middle_of_a_skewed_knob_is_its_centre_value)
{
    // Position 0.5 must show the centre, whatever the default is: "Delay Time" defaults to 500 but
    // has 316 in the middle, while "Drift Rate" has 0.3 for both.
    for (auto [name, centre] : { std::pair { "Delay Time", "316" }, std::pair { "Grain Size", "316" },
                                 std::pair { "Low Cut", "200" }, std::pair { "High Cut", "3162" },
                                 std::pair { "Drift Rate", "0.3" } })
        expectShows(parameter(name), 0.5f, centre);
}

TEST_F(HostedPlugin, is_an_audio_effect_without_midi_latency_or_programs)
{
    const auto description = plugin->getPluginDescription();
    EXPECT_EQ(description.name, "Tavrel");
    EXPECT_EQ(description.manufacturerName, "Fenwarde Audio");
    // The presets test below expects the same text in .factory-version, so a new version number
    // has to be entered in both places.
    EXPECT_EQ(description.version, "1.22.2");
    EXPECT_EQ(description.category, "Fx");
    EXPECT_FALSE(description.isInstrument);

    EXPECT_FALSE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());
    EXPECT_EQ(plugin->getLatencySamples(), 0);
    EXPECT_DOUBLE_EQ(plugin->getTailLengthSeconds(), 54.0);
}

// The bundle's program list, read as a VST3 host reads it: through the
// component's unit interface. JUCE's own hosting shows no list of one program.
struct ProgramList
{
    // Stays -1 when the component offers no unit interface, which tells that case apart from a
    // plug-in reporting zero lists.
    int count = -1;
    juce::StringArray names;
};

ProgramList readProgramList(juce::AudioPluginInstance& plugin)
{
    // getExtensions() calls back into this visitor before it returns, so the list can be read from
    // it straight afterwards.
    struct Reader final : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override
        {
            Steinberg::Vst::IUnitInfo* units = nullptr;
            // The component is only borrowed from the host's client. The successful query below
            // adds a reference to the unit interface, which release() gives back.
            auto* component = client.getIComponentPtr();
            if (component == nullptr
                || component->queryInterface(Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**>(&units))
                       != Steinberg::kResultOk
                || units == nullptr)
                return;

            list.count = units->getProgramListCount();
            Steinberg::Vst::ProgramListInfo info {};
            // Only the first list is walked; the caller checks separately that there is just one.
            if (list.count > 0 && units->getProgramListInfo(0, info) == Steinberg::kResultOk)
                for (Steinberg::int32 index = 0; index < info.programCount; ++index)
                {
                    // Zeroed for each program, so a name the plug-in fails to supply is added as
                    // an empty string and still shows up in the comparison.
                    Steinberg::Vst::String128 name {};
                    units->getProgramName(info.id, index, name);
                    list.names.add(juce::String(juce::CharPointer_UTF16(
                        reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name))));
                }
            units->release();
        }

        ProgramList list;
    } reader;

    plugin.getExtensions(reader);
    return reader.list;
}

TEST_F(HostedPlugin, publishes_one_program_with_a_name)
{
    const auto programs = readProgramList(*plugin);
    EXPECT_EQ(programs.count, 1) << "one program list";
    // Joining checks number and names together: a second program would give "Default|" followed by
    // its name.
    EXPECT_EQ(programs.names.joinIntoString("|"), "Default") << "its one program, named";
}

TEST_F(HostedPlugin, accepts_mono_or_stereo_with_no_more_inputs_than_outputs)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
    };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },           { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), true },       { Set::stereo(), Set::mono(), false },
        { Set::createLCR(), Set::createLCR(), false }, { Set::mono(), Set::createLCR(), false },
    };
    // A disabled side is not asked of the plug-in here: VST3 lets a host switch any bus
    // off, and JUCE's wrapper then answers for it (the unit tests cover the refusal).

    for (const auto& c : cases)
    {
        // This only asks about the layout and leaves the instance's buses as they are, so the
        // cases do not depend on their order.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(plugin->checkBusesLayoutSupported(layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

// The comparison is exact, not within a tolerance: at zero mix even a rounding difference in the
// dry path fails.
TEST_F(HostedPlugin, passes_audio_through_at_any_block_size_with_the_mix_at_zero)
{
    parameter("Mix").setValueNotifyingHost(0.0f);

    for (auto [inputs, outputs] : { std::pair { 2, 2 }, std::pair { 1, 2 }, std::pair { 1, 1 } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(inputs));
        layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(outputs));
        // Each pass changes the buses before prepareToPlay() and calls releaseResources() at its
        // end, so the next layout is never set on a prepared plug-in.
        ASSERT_TRUE(plugin->setBusesLayout(layout)) << inputs << " -> " << outputs;

        plugin->prepareToPlay(sampleRate, blockSize);
        // The seed is fixed for each layout (22, 12 and 11), so a failing sample can be
        // reproduced.
        juce::Random random(inputs * 10 + outputs);
        juce::MidiBuffer midi;

        // All sizes stay within the 512 samples announced to prepareToPlay(), which is the largest
        // block a host may then send.
        for (int size : { 1, 37, 64, 512 })
        {
            // Processing is in place, so the buffer needs as many channels as the wider side: two
            // for mono to stereo.
            juce::AudioBuffer<float> buffer(juce::jmax(inputs, outputs), size);
            for (int channel = 0; channel < inputs; ++channel)
                for (int i = 0; i < size; ++i)
                    buffer.setSample(channel, i, random.nextFloat() * 2.0f - 1.0f);
            // Kept before processBlock() overwrites the buffer. With one input, jmin(1, 0) picks
            // channel 0, so both outputs are compared with the same mono signal.
            const juce::AudioBuffer<float> input(buffer);

            plugin->processBlock(buffer, midi);

            for (int channel = 0; channel < outputs; ++channel)
                for (int i = 0; i < size; ++i)
                    ASSERT_EQ(buffer.getSample(channel, i), input.getSample(juce::jmin(channel, inputs - 1), i))
                        << inputs << " -> " << outputs << ", block " << size << ", channel " << channel
                        << ", sample " << i;
        }
        plugin->releaseResources();
    }
}

TEST_F(HostedPlugin, a_fresh_home_holds_the_56_factory_presets_once_the_bundle_is_loaded)
{
    const auto factory = home.path().getChildFile("Library/Tavrel/Presets/Factory");
    // The search is not recursive and takes only *.json, so .factory-version does not count
    // towards the 56.
    EXPECT_EQ(factory.findChildFiles(juce::File::findFiles, false, "*.json").size(), 56);
    EXPECT_EQ(factory.getChildFile(".factory-version").loadFileAsString(), "1.22.2");
    // A missing or unreadable file parses to a void value, whose "factory" reads as false, so this
    // line also proves that the preset exists.
    EXPECT_TRUE(juce::JSON::parse(factory.getChildFile("Glacier.json"))["factory"]);
    EXPECT_TRUE(home.path().getChildFile("Library/Tavrel/Presets/.user-migration-version").existsAsFile());
}

TEST_F(HostedPlugin, its_state_travels_to_a_second_instance)
{
    // Normalised values. "Delay Time" shows 316 at 0.5 and defaults to 500, so 0.3 is well away
    // from its default, and a second instance that ignored the state would be noticed.
    const std::pair<const char*, float> changes[] = {
        { "Mix", 0.8f }, { "Delay Time", 0.3f }, { "Grain Shape", 0.75f }, { "Freeze", 1.0f }, { "Grain Link", 1.0f },
    };
    for (const auto& [name, value] : changes)
        parameter(name).setValueNotifyingHost(value);

    juce::MemoryBlock state;
    plugin->getStateInformation(state);

    juce::String error;
    auto second = PluginHost::load(PluginHost::bundleUnderTest(), sampleRate, blockSize, error);
    ASSERT_NE(second, nullptr) << error;
    second->setStateInformation(state.getData(), (int) state.getSize());

    const auto& original = plugin->getParameters();
    const auto& restored = second->getParameters();
    ASSERT_EQ(restored.size(), original.size());
    // The plug-in snaps "Delay Time" to 0.01 ms, which the first host copy has not seen.
    for (int i = 0; i < 30; ++i)
        EXPECT_NEAR(restored[i]->getValue(), original[i]->getValue(), 1.0e-4f) << original[i]->getName(256);
    // Agreement between the instances is not enough: had the changes never reached the first one,
    // both would hold the defaults and the loop above would pass. This compares with the values
    // asked for.
    for (const auto& [name, value] : changes)
        EXPECT_NEAR(PluginHost::findParameter(*second, name)->getValue(), value, 1.0e-3f) << name;
}

// The 23 noisy blocks hold 11776 samples, about 0.245 s, and all 188 blocks about 2 s. An echo
// after 500 ms starts around sample 24000, in block 46, long after the last noisy block, so the
// dry burst and its echoes fall into separate sums.
TEST_F(HostedPlugin, echoes_a_burst_as_grains_after_the_input_stops)
{
    plugin->prepareToPlay(sampleRate, blockSize);
    juce::Random random(5);
    juce::MidiBuffer midi;
    double burstPower = 0.0;
    double tailPower = 0.0;
    // 0.25 s of noise, then silence: with the default 500 ms delay the grains sound in the silence.
    for (int blockIndex = 0; blockIndex < 188; ++blockIndex)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        // A new AudioBuffer is not zeroed, and the blocks after the burst have to be true silence.
        buffer.clear();
        if (blockIndex < 23)
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(channel, i, random.nextFloat() - 0.5f);
        plugin->processBlock(buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                const float value = buffer.getSample(channel, i);
                // Checked for each sample because an infinite tail would otherwise satisfy the
                // power comparison at the end.
                ASSERT_TRUE(std::isfinite(value));
                (blockIndex < 23 ? burstPower : tailPower) += static_cast<double>(value) * value;
            }
    }
    plugin->releaseResources();
    // Both are sums of squares, not averages, so the different lengths of burst and tail are not
    // evened out. The tail needs more than one hundredth of the burst's total.
    EXPECT_GT(tailPower, 0.01 * burstPower) << "the wet signal is heard after the dry burst";
}
} // namespace
