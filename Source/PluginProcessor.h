#pragma once

#include "FenwardePresetManager.h"
#include "engine/GrainEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

// Interface language of the editor's page; any other code means English.
enum UiLanguage
{
    uiLanguageEnglish = 0,
    uiLanguageFrench = 1,
    uiLanguageChinese = 2,
};

// "en", "fr" or "zh-Hans": the code the host state and the page use.
const char* uiLanguageCode(int language);
// Only the exact codes "fr" and "zh-Hans" select another language than English.
int uiLanguageFromCode(const juce::String& code);

// One A/B compare snapshot: a preset state object (void while the slot is
// empty), the preset name that was current when it was taken, and whether
// that preset came from the listed user preset's own file.
struct AbSlot
{
    juce::var state;
    juce::String presetName;
    bool presetListed = false;
};

// What every A/B operation answers: the active slot (0 = A, 1 = B) and which
// slots hold a snapshot.
struct AbState
{
    int active = 0;
    bool filledA = false;
    bool filledB = false;
};

// The plug-in instance: owns the parameter state, the grain engine, presets and
// A/B compare. Around the audio it is glue: it reads the parameters once per
// block and hands their plain values, the host's tempo and the buffer to the engine.
class TavrelProcessor final : public juce::AudioProcessor
{
public:
    TavrelProcessor();
    ~TavrelProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    // Audio thread: allocates nothing and takes no lock.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    // Called between audio calls; allocates nothing and takes no lock.
    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // A/B compare, randomise and the editor's preset loads; message thread only.
    AbSlot captureAbSnapshot() const;
    AbState getAbState() const;
    AbState abCopy();
    AbState abSelect(int slot);
    AbState randomise();
    bool loadPresetKeepingMix(const juce::String& name);
    bool loadPresetFromFileKeepingMix(const juce::File& file);

    // Brings user presets saved with older parameter ranges up to date, once per version.
    void migrateUserPresets();

    // The eleven texture parameters that randomise draws anew, in drawing order.
    static const char* const randomisedParameterIds[11];

    static constexpr const char* pluginName = "Tavrel";
    static constexpr const char* pluginVersion = "1.22.2";

    juce::AudioProcessorValueTreeState apvts;

    // Atomic because a host may save or restore state on another thread than
    // the one the editor reads and sets it on.
    std::atomic<int> uiLanguage { uiLanguageEnglish };

    FenwardePresetManager presetManager;
    AbSlot abSlots[2];
    int currentAbSlot = 0;
    juce::Random random;

    // Any thread but the audio thread: a consistent copy of the last grain
    // snapshot, false after four attempts that met a write in progress.
    bool readGrainMeter(GrainMeterSnapshot& snapshot) const noexcept;
    // Message thread: the meters as the editor's page reads them; takes both peaks.
    juce::var getGrainMeterObject();
    // The envelope of the current shape, tilt and taper, as the editor draws it.
    std::array<float, 128> getWindowCurve() const;

    const WindowLut& getWindowTables() const noexcept { return engine.getWindowTables(); }

    // The engine itself, for tests and measurements. Its audio state belongs to
    // the audio thread: touch it only between audio calls.
    GrainEngine& getEngine() noexcept { return engine; }
    const GrainEngine& getEngine() const noexcept { return engine; }

    // Test seam: holds the snapshot's counter odd, as a writer stopped mid-write would.
    void setGrainMeterWriteInProgressForTesting(bool inProgress) noexcept;

private:
    // Each parameter's plain value, one relaxed load each.
    GrainEngineParameters readEngineParameters() const noexcept;
    // The host's tempo and time signature, when it gives a finite tempo.
    HostTempo readHostTempo() const;
    void processSubBlock(juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs) noexcept;

    GrainEngine engine;

    // The parameters' plain values, fetched once; the audio thread reads each
    // once per block, never through the value tree.
    std::atomic<float>* delayTimeParam = nullptr;
    std::atomic<float>* syncModeParam = nullptr;
    std::atomic<float>* noteDivisionParam = nullptr;
    std::atomic<float>* grainSizeParam = nullptr;
    std::atomic<float>* grainLinkParam = nullptr;
    std::atomic<float>* grainDivisionParam = nullptr;
    std::atomic<float>* densityParam = nullptr;
    std::atomic<float>* feedbackParam = nullptr;
    std::atomic<float>* lowCutParam = nullptr;
    std::atomic<float>* highCutParam = nullptr;
    std::atomic<float>* widthParam = nullptr;
    std::atomic<float>* mixParam = nullptr;
    std::atomic<float>* jitterParam = nullptr;
    std::atomic<float>* delayScatterParam = nullptr;
    std::atomic<float>* sizeRandomParam = nullptr;
    std::atomic<float>* gainRandomParam = nullptr;
    std::atomic<float>* grainTiltParam = nullptr;
    std::atomic<float>* grainShapeParam = nullptr;
    std::atomic<float>* grainCountParam = nullptr;
    std::atomic<float>* tukeyTaperParam = nullptr;
    std::atomic<float>* freezeParam = nullptr;
    std::atomic<float>* directionParam = nullptr;
    std::atomic<float>* regenMakeupParam = nullptr;
    std::atomic<float>* freezeLengthParam = nullptr;
    std::atomic<float>* sourceModeParam = nullptr;
    std::atomic<float>* duckParam = nullptr;
    std::atomic<float>* driftRateParam = nullptr;
    std::atomic<float>* driftDepthParam = nullptr;
    std::atomic<float>* diffusionParam = nullptr;
    std::atomic<float>* driveParam = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelProcessor)
};
