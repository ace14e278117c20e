#pragma once

#include "Diffuser.h"
#include "EngineChoices.h"
#include "EngineMaths.h"
#include "FenwardePresetManager.h"
#include "Grain.h"
#include "GrainMeter.h"
#include "WindowLut.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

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
// empty) and the preset name that was current when it was taken.
struct AbSlot
{
    juce::var state;
    juce::String presetName;
};

// What every A/B operation answers: the active slot (0 = A, 1 = B) and which
// slots hold a snapshot.
struct AbState
{
    int active = 0;
    bool filledA = false;
    bool filledB = false;
};

// The plug-in instance: owns the parameter state, the grain engine, presets,
// A/B compare and the meters that the editor reads.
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

    // Audio thread, end of every processed block: writes the grain snapshot.
    void publishGrainMeter() noexcept;
    // Any thread but the audio thread: a consistent copy of the last snapshot,
    // false after four attempts that met a write in progress.
    bool readGrainMeter(GrainMeterSnapshot& snapshot) const noexcept;
    // Message thread: the meters as the editor's page reads them; takes both peaks.
    juce::var getGrainMeterObject();
    // The envelope of the current shape, tilt and taper, as the editor draws it.
    std::array<float, 128> getWindowCurve() const;

    const WindowLut& getWindowTables() const noexcept { return windowTables; }

    // Test seam: holds the snapshot's counter odd, as a writer stopped mid-write would.
    void setGrainMeterWriteInProgressForTesting(bool inProgress) noexcept;

    static constexpr int maxTriggersPerChunk = 2048;

private:
    friend class EngineProbe; // the unit tests' view of the engine state

    static uint32_t makeInstanceSeed(const void* address) noexcept;
    float nextRandomFloat() noexcept;
    void reseedGenerators() noexcept;
    void snapSmoothersToParameters() noexcept;
    void assignCutCoefficients(bool lowCut, bool highCut) noexcept;
    void updateCutFilters() noexcept;
    void resetDiffusers() noexcept;
    float duckGain(float left, float right, float attack, float release, float duckAmount) noexcept;
    void processPreparedBlock(juce::AudioBuffer<float>& buffer, int numIn, int numOut) noexcept;
    void runFeedbackPath(int start, int length, float makeupGain) noexcept;
    void writeDelayLine(const float* inLeft, const float* inRight, int start, int length) noexcept;

    // Engine state. The delay line: a two-channel circular recording of input plus feedback.
    juce::AudioBuffer<float> delayBuffer;
    int32_t delayLength = 0; // samples per channel; 0 until prepared
    int32_t writeIndex = 0;
    int64_t samplesWritten = 0; // since the last prepare or reset: the grains' time base
    WindowLut windowTables;
    GrainPool grainPool;
    int32_t samplesUntilNextGrain = 0;
    std::array<int32_t, maxTriggersPerChunk> triggerOffsets {};
    juce::AudioBuffer<float> wetBus;         // what the grains add to the output
    juce::AudioBuffer<float> feedbackBus;    // what the grains send into the feedback path
    juce::AudioBuffer<float> feedbackReturn; // the processed feedback recorded with the input
    std::array<AllpassStage, 4> diffuserLeft;
    std::array<AllpassStage, 4> diffuserRight;
    juce::dsp::IIR::Filter<float> lowCutLeft, lowCutRight;   // high-pass of the feedback
    juce::dsp::IIR::Filter<float> highCutLeft, highCutRight; // low-pass of the feedback
    float lastLowCutHz = -1.0f;
    float lastHighCutHz = -1.0f;
    int32_t cutUpdateCountdown = 0;
    juce::SmoothedValue<float> feedbackSmoothed;
    juce::SmoothedValue<float> mixSmoothed;
    juce::SmoothedValue<float> lowCutSmoothed;
    juce::SmoothedValue<float> highCutSmoothed;
    juce::SmoothedValue<float> diffusionSmoothed;
    juce::SmoothedValue<float> driveSmoothed;
    double currentSampleRate = 44100.0;
    uint32_t instanceSeed = makeInstanceSeed(this);
    uint32_t grainRandomState = instanceSeed;
    uint32_t schedulerRandomState = deriveSchedulerState(instanceSeed);
    float panSide = 1.0f; // side of the next grain; flips before every grain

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

    // Engine state, continued.
    float duckEnvelope = 0.0f;
    juce::SmoothedValue<float> freezeFade; // 0 recording, 1 looping
    int32_t freezeLoopLength = 1;
    bool freezeEngaged = false;

    // Meters: written by the audio thread, read by the editor.
    std::atomic<int32_t> meterActiveGrains { 0 };
    std::atomic<float> meterOverlap { 0.0f };
    std::atomic<float> meterDelayMs { 0.0f };
    std::atomic<int32_t> meterDelaySource { 0 };
    std::atomic<bool> meterFreezeEngaged { false };
    std::atomic<float> meterGrainMs { 0.0f };
    std::atomic<int32_t> meterGrainSource { 0 };
    std::atomic<float> peakIn { 0.0f };
    std::atomic<float> peakOut { 0.0f };
    std::atomic<uint32_t> grainMeterSeq { 0 };
    std::atomic<int32_t> grainMeterCount { 0 };
    GrainMeterEntries grainMeter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelProcessor)
};
