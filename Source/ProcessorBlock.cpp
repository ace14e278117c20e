// One audio block of the grain engine: parameters and tempo, freeze latch,
// then chunks of scheduling, grain rendering, feedback and recording, then the
// meters and the output mix.
#include "PluginProcessor.h"

#include "GrainRenderer.h"
#include "NoteDivisions.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Inlines JUCE's per-sample filter calls into the loop that interleaves them.
#if defined(__GNUC__)
#define TAVREL_FLATTEN __attribute__((flatten))
#else
#define TAVREL_FLATTEN
#endif

namespace
{
// Ceiling for sample counts: 1073741824 is below the largest 32-bit int, so a clamped count
// narrows without overflow.
constexpr int64_t maxSamples = int64_t { 1 } << 30;

// A choice parameter's index: truncated toward zero and kept in its list.
int choiceIndex(float value, int last) noexcept
{
    // The negated test also catches NaN, which fails every comparison, and sends it to 0. With
    // last = 4, a value of 2.7 gives 2 and 9 gives 4.
    if (!(value >= 0.0f))
        return 0;
    if (value >= static_cast<float>(last))
        return last;
    return static_cast<int>(value);
}

// The bounds must themselves fit an int, because the 64-bit result is narrowed unchecked.
int toSamples(double value, int64_t low, int64_t high) noexcept
{
    return static_cast<int>(clampToInteger(value, low, high));
}

float clampFloat(float value, float low, float high) noexcept
{
    // NaN comes back as low here; std::clamp would hand it on into the gains.
    if (!(value >= low))
        return low;
    return std::min(high, value);
}

// The host's tempo, when it gives a finite one; optionally its time signature.
bool readHostTempo(juce::AudioPlayHead* playHead, double& bpm,
                   juce::AudioPlayHead::TimeSignature* signature = nullptr) noexcept
{
    if (playHead == nullptr)
        return false;
    const auto position = playHead->getPosition();
    if (!position.hasValue())
        return false;
    const auto tempo = position->getBpm();
    // A zero or negative tempo passes this test, so callers guard their own divisions. On false,
    // bpm keeps whatever the caller had in it.
    if (!tempo.hasValue() || !std::isfinite(*tempo))
        return false;
    bpm = *tempo;
    if (signature != nullptr)
    {
        // A missing signature becomes 0/0, which the freeze code reads as four quarter notes per
        // bar.
        const auto timeSignature = position->getTimeSignature();
        *signature = timeSignature.hasValue() ? *timeSignature : juce::AudioPlayHead::TimeSignature { 0, 0 };
    }
    return true;
}

// Everything a grain start needs that stays the same through one block.
struct GrainBlockValues
{
    int delaySamples;        // D
    int shortestDelay;       // Dmin
    int longestDelay;        // Dmax
    int grainSamples;        // G
    int shortestGrain;       // Gmin
    int longestGrain;        // Gmax
    int spacing;             // S
    int scatterSamples;      // sc
    float overlap;           // O
    float normGain;
    float feedbackGain;      // fbGain
    float forwardGain;       // fwdGain
    float tilt;              // tC
    float riseScale;
    float fallScale;
    bool useTukey;
    float tukeySlope;
    int shape;
    float jitter;
    float sizeRandom;
    float gainDepth;         // gr
    float gainNormaliser;    // gn
    float width;
    float forwardShare;
    bool stereoSource;
    float driftDepth;
    float driftRate;
};
} // namespace

// Audio thread: allocates nothing and takes no lock.
void TavrelProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numSamples == 0 || numChannels == 0)
        return;

    const int numIn = juce::jmin(numChannels, getTotalNumInputChannels());
    const int numOut = juce::jmin(numChannels, getTotalNumOutputChannels());

    // The length of the wet bus is the longest block that can be rendered in one go, so it sets
    // the split size below.
    const int preparedSize = wetBus.getNumSamples();
    if (delayLength == 0 || preparedSize <= 0)
    {
        // Not prepared: a mono input feeds every output channel, nothing is recorded.
        for (int channel = numIn; channel < numOut; ++channel)
            buffer.copyFrom(channel, 0, buffer, 0, 0, numSamples);
        return;
    }

    if (numSamples > preparedSize)
    {
        // Each sub-block refers to the caller's memory and is a complete block of its own.
        for (int start = 0; start < numSamples; start += preparedSize)
        {
            juce::AudioBuffer<float> subBlock(buffer.getArrayOfWritePointers(), numChannels, start,
                                              juce::jmin(preparedSize, numSamples - start));
            // Each piece reads the parameters, sets the smoother targets and publishes the meters
            // again.
            processBlock(subBlock, midiMessages);
        }
        return;
    }

    processPreparedBlock(buffer, numIn, numOut);
}

// Within a chunk the grains first read the delay line, then their sends become feedback returns,
// and only then is the delay line written. The dry input stays in the buffer until the final mix
// overwrites it. Needs a prepared processor and a block no longer than the wet bus.
void TavrelProcessor::processPreparedBlock(juce::AudioBuffer<float>& buffer, int numIn, int numOut) noexcept
{
    const int n = buffer.getNumSamples();
    const double sr = currentSampleRate;
    const auto relaxed = std::memory_order_relaxed;

    // Every parameter once, in a fixed order.
    const float delayTimeValue = delayTimeParam->load(relaxed);
    const float grainSizeValue = grainSizeParam->load(relaxed);
    const float density = densityParam->load(relaxed);
    const float width = widthParam->load(relaxed) * 0.01f;
    const bool syncOn = syncModeParam->load(relaxed) >= 0.5f;
    const float jitter = jitterParam->load(relaxed) * 0.01f;
    const float scatterMs = delayScatterParam->load(relaxed);
    const float sizeRandom = sizeRandomParam->load(relaxed) * 0.01f;
    const float gainRandom = gainRandomParam->load(relaxed) * 0.01f;
    const int shape = choiceIndex(grainShapeParam->load(relaxed), 4);
    const float tilt = mapGrainTilt(grainTiltParam->load(relaxed));
    const float taper = clampFloat(tukeyTaperParam->load(relaxed), 0.01f, 1.0f);
    const float forwardShare = clampFloat(directionParam->load(relaxed) * 0.01f, 0.0f, 1.0f);
    const float regenMakeup = regenMakeupParam->load(relaxed);
    // The makeup is in decibels and capped at 6, which is a gain of 10^0.3, about 2. Zero,
    // negative and NaN values all give 1.
    const float makeupGain = regenMakeup > 0.0f ? std::pow(10.0f, std::min(regenMakeup, 6.0f) * 0.05f) : 1.0f;
    const bool stereoSource = sourceModeParam->load(relaxed) >= 0.5f;
    const float driftDepth = clampFloat(driftDepthParam->load(relaxed) * 0.01f, 0.0f, 1.0f);
    const float driftRate = clampFloat(driftRateParam->load(relaxed), 0.02f, 5.0f);
    const float duckAmount = clampFloat(duckParam->load(relaxed) * 0.01f, 0.0f, 1.0f);
    const float srFloat = static_cast<float>(sr);
    // One-pole coefficients for duckGain with time constants of 5 ms and 250 ms. At 48000 Hz the
    // attack is exp(-1/240), about 0.9958, and the release exp(-1/12000), about 0.9999.
    const float attack = sr > 0.0 ? std::exp(-1.0f / (0.005f * srFloat)) : 0.0f;
    const float release = sr > 0.0 ? std::exp(-1.0f / (0.25f * srFloat)) : 0.0f;
    // Only targets are set here. Feedback, diffusion and drive move sample by sample in
    // runFeedbackPath, and the mix in the output loop, so a jump of a control does not click.
    diffusionSmoothed.setTargetValue(clampFloat(diffusionParam->load(relaxed) * 0.01f, 0.0f, 1.0f));
    driveSmoothed.setTargetValue(driveGainFromPercent(driveParam->load(relaxed)));
    feedbackSmoothed.setTargetValue(feedbackParam->load(relaxed) * 0.01f);
    mixSmoothed.setTargetValue(mixParam->load(relaxed) * 0.01f);
    lowCutSmoothed.setTargetValue(lowCutParam->load(relaxed));
    highCutSmoothed.setTargetValue(highCutParam->load(relaxed));
    const bool freezeOn = freezeParam->load(relaxed) >= 0.5f;

    // The delay: free, or a note value at the host tempo.
    double delayTimeMs = delayTimeValue;
    // With sync on but no usable host tempo, the source stays at fallback and the free delay time
    // applies.
    auto delaySource = syncOn ? DelaySource::fallback : DelaySource::free;
    double bpm = 0.0;
    if (syncOn && readHostTempo(getPlayHead(), bpm))
    {
        const auto note = static_cast<size_t>(choiceIndex(noteDivisionParam->load(relaxed), 12));
        // A quarter note at 120 bpm lasts 60000 * 1 / 120 = 500 ms. The floor of 1 bpm keeps a
        // zero or negative tempo out of the division.
        const double tempoMs = 60000.0 * kNoteDivisions[note].quarterNotes / std::max(bpm, 1.0);
        delayTimeMs = std::clamp(tempoMs, 50.0, 4000.0);
        // Judged on the value before clamping, so the meter can tell a limited delay from an exact
        // one: 8000 ms plays as 4000 and reports clamped.
        delaySource = (tempoMs < 50.0 || tempoMs > 4000.0) ? DelaySource::clamped : DelaySource::tempo;
    }
    const float delayTime = static_cast<float>(delayTimeMs);

    const auto link = static_cast<GrainLink>(choiceIndex(grainLinkParam->load(relaxed), 2));
    const float grainDivisionValue = grainDivisionParam->load(relaxed);

    GrainBlockValues values {};
    values.shortestGrain = std::max(2, toSamples(0.05 * sr, 0, maxSamples));
    // Never below shortestGrain, so the clamp of a randomised length always gets bounds in the
    // right order. At 48000 Hz they are 2400 and 192000 samples.
    values.longestGrain = std::max(values.shortestGrain, toSamples(4.0 * sr, 0, maxSamples));
    // At least one sample: with a delay of 0 a grain would start on the sample that is only about
    // to be written.
    values.delaySamples = toSamples(static_cast<double>(delayTime) * 0.001 * sr, 1, maxSamples);

    // The grain length, before size randomisation.
    float grainTime = grainSizeValue;
    auto grainSource = GrainSource::free;
    if (link == GrainLink::equalsDelay)
    {
        // Uses the delay after sync has been resolved, so a linked grain follows the tempo too. A
        // free delay of 20 ms still gives a 50 ms grain.
        grainTime = std::clamp(delayTime, 50.0f, 4000.0f);
        grainSource = GrainSource::delay;
    }
    else if (link == GrainLink::division)
    {
        grainSource = GrainSource::fallback;
        // Asked again because the sync branch above may not have run. Without a positive tempo the
        // grain keeps its free size and reports fallback.
        if (readHostTempo(getPlayHead(), bpm) && bpm > 0.0)
        {
            const auto note = static_cast<size_t>(choiceIndex(grainDivisionValue, 12));
            const double tempoMs = 60000.0 * kNoteDivisions[note].quarterNotes / std::max(bpm, 1.0);
            grainSource = (tempoMs < 50.0 || tempoMs > 4000.0) ? GrainSource::clamped : GrainSource::tempo;
            grainTime = static_cast<float>(std::clamp(tempoMs, 50.0, 4000.0));
        }
    }
    values.grainSamples = toSamples(static_cast<double>(grainTime) * 0.001 * sr, 2, values.longestGrain);

    // The freeze latch: the loop length is fixed when it engages.
    if (!freezeOn)
    {
        // Only the latch drops; freezeLoopLength stays, because writeDelayLine goes on reading the
        // loop until freezeFade has run down to 0.
        freezeEngaged = false;
    }
    else if (!freezeEngaged && samplesWritten >= values.grainSamples)
    {
        const int64_t recorded = samplesWritten;
        // One sample less than the delay line; a loop of the full length would make the copy
        // source and the write position the same index.
        const int64_t longestLoop = std::max(1, delayLength - 1);
        const auto lengthChoice = static_cast<FreezeLength>(choiceIndex(freezeLengthParam->load(relaxed), 3));
        int64_t loop = 1;
        if (lengthChoice == FreezeLength::ring)
        {
            loop = std::clamp<int64_t>(std::min(recorded, longestLoop), 1, longestLoop);
        }
        else
        {
            // The farthest any grain can reach: stretched delay, scatter, two of the longest grains, 20 ms.
            double reach = std::ceil(values.delaySamples * (1.0 + 0.25 * driftDepth)
                                     + std::max(static_cast<double>(scatterMs), 0.0) * sr / 1000.0
                                     + 2.0 * values.grainSamples * (1.0 + std::clamp(sizeRandom, 0.0f, 1.0f))
                                     + 20.0 * sr / 1000.0);
            juce::AudioPlayHead::TimeSignature signature;
            if ((lengthChoice == FreezeLength::oneBar || lengthChoice == FreezeLength::twoBars)
                && readHostTempo(getPlayHead(), bpm, &signature) && bpm > 0.0)
            {
                // Counts the bar in quarter notes: 6/8 gives 6 * 4 / 8 = 3.
                const double beatsPerBar = (signature.numerator > 0 && signature.denominator > 0)
                                               ? signature.numerator * 4.0 / signature.denominator
                                               : 4.0;
                const double bars = lengthChoice == FreezeLength::twoBars ? 2.0 : 1.0;
                // The bar length replaces the computed reach. One bar of 4/4 at 120 bpm and 48000
                // Hz is 4 * 60 / 120 * 48000 = 96000 samples.
                reach = std::round(bars * beatsPerBar * 60.0 / bpm * sr);
            }
            loop = std::max<int64_t>(values.grainSamples, clampToInteger(reach, 0, maxSamples));
            // The loop may not reach back before the first recorded sample: of 96000 wanted
            // samples with 60000 recorded, 60000 are used.
            loop = std::clamp<int64_t>(std::min(loop, recorded), 1, longestLoop);
        }
        freezeLoopLength = static_cast<int32_t>(loop);
        freezeEngaged = true;
    }
    // Set in every block, so both engaging and releasing cross-fade in writeDelayLine instead of
    // switching abruptly.
    freezeFade.setTargetValue(freezeEngaged ? 1.0f : 0.0f);

    // The per-block grain values.
    const float grainCount = clampFloat(grainCountParam->load(relaxed), 2.0f, 16.0f);
    const auto& stats = windowTables.getStats(shape, taper);
    const float tiltGain = windowTables.getTiltGain(shape, tilt, taper);
    // Density 0 gives an overlap of 2 and density 100 gives grainCount: at density 50 and a count
    // of 10 it is 2 + 0.5 * 8 = 6.
    const float overlap = 2.0f + density * 0.01f * (grainCount - 2.0f);
    values.overlap = overlap;
    // Starting a grain every length / overlap samples keeps about that many sounding: 4800 samples
    // at overlap 6 start 800 apart.
    values.spacing = static_cast<int>(clampToInteger(static_cast<float>(values.grainSamples) / overlap, 1, maxSamples));
    // Grains reading unrelated material add in power, so their summed amplitude grows with the
    // root of the overlap; dividing by it holds the level steady as density changes.
    values.normGain = tiltGain * stats.levelGain / std::sqrt(overlap);
    // Kept off 0 and 1 because both the tilt and its complement are divisors below.
    values.tilt = clampFloat(tilt, 0.05f, 0.95f);
    // Each window half counts by the share of the grain it fills: at a tilt of 0.25 the first half
    // weighs a quarter and the second three quarters.
    const float tiltedMean = values.tilt * stats.meanFirstHalf + (1.0f - values.tilt) * stats.meanSecondHalf;
    const float tiltedEnergy = values.tilt * stats.meanSquareFirstHalf + (1.0f - values.tilt) * stats.meanSquareSecondHalf;
    const float sendLevel = tiltedMean * tiltGain * stats.levelGain;
    // Scales the send to the mean of a plain Hann window, so changing shape or tilt does not
    // change how strongly the loop regenerates. The guard avoids a division by zero.
    const float baseSend = sendLevel > 0.0f ? windowTables.shapeStats[WindowLut::hann].mean / sendLevel : 1.0f;
    // Above eight overlapping grains the send falls with the root of the excess: an overlap of 16
    // scales it by about 0.707.
    values.feedbackGain = overlap > 8.0f ? baseSend * std::pow(overlap / 8.0f, -0.5f) : baseSend;
    // Forward grains at one delay read the same samples, so they add in amplitude, as overlap *
    // mean, while unrelated grains add as the root of overlap * energy. The quotient of the two
    // brings forward grains to the level of the others.
    values.forwardGain = (tiltedMean > 0.0f && tiltedEnergy > 0.0f && overlap > 0.0f)
                             ? std::sqrt(tiltedEnergy / overlap) / tiltedMean
                             : 1.0f;
    // These map each part of the grain onto half of the window: at a tilt of 0.25 the rise scale
    // is 2, so position 0.25 lands on 0.5, the window's middle.
    values.riseScale = 0.5f / values.tilt;
    values.fallScale = 0.5f / (1.0f - values.tilt);
    values.useTukey = shape == WindowLut::tukey;
    // The taper was clamped to at least 0.01, so the divisor cannot be 0. A taper of 0.5 gives a
    // slope of 4.
    values.tukeySlope = values.useTukey ? 1.0f / (0.5f * taper) : 0.0f;
    values.shape = shape;
    values.scatterSamples = toSamples(static_cast<double>(scatterMs) * 0.001 * sr, 0, maxSamples);
    // While a reverse grain plays, it moves back by up to one grain length as the write position
    // moves forward by another. Leaving two longest grains free keeps the writer from overtaking
    // the samples it still has to read.
    values.longestDelay = std::max(1, delayLength - 2 * values.longestGrain - 1);
    // Normally 50 ms, but never above the set delay, so a shorter setting is not lengthened.
    values.shortestDelay = std::min(std::max(1, toSamples(0.05 * sr, 0, maxSamples)), values.delaySamples);
    values.jitter = jitter;
    values.sizeRandom = sizeRandom;
    values.gainDepth = std::min(gainRandom, 1.0f) * 0.75f;
    // A uniform draw within plus or minus d has variance d * d / 3, so this keeps the average
    // power unchanged. At the deepest setting, 0.75, gains run from 0.25 to 1.75 before the factor
    // of about 0.918.
    values.gainNormaliser = 1.0f / std::sqrt(1.0f + values.gainDepth * values.gainDepth / 3.0f);
    values.width = width;
    values.forwardShare = forwardShare;
    values.stereoSource = stereoSource;
    values.driftDepth = driftDepth;
    values.driftRate = driftRate;

    // Chunks never outlast the shortest delay a grain of this block can get,
    // so no grain reads a sample before it is written.
    int chunkLimit = (values.scatterSamples > 0 || driftDepth > 0.0f) ? values.shortestDelay : values.delaySamples;
    chunkLimit = std::max(1, std::min(n, chunkLimit));

    const float* inLeft = buffer.getReadPointer(0);
    // With a mono input both delay line channels record channel 0.
    const float* inRight = numIn > 1 ? buffer.getReadPointer(1) : inLeft;

    const GrainBuses buses { wetBus.getWritePointer(0), wetBus.getWritePointer(1), feedbackBus.getWritePointer(0),
                             feedbackBus.getWritePointer(1) };
    // The grains are summed into these buses, so what the previous block left there must go first.
    std::fill(buses.wetLeft, buses.wetLeft + n, 0.0f);
    std::fill(buses.wetRight, buses.wetRight + n, 0.0f);
    std::fill(buses.feedbackLeft, buses.feedbackLeft + n, 0.0f);
    std::fill(buses.feedbackRight, buses.feedbackRight + n, 0.0f);
    const DelayLineView delayLine { delayBuffer.getReadPointer(0), delayBuffer.getReadPointer(1), delayLength };

    int mostActive = 0;
    for (int pos = 0; pos < n;)
    {
        int64_t limit = chunkLimit;
        // A forward grain started earlier may sit closer to the write position than this block's
        // delays allow for, so its own gap caps the chunk as well. Reverse grains move away from
        // the write position and need no such cap.
        for (const auto& grain : grainPool.grains)
            if (grain.active && grain.step > 0)
                limit = std::min(limit, samplesWritten - grain.readPosition);
        // At least one sample, so the loop always advances, and never past the end of the block.
        const int length = static_cast<int>(std::min<int64_t>(n - pos, std::max<int64_t>(1, limit)));

        // Schedule: find the due samples of this chunk without walking every sample.
        int triggers = 0;
        for (int i = 0; i < length;)
        {
            // A countdown of 1 means the very next sample: from i = 0, a countdown of 5 is due at
            // offset 4.
            const int due = i + std::max(samplesUntilNextGrain, 1) - 1;
            if (due >= length)
            {
                // Carries the rest into the next chunk: with 100 left and 64 samples from i = 0,
                // 36 remain. Grain timing therefore does not depend on where chunks end.
                samplesUntilNextGrain -= length - i;
                break;
            }
            if (values.jitter > 0.0f)
            {
                const float r = nextRandomFloat();
                // Full jitter varies the spacing by up to 90 percent, so 800 becomes roughly 80 to
                // 1520 and never reaches zero.
                const float stretched = static_cast<float>(values.spacing)
                                        * (1.0f + (2.0f * r - 1.0f) * std::min(values.jitter, 1.0f) * 0.9f);
                samplesUntilNextGrain = static_cast<int>(clampToInteger(stretched, 1, maxSamples));
            }
            else
            {
                samplesUntilNextGrain = values.spacing;
            }
            // Starts past this limit are dropped, but the countdown has already moved on, so later
            // timing is unaffected.
            if (triggers < maxTriggersPerChunk)
                triggerOffsets[static_cast<size_t>(triggers++)] = due;
            i = due + 1;
        }

        for (int t = 0; t < triggers; ++t)
        {
            const int offset = triggerOffsets[static_cast<size_t>(t)];
            const int64_t startSample = samplesWritten + offset;

            // The draws, in their fixed order, each only when it applies.
            float drift = 1.0f;
            if (values.driftDepth > 0.0f && sr > 0.0)
            {
                // The phase comes from the absolute sample count, so it does not depend on how
                // blocks are cut. At full depth the delay swings between 0.75 and 1.25 times its
                // value.
                const double angle = juce::MathConstants<double>::twoPi * values.driftRate
                                     * static_cast<double>(startSample) / sr;
                drift = 1.0f + 0.25f * values.driftDepth * static_cast<float>(std::sin(angle));
            }
            int delay = static_cast<int>(clampToInteger(static_cast<float>(values.delaySamples) * drift, 0, maxSamples));
            if (values.scatterSamples > 0)
            {
                const float r = nextRandom(grainRandomState);
                // Maps the draw from 0..1 to -1..1: 0.25 with a scatter of 1000 gives -500. The
                // sum may drop below zero, which the next step corrects.
                delay += static_cast<int>((2.0f * r - 1.0f) * static_cast<float>(values.scatterSamples));
            }
            // The inner maximum keeps the upper bound from falling below the lower one when the
            // delay line leaves little room.
            delay = delay < values.shortestDelay ? values.shortestDelay
                                                 : std::min(delay, std::max(values.shortestDelay, values.longestDelay));

            int grainLength = values.grainSamples;
            if (values.sizeRandom > 0.0f)
            {
                const float r = nextRandom(grainRandomState);
                const float sized = static_cast<float>(values.grainSamples)
                                    * (1.0f + (2.0f * r - 1.0f) * std::min(values.sizeRandom, 1.0f));
                grainLength = static_cast<int>(
                    clampToInteger(sized, values.shortestGrain, values.longestGrain));
            }

            float gain = 1.0f;
            if (values.gainDepth > 0.0f)
            {
                const float r = nextRandom(grainRandomState);
                gain = std::max(0.0f, 1.0f + (2.0f * r - 1.0f) * values.gainDepth) * values.gainNormaliser;
            }

            // Flips before the slot search, so consecutive starts alternate sides even when a
            // grain is lost.
            panSide = -panSide;
            const float panDraw = nextRandom(grainRandomState);
            // Angle 0 is left and half pi is right, and cosine and sine keep the power constant
            // across the arc. At full width on the positive side, a draw of 0 gives 0.75 of the
            // arc and a draw of 1 its end.
            const float angle = (0.5f + 0.5f * values.width * panSide * (0.5f + 0.5f * panDraw))
                                * juce::MathConstants<float>::halfPi;

            bool forward = false;
            if (values.forwardShare > 0.0f)
                forward = values.forwardShare > nextRandom(grainRandomState);

            int slot = -1;
            for (int k = 0; k < GrainPool::maxGrains; ++k)
            {
                // Starts after the slot taken last and wraps round, so a free slot is usually met
                // early.
                const int candidate = (grainPool.nextSlot + k) % GrainPool::maxGrains;
                if (!grainPool.grains[static_cast<size_t>(candidate)].active)
                {
                    slot = candidate;
                    break;
                }
            }
            if (slot < 0)
                continue; // every slot sounds: this grain is lost, its draws stay spent

            grainPool.nextSlot = (slot + 1) % GrainPool::maxGrains;
            auto& grain = grainPool.grains[static_cast<size_t>(slot)];
            const float cosine = std::cos(angle);
            const float sine = std::sin(angle);
            // The random gain and forward correction reach the output gains only; the feedback
            // gains leave them out, so they cannot change how the loop builds up.
            const float outputGain = forward ? gain * values.forwardGain : gain;
            grain.active = true;
            // An absolute sample count, not a delay line index, so it can be compared with
            // samplesWritten. It is negative while less than the delay has been recorded.
            grain.readPosition = startSample - delay;
            grain.age = 0;
            grain.length = grainLength;
            grain.inverseLength = 1.0f / static_cast<float>(grainLength);
            grain.normGain = values.normGain;
            grain.feedbackGainLeft = cosine * values.feedbackGain;
            grain.feedbackGainRight = sine * values.feedbackGain;
            grain.outputGainLeft = outputGain * cosine;
            grain.outputGainRight = outputGain * sine;
            // Counted from the start of the block, not of the chunk, to match the bus positions.
            grain.startOffset = pos + offset;
            grain.shape = values.shape;
            grain.tilt = values.tilt;
            grain.riseScale = values.riseScale;
            grain.fallScale = values.fallScale;
            grain.useTukeyTaper = values.useTukey;
            grain.tukeySlope = values.tukeySlope;
            grain.step = forward ? 1 : -1;
            // A stereo grain reads the channel of the side it is panned to; -1 means no single
            // channel is picked.
            grain.sourceChannel = values.stereoSource ? (panSide > 0.0f ? 1 : 0) : -1;
            grain.peak = 0.0f;
        }

        // Render every sounding grain, slot by slot.
        for (auto& grain : grainPool.grains)
        {
            if (!grain.active)
                continue;
            const int first = std::max(pos, grain.startOffset);
            // Stops at the chunk end or when the grain runs out: with first at 100, a length of
            // 4800 and an age of 4700, it ends by 200.
            const int last = std::min(pos + length, first + grain.length - grain.age);
            // Positions restart at 0 in the next block, where a leftover offset would hold a
            // sounding grain back.
            grain.startOffset = 0;
            if (last > first)
            {
                const float* table = grain.useTukeyTaper ? windowTables.shapes[WindowLut::hann].data()
                                                         : windowTables.tableFor(grain.shape);
                renderGrain(grain, table, delayLine, buses, first, last);
            }
            if (grain.age >= grain.length)
                grain.active = false;
        }

        // Must come before writeDelayLine, which records the returns made here for the same
        // samples and then advances samplesWritten.
        runFeedbackPath(pos, length, makeupGain);
        writeDelayLine(inLeft, inRight, pos, length);

        int active = 0;
        for (const auto& grain : grainPool.grains)
            active += grain.active ? 1 : 0;
        // Counted at the end of each chunk, after finished grains have been released; the meter
        // gets the block's highest count.
        mostActive = std::max(mostActive, active);
        pos += length;
    }

    meterActiveGrains.store(mostActive, relaxed);
    meterOverlap.store(overlap, relaxed);
    meterDelayMs.store(delayTime, relaxed);
    meterDelaySource.store(static_cast<int32_t>(delaySource), relaxed);
    meterFreezeEngaged.store(freezeEngaged, relaxed);
    meterGrainMs.store(grainTime, relaxed);
    meterGrainSource.store(static_cast<int32_t>(grainSource), relaxed);
    publishGrainMeter();

    // The equal-power mix of the dry input and the ducked grains.
    float* outLeft = buffer.getWritePointer(0);
    float* outRight = numOut > 1 ? buffer.getWritePointer(1) : nullptr;
    const float* wetLeft = wetBus.getReadPointer(0);
    const float* wetRight = wetBus.getReadPointer(1);
    const bool mixSteady = !mixSmoothed.isSmoothing();
    // At a mix of 0.5 both gains are about 0.707, so their squares still add up to 1.
    const float steadyMix = mixSmoothed.getTargetValue() * juce::MathConstants<float>::halfPi;
    const float steadyDry = std::cos(steadyMix);
    const float steadyWet = std::sin(steadyMix);
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        float dry = steadyDry;
        float wet = steadyWet;
        if (!mixSteady)
        {
            const float m = mixSmoothed.getNextValue() * juce::MathConstants<float>::halfPi;
            dry = std::cos(m);
            wet = std::sin(m);
        }

        if (outRight != nullptr)
        {
            const float xLeft = outLeft[i];
            // Both inputs are read before either output is written, since they share the buffer.
            // With a mono input, channel 1 holds no input, so the left sample stands in for it.
            const float xRight = numIn > 1 ? outRight[i] : xLeft;
            const float duck = duckGain(xLeft, xRight, attack, release, duckAmount);
            outLeft[i] = duck * wet * wetLeft[i] + xLeft * dry;
            outRight[i] = duck * wet * wetRight[i] + xRight * dry;
            updatePeak(inputPeak, xLeft);
            updatePeak(inputPeak, xRight);
            updatePeak(outputPeak, outLeft[i]);
            updatePeak(outputPeak, outRight[i]);
        }
        else
        {
            const float x = outLeft[i];
            const float duck = duckGain(x, x, attack, release, duckAmount);
            // A centred grain carries about 0.707 on each side; the sum, 1.414, times 0.7071
            // returns it to 1.
            outLeft[i] = (wetLeft[i] + wetRight[i]) * (duck * wet * 0.70710677f) + x * dry;
            updatePeak(inputPeak, x);
            updatePeak(outputPeak, outLeft[i]);
        }
    }

    // The peaks are gathered in locals and handed over once, which keeps these atomics out of the
    // sample loop.
    updatePeakAtomic(peakIn, inputPeak);
    updatePeakAtomic(peakOut, outputPeak);
}

// Audio thread: the four cut filters over a stretch of samples, sample by sample
// through each filter. The filters hold separate states, so the left and right
// chains, and the high cut one sample behind the low cut, can run interleaved:
// four independent recursions that the processor overlaps.
TAVREL_FLATTEN static void cutFiltersRun(juce::dsp::IIR::Filter<float>& lowLeft, juce::dsp::IIR::Filter<float>& lowRight,
                                         juce::dsp::IIR::Filter<float>& highLeft,
                                         juce::dsp::IIR::Filter<float>& highRight, float* left, float* right,
                                         int count) noexcept
{
    if (count <= 0)
        return;
    // The first sample passes the low cut alone, so in the loop the high cut always finds sample k
    // - 1 already low-cut.
    left[0] = lowLeft.processSample(left[0]);
    right[0] = lowRight.processSample(right[0]);
    for (int k = 1; k < count; ++k)
    {
        left[k] = lowLeft.processSample(left[k]);
        right[k] = lowRight.processSample(right[k]);
        left[k - 1] = highLeft.processSample(left[k - 1]);
        right[k - 1] = highRight.processSample(right[k - 1]);
    }
    // The last sample has only had its low cut so far. With a count of 1 this is the only high cut
    // step.
    left[count - 1] = highLeft.processSample(left[count - 1]);
    right[count - 1] = highRight.processSample(right[count - 1]);
}

// Audio thread: filters, diffuses and saturates the grains' feedback send of one chunk.
// Worked in runs of at most 32 samples (the cut-off update grid), each stage over
// the whole run in turn: the stages hold separate states, so every sample gets
// the same arithmetic as when it passes all stages before the next sample.
void TavrelProcessor::runFeedbackPath(int start, int length, float makeupGain) noexcept
{
    const float* sendLeft = feedbackBus.getReadPointer(0);
    const float* sendRight = feedbackBus.getReadPointer(1);
    float* returnLeft = feedbackReturn.getWritePointer(0);
    float* returnRight = feedbackReturn.getWritePointer(1);
    float sum = 0.0f;

    alignas(32) float feedback[32];
    alignas(32) float diffusion[32];
    alignas(32) float drive[32];
    alignas(32) float left[32];
    alignas(32) float right[32];
    alignas(32) float diffusedLeft[32];
    alignas(32) float diffusedRight[32];

    const int end = start + length;
    for (int i = start; i < end;)
    {
        // The countdown survives between calls, so the filters update every 32 samples however
        // chunks and blocks fall.
        if (cutUpdateCountdown <= 0)
        {
            updateCutFilters();
            cutUpdateCountdown = 32;
        }
        // Ends at the chunk's end or the next filter update: with a countdown of 20 and 100
        // samples left, the runs are 20, 32, 32 and 16. It never exceeds 32, the size of the work
        // arrays.
        const int run = std::min(end - i, static_cast<int>(cutUpdateCountdown));

        // A smoother at rest gives its target every step.
        const auto steps = [run](juce::SmoothedValue<float>& smoother, float* values, float scale) {
            if (smoother.isSmoothing())
                for (int k = 0; k < run; ++k)
                    values[k] = smoother.getNextValue() * scale;
            else
                std::fill(values, values + run, smoother.getTargetValue() * scale);
        };
        // The makeup is folded into the feedback amount, so it acts ahead of the filters and the
        // drive.
        steps(feedbackSmoothed, feedback, makeupGain);
        steps(diffusionSmoothed, diffusion, 1.0f);
        steps(driveSmoothed, drive, 1.0f);
        for (int k = 0; k < run; ++k)
        {
            left[k] = feedback[k] * sendLeft[i + k];
            right[k] = feedback[k] * sendRight[i + k];
        }

        // The low cut (high-pass) comes first.
        cutFiltersRun(lowCutLeft, lowCutRight, highCutLeft, highCutRight, left, right, run);

        // The stages always run, so their memory follows the signal whatever the amount.
        std::copy(left, left + run, diffusedLeft);
        std::copy(right, right + run, diffusedRight);
        for (auto& stage : diffuserLeft)
            stage.processRun(diffusedLeft, run);
        for (auto& stage : diffuserRight)
            stage.processRun(diffusedRight, run);

        for (int k = 0; k < run; ++k)
        {
            // A linear blend: 0 keeps the filtered signal and 1 replaces it with the diffused one.
            const float mixedLeft = left[k] + (diffusedLeft[k] - left[k]) * diffusion[k];
            const float mixedRight = right[k] + (diffusedRight[k] - right[k]) * diffusion[k];
            returnLeft[i + k] = driveShape(mixedLeft, drive[k]);
            returnRight[i + k] = driveShape(mixedRight, drive[k]);
        }
        // A NaN or infinity in any return survives the additions, so one test after the loop
        // covers the whole chunk.
        for (int k = 0; k < run; ++k)
            sum += returnLeft[i + k] + returnRight[i + k];

        cutUpdateCountdown -= run;
        i += run;
    }

    // Only a NaN gets a bounded signal here: drop it rather than feed it back.
    if (!std::isfinite(sum))
    {
        // A NaN left in the diffusers' memory would return in later chunks, so they are reset
        // along with silencing this chunk's returns.
        resetDiffusers();
        std::fill(returnLeft + start, returnLeft + end, 0.0f);
        std::fill(returnRight + start, returnRight + end, 0.0f);
    }
}

// Audio thread: records input plus feedback, or re-writes the freeze loop.
void TavrelProcessor::writeDelayLine(const float* inLeft, const float* inRight, int start, int length) noexcept
{
    float* left = delayBuffer.getWritePointer(0);
    float* right = delayBuffer.getWritePointer(1);
    const float* returnLeft = feedbackReturn.getReadPointer(0);
    const float* returnRight = feedbackReturn.getReadPointer(1);
    // One bad input sample must not poison 14 seconds of delay line (or a loop forever).
    const auto finiteOrZero = [](float x) { return std::isfinite(x) ? x : 0.0f; };

    // With the fade at rest on 0 no loop sample is needed, so recording can go in straight runs.
    if (!freezeFade.isSmoothing() && freezeFade.getCurrentValue() <= 0.0f)
    {
        for (int i = start; i < start + length;)
        {
            // Splits at the end of the delay line: at index 90 of 100, 25 samples are written as
            // 10 and then 15.
            const int run = std::min(start + length - i, delayLength - writeIndex);
            for (int k = 0; k < run; ++k, ++i)
            {
                left[writeIndex + k] = finiteOrZero(inLeft[i]) + returnLeft[i];
                right[writeIndex + k] = finiteOrZero(inRight[i]) + returnRight[i];
            }
            writeIndex += run;
            if (writeIndex >= delayLength)
                writeIndex = 0;
            samplesWritten += run;
        }
        return;
    }

    const int loop = std::max(1, static_cast<int>(freezeLoopLength));
    for (int i = start; i < start + length; ++i)
    {
        const float fade = freezeFade.getNextValue();
        // Copies from one loop length back: at index 50 with a loop of 200 and a delay line of
        // 1000, -150 wraps to 850. The loop is shorter than the line, so one addition is enough.
        int source = writeIndex - loop; // writeIndex is samplesWritten modulo the length
        if (source < 0)
            source += delayLength;
        const float a = finiteOrZero(inLeft[i]) + returnLeft[i];
        const float b = finiteOrZero(inRight[i]) + returnRight[i];
        if (fade <= 0.0f)
        {
            left[writeIndex] = a;
            right[writeIndex] = b;
        }
        else if (fade >= 1.0f)
        {
            // Input and feedback are left out, and the samples are copied unscaled, so the loop
            // repeats without decaying.
            left[writeIndex] = left[source];
            right[writeIndex] = right[source];
        }
        else
        {
            // A fade of 0.25 writes a quarter of the loop and three quarters of the new signal.
            left[writeIndex] = fade * left[source] + (1.0f - fade) * a;
            right[writeIndex] = fade * right[source] + (1.0f - fade) * b;
        }
        if (++writeIndex >= delayLength)
            writeIndex = 0;
        // Goes on counting while frozen, because grain positions, drift phase and chunk limits are
        // measured from it and must stay in step with writeIndex.
        ++samplesWritten;
    }
}

// Audio thread: the ducking gain for one input pair; advances the follower.
float TavrelProcessor::duckGain(float left, float right, float attack, float release, float duckAmount) noexcept
{
    const float level = (std::abs(left) + std::abs(right)) * 0.5f;
    const float coefficient = level > duckEnvelope ? attack : release;
    duckEnvelope = level + (duckEnvelope - level) * coefficient;
    // Without this a single NaN would stay in the follower for good, since each value is built on
    // the last.
    if (!std::isfinite(duckEnvelope))
        duckEnvelope = 0.0f;
    // Tested only after the follower has moved, so raising the amount later starts from the
    // current level, not a stale one.
    if (duckAmount <= 0.0f)
        return 1.0f;
    // An envelope of 0.1 gives half of the full reduction: the gain is 0.5 at an amount of 1 and
    // 0.75 at 0.5. The quotient stays below 1, so the gain stays above 0.
    return 1.0f - duckEnvelope / (duckEnvelope + 0.1f) * duckAmount;
}
