// The engine's fast paths (vectorised grain rendering, the skipping scheduler,
// both channels of the filters and diffusers at once, the steady-mix shortcut)
// against the plain engine written one sample at a time from its formulas: the
// output must be the same, bit for bit. The one approximation is the feedback
// saturator's tanh: every feedback sample is checked against std::tanh within
// its stated bound, and the plain engine then goes on with the engine's value.
#include "PluginProcessor.h"
#include "engine/EngineMaths.h"
#include "engine/Saturator.h"
#include "support/CaseName.h"
#include "support/RenderedAudio.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace
{
// The grain engine without a host transport, as plain as it can be written.
class PlainEngine
{
public:
    // The audio must already be set up and prepared, because the window tables, the block size and
    // the starting parameter values are read here. The seed has to be the engine's own, or the
    // random draws part ways at the first grain.
    PlainEngine(RenderedAudio& audioToFollow, uint32_t seed)
        : audio(audioToFollow), tables(audio.processor->getWindowTables()), sr(audio.sampleRate), instanceSeed(seed)
    {
        // Fourteen seconds plus one sample, for example 672001 at 48 kHz. Every wrap-around below
        // uses this length, so it has to match the engine's line for the final comparison.
        delayLength = static_cast<int>(14.0 * sr) + 1;
        left.assign(static_cast<size_t>(delayLength), 0.0f);
        right.assign(static_cast<size_t>(delayLength), 0.0f);
        grainRandomState = seed;
        // Grain timing draws from a state of its own, so the number of draws a grain takes cannot
        // shift when later grains start.
        schedulerRandomState = deriveSchedulerState(seed);
        for (auto& bus : buses)
            for (auto& channel : bus)
                channel.assign(static_cast<size_t>(audio.blockSize), 0.0f);

        // All ramps last 20 ms, which is 960 samples at 48 kHz.
        for (auto* smoother : { &feedback, &mix, &lowCut, &highCut, &diffusion, &drive, &freezeFade })
            smoother->reset(sr, 0.02);
        // Current and target are set together so that the first block starts on the settings
        // instead of ramping up from zero.
        feedback.setCurrentAndTargetValue(audio.raw("feedback") * 0.01f);
        mix.setCurrentAndTargetValue(audio.raw("mix") * 0.01f);
        lowCut.setCurrentAndTargetValue(audio.raw("lowCut"));
        highCut.setCurrentAndTargetValue(audio.raw("highCut"));
        diffusion.setCurrentAndTargetValue(std::clamp(audio.raw("diffusion") * 0.01f, 0.0f, 1.0f));
        drive.setCurrentAndTargetValue(driveGainFromPercent(audio.raw("drive")));
        freezeFade.setCurrentAndTargetValue(0.0f);

        // Remembers the cut-offs the filters are built with, so the first update in process leaves
        // the coefficients alone unless a value has moved.
        lastLowHz = clampCut(lowCut.getCurrentValue(), 20.0f);
        lastHighHz = clampCut(highCut.getCurrentValue(), 500.0f);
        for (int side = 0; side < 2; ++side)
        {
            // Each filter gets a coefficients object of its own. Later changes overwrite its
            // contents in place, which keeps the filter's memory running.
            lowCutFilters[side].coefficients = new juce::dsp::IIR::Coefficients<float>(highPass(lastLowHz));
            highCutFilters[side].coefficients = new juce::dsp::IIR::Coefficients<float>(lowPass(lastHighHz));
            lowCutFilters[side].reset();
            highCutFilters[side].reset();
            const float stageMs[4] = { 4.7f, 8.3f, 13.9f, 21.7f };
            for (int k = 0; k < 4; ++k)
            {
                // Delay lengths are rounded, not truncated: at 48 kHz 4.7 ms is 225.6 samples and
                // becomes 226. The lower limit of one sample keeps the index arithmetic valid.
                const float length = static_cast<float>(sr) * (stageMs[k] * 0.001f);
                diffusers[side][k].assign(static_cast<size_t>(std::max(1L, std::lrint(length))), 0.0f);
                diffuserIndex[side][k] = 0;
            }
        }
    }

    // Works in place on at most audio.blockSize samples, the size the buses were given. Parameters
    // are read once. Then sub-blocks run in a fixed order: start grains, render them, compute the
    // feedback and write the delay line. Last, the wet bus is mixed with the dry input still in
    // the buffer.
    void process(juce::AudioBuffer<float>& buffer, int numIn, int numOut)
    {
        const int n = buffer.getNumSamples();
        const float* inL = buffer.getReadPointer(0);
        const float* inR = numIn > 1 ? buffer.getReadPointer(1) : inL;

        const float delayTime = audio.raw("delayTime");
        const float grainSize = audio.raw("grainSize");
        const float density = audio.raw("density");
        const float width = audio.raw("width") * 0.01f;
        const float jitter = audio.raw("jitter") * 0.01f;
        const float scatterMs = audio.raw("delayScatter");
        const float sizeRandom = audio.raw("sizeRandom") * 0.01f;
        const float gainRandom = audio.raw("gainRandom") * 0.01f;
        const int shape = std::clamp(static_cast<int>(audio.raw("grainShape")), 0, 4);
        // Squeezes the tilt from 0..1 into 0.05..0.95, so 0.2 becomes 0.23. Neither side of the
        // window can shrink to nothing, and the divisions by tC and 1 - tC stay finite.
        const float tilt = 0.5f + (std::clamp(audio.raw("grainTilt"), 0.0f, 1.0f) - 0.5f) * 0.9f;
        const float taper = std::clamp(audio.raw("tukeyTaper"), 0.01f, 1.0f);
        const float forwardShare = std::clamp(audio.raw("direction") * 0.01f, 0.0f, 1.0f);
        const float makeupDb = audio.raw("regenMakeup");
        // Decibels to gain, with 3 dB giving about 1.41. Values above 6 dB are held at 6, and zero
        // or less means exactly 1.
        const float makeup = makeupDb <= 0.0f ? 1.0f : std::pow(10.0f, std::min(makeupDb, 6.0f) * 0.05f);
        const bool stereoSource = audio.raw("sourceMode") >= 0.5f;
        const float driftDepth = std::clamp(audio.raw("driftDepth") * 0.01f, 0.0f, 1.0f);
        const float driftRate = std::clamp(audio.raw("driftRate"), 0.02f, 5.0f);
        const float duck = std::clamp(audio.raw("duck") * 0.01f, 0.0f, 1.0f);
        const float srFloat = static_cast<float>(sr);
        // One-pole factors for the ducking envelope: 5 ms when the level rises, 250 ms when it
        // falls.
        const float attack = std::exp(-1.0f / (0.005f * srFloat));
        const float release = std::exp(-1.0f / (0.25f * srFloat));
        diffusion.setTargetValue(std::clamp(audio.raw("diffusion") * 0.01f, 0.0f, 1.0f));
        drive.setTargetValue(driveGainFromPercent(audio.raw("drive")));
        feedback.setTargetValue(audio.raw("feedback") * 0.01f);
        mix.setTargetValue(audio.raw("mix") * 0.01f);
        lowCut.setTargetValue(audio.raw("lowCut"));
        highCut.setTargetValue(audio.raw("highCut"));
        const bool freezeOn = audio.raw("freeze") >= 0.5f;
        const int link = std::clamp(static_cast<int>(audio.raw("grainLink")), 0, 2);

        const auto D = static_cast<int64_t>(std::max(1.0, std::trunc(delayTime * 0.001 * sr)));
        // Only link 1 ties the grain length to the delay time, held within 50 to 4000 ms. The
        // values 0 and 2 both use the grain size.
        const float grainTime = link == 1 ? std::clamp(delayTime, 50.0f, 4000.0f) : grainSize;
        const auto G = static_cast<int64_t>(std::max(2.0, std::trunc(grainTime * 0.001 * sr)));

        // The freeze engages once per press, and only when at least one grain length has been
        // recorded. Its loop length is fixed at that moment and kept after release, so the
        // fade-out still reads the same loop.
        if (!freezeOn)
            freezeEngaged = false;
        else if (!freezeEngaged && samplesWritten >= G)
        {
            const int64_t W = samplesWritten;
            const int64_t M = std::max(1, delayLength - 1);
            int64_t L = 1;
            if (std::clamp(static_cast<int>(audio.raw("freezeLength")), 0, 3) == 0)
                L = std::max<int64_t>(1, std::min(W, M));
            else
            {
                // Covers the furthest a grain may reach back: the delay with its drift, the
                // scatter, twice the longest grain and 20 ms to spare. With D and G both 4800 at
                // 48 kHz and no drift, scatter or size change, that is 4800 + 9600 + 960 = 15360
                // samples. What has been written so far and the line length cap it.
                const double R =
                    std::ceil(D * (1.0 + 0.25 * driftDepth) + std::max<double>(scatterMs, 0.0) * sr / 1000.0
                              + 2.0 * G * (1.0 + std::clamp(sizeRandom, 0.0f, 1.0f)) + 20.0 * sr / 1000.0);
                L = std::clamp<int64_t>(std::min(std::max(G, static_cast<int64_t>(R)), W), 1, M);
            }
            freezeLoopLength = L;
            freezeEngaged = true;
        }
        freezeFade.setTargetValue(freezeEngaged ? 1.0f : 0.0f);

        const float gc = std::clamp(audio.raw("grainCount"), 2.0f, 16.0f);
        const auto& stats = tables.getStats(shape, taper);
        const float tiltGain = tables.getTiltGain(shape, tilt, taper);
        // The number of overlapping grains, from 2 up to the grain count: density 90 and count 12
        // give 2 + 0.9 * 10 = 11. A grain of 5760 samples then starts every 523 samples, and the
        // level falls with the square root of the overlap.
        const float O = 2.0f + density * 0.01f * (gc - 2.0f);
        const auto S = std::max<int64_t>(1, static_cast<int64_t>(static_cast<float>(G) / O));
        const float normGain = tiltGain * stats.levelGain / std::sqrt(O);
        const float tC = std::clamp(tilt, 0.05f, 0.95f);
        // Mean and mean square of the tilted window. Its first half fills the share tC of the
        // grain and its second half the rest, so each half's figure is weighted by that share.
        const float m = tC * stats.meanFirstHalf + (1.0f - tC) * stats.meanSecondHalf;
        const float e = tC * stats.meanSquareFirstHalf + (1.0f - tC) * stats.meanSquareSecondHalf;
        const float k = m * tiltGain * stats.levelGain;
        const float base = k > 0.0f ? tables.shapeStats[WindowLut::hann].mean / k : 1.0f;
        // Beyond eight overlapping grains the feedback gain drops with the square root of the
        // excess. At 11 it is multiplied by about 0.85.
        const float fbGain = O > 8.0f ? base * std::pow(O / 8.0f, -0.5f) : base;
        const float fwdGain = (m > 0.0f && e > 0.0f && O > 0.0f) ? std::sqrt(e / O) / m : 1.0f;
        const bool useTukey = shape == WindowLut::tukey;
        const float tukeySlope = useTukey ? 1.0f / (0.5f * taper) : 0.0f;
        const auto sc = static_cast<int64_t>(std::trunc(scatterMs * 0.001 * sr));
        const auto Gmin = std::max<int64_t>(2, static_cast<int64_t>(0.05 * sr));
        const auto Gmax = std::max<int64_t>(Gmin, static_cast<int64_t>(4.0 * sr));
        // A backward grain moves away from the write position by two samples per sample, so after
        // Gmax samples it has fallen 2 * Gmax further behind. This limit keeps even the longest
        // one from reaching data already overwritten. At 48 kHz it is 288000 samples, or six
        // seconds.
        const auto Dmax = std::max<int64_t>(1, delayLength - 2 * Gmax - 1);
        const auto Dmin = std::min<int64_t>(std::max<int64_t>(1, static_cast<int64_t>(0.05 * sr)), D);
        // The random gain varies evenly by up to gr either way, which raises the mean square to 1
        // + gr * gr / 3. The factor gn takes that back: at full depth gr is 0.75 and gn about
        // 0.918.
        const float gr = std::min(gainRandom, 1.0f) * 0.75f;
        const float gn = 1.0f / std::sqrt(1.0f + gr * gr / 3.0f);

        for (auto& bus : buses)
            for (auto& channel : bus)
                std::fill(channel.begin(), channel.end(), 0.0f);

        // Grains started in a sub-block read the line before the sub-block is written to it, so it
        // may be no longer than the shortest delay a new grain can get. With scatter or drift that
        // is Dmin, otherwise D itself.
        int64_t C = (sc > 0 || driftDepth > 0.0f) ? Dmin : D;
        C = std::max<int64_t>(1, std::min<int64_t>(n, C));
        int mostActive = 0;
        for (int pos = 0; pos < n;)
        {
            // Forward grains from earlier blocks may have started under a shorter delay, so their
            // present distance to the write position limits the sub-block as well. Backward grains
            // only move further away and need no limit.
            int64_t limit = C;
            for (const auto& grain : grains)
                if (grain.active && grain.step > 0)
                    limit = std::min(limit, samplesWritten - grain.readPosition);
            // At least one sample, or the loop would never advance.
            const int len = static_cast<int>(std::min<int64_t>(n - pos, std::max<int64_t>(1, limit)));

            std::vector<int> offsets;
            for (int i = 0; i < len; ++i)
                if (--countdown <= 0)
                {
                    // Jitter scales the spacing by 1 plus or minus 0.9 times its depth. At 70
                    // percent the factor runs from 0.37 to 1.63, so a spacing of 523 becomes 193
                    // to 852 samples. The minimum of 1 keeps the countdown from being reset to
                    // zero.
                    countdown = jitter <= 0.0f
                                    ? static_cast<int>(S)
                                    : std::max(1, static_cast<int>(static_cast<float>(S)
                                                                   * (1.0f
                                                                      + (2.0f * nextRandom(schedulerRandomState) - 1.0f)
                                                                            * std::min(jitter, 1.0f) * 0.9f)));
                    offsets.push_back(i);
                }

            for (int o : offsets)
            {
                // From here on the order of draws is fixed: scatter, size, gain, pan, direction.
                // The pan draw is always taken, the others only when their setting is above zero.
                // Moving, adding or dropping one changes every later grain.
                const int64_t N = samplesWritten + o;
                float driftFactor = 1.0f;
                if (driftDepth > 0.0f)
                    driftFactor = 1.0f
                                  + 0.25f * driftDepth
                                        * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * driftRate
                                                                      * static_cast<double>(N) / sr));
                auto d = static_cast<int64_t>(static_cast<float>(D) * driftFactor);
                if (sc > 0)
                    d += static_cast<int64_t>((2.0f * nextRandom(grainRandomState) - 1.0f) * static_cast<float>(sc));
                d = d < Dmin ? Dmin : std::min(d, std::max(Dmin, Dmax));
                int64_t gl = G;
                if (sizeRandom > 0.0f)
                    gl = std::clamp<int64_t>(
                        static_cast<int64_t>(
                            static_cast<float>(G)
                            * (1.0f + (2.0f * nextRandom(grainRandomState) - 1.0f) * std::min(sizeRandom, 1.0f))),
                        Gmin, Gmax);
                float g = 1.0f;
                if (gr > 0.0f)
                    g = std::max(0.0f, 1.0f + (2.0f * nextRandom(grainRandomState) - 1.0f) * gr) * gn;
                panSide = -panSide;
                // Position 0.5 is the centre, where cosine and sine are equal. At zero width each
                // grain sits there. At full width the draw puts it between 0.75 and 1 on one side
                // or between 0 and 0.25 on the other, with constant power across the range.
                const float angle = (0.5f + 0.5f * width * panSide * (0.5f + 0.5f * nextRandom(grainRandomState)))
                                    * (juce::MathConstants<float>::pi / 2.0f);
                const bool forward = forwardShare > 0.0f && forwardShare > nextRandom(grainRandomState);

                int slot = -1;
                // The search starts after the slot used last and goes round once, so slots are
                // taken in turn. The choice matters to the result because grains are summed in
                // slot order.
                for (int s = 0; s < 32 && slot < 0; ++s)
                    if (!grains[static_cast<size_t>((nextSlot + s) % 32)].active)
                        slot = (nextSlot + s) % 32;
                // With all 32 slots busy the grain is dropped, but its draws have been taken and
                // the pan side has flipped, so the grains after it come out the same.
                if (slot < 0)
                    continue;
                nextSlot = (slot + 1) % 32;
                auto& grain = grains[static_cast<size_t>(slot)];
                // Both the random gain and the forward correction reach the output gains only. The
                // feedback gains below use the pan and fbGain alone.
                const float gPrime = forward ? g * fwdGain : g;
                grain.active = true;
                // Can be negative while little has been recorded. The double modulo in the
                // rendering loop folds it back into the line, where unwritten places still hold
                // zero.
                grain.readPosition = N - d;
                grain.age = 0;
                grain.length = static_cast<int32_t>(gl);
                grain.inverseLength = 1.0f / static_cast<float>(gl);
                grain.normGain = normGain;
                grain.feedbackGainLeft = std::cos(angle) * fbGain;
                grain.feedbackGainRight = std::sin(angle) * fbGain;
                grain.outputGainLeft = gPrime * std::cos(angle);
                grain.outputGainRight = gPrime * std::sin(angle);
                grain.startOffset = pos + o;
                grain.shape = shape;
                grain.tilt = tC;
                grain.riseScale = 0.5f / tC;
                grain.fallScale = 0.5f / (1.0f - tC);
                grain.useTukeyTaper = useTukey;
                grain.tukeySlope = tukeySlope;
                grain.step = forward ? 1 : -1;
                grain.sourceChannel = stereoSource ? (panSide > 0.0f ? 1 : 0) : -1;
            }

            // Grains are added in slot order. Floating-point sums depend on their order, so any
            // other order could change the last bits.
            for (auto& grain : grains)
            {
                if (!grain.active)
                    continue;
                const int first = std::max(pos, grain.startOffset);
                const int last = std::min(pos + len, first + grain.length - grain.age);
                // The start offset counts only in the block in which the grain began. Left in
                // place, it would delay the grain again in the next block.
                grain.startOffset = 0;
                const float* table = tables.shapes[static_cast<size_t>(grain.useTukeyTaper ? 0 : grain.shape)].data();
                for (int i = first; i < last; ++i)
                {
                    const auto idx =
                        static_cast<size_t>(((grain.readPosition % delayLength) + delayLength) % delayLength);
                    const float x = grain.sourceChannel < 0 ? (right[idx] + left[idx]) * 0.5f
                                                            : (grain.sourceChannel == 0 ? left[idx] : right[idx]);
                    const float p = static_cast<float>(grain.age) * grain.inverseLength;
                    // Maps the grain's progress so that the window's middle falls at the tilt.
                    // With a tilt of 0.23, progress 0.23 gives 0.5 and progress 0.615 gives 0.75.
                    const float u =
                        grain.riseScale * std::min(grain.tilt, p) + grain.fallScale * std::max(0.0f, p - grain.tilt);
                    float position = u;
                    if (grain.useTukeyTaper)
                    {
                        const float c = std::clamp(u, 0.0f, 1.0f);
                        // Builds the Tukey shape from the first half of table 0. With a taper of
                        // 0.3, position 0.075 reads the table at 0.25, and from 0.15 to 0.85 the
                        // reading stays at the midpoint 0.5. The end mirrors the start.
                        position = 0.5f * std::min(1.0f, grain.tukeySlope * std::min(c, 1.0f - c));
                    }
                    const float v = tables.lookup(table, position) * x * grain.normGain;
                    buses[0][0][static_cast<size_t>(i)] += v * grain.outputGainLeft;
                    buses[0][1][static_cast<size_t>(i)] += v * grain.outputGainRight;
                    buses[1][0][static_cast<size_t>(i)] += v * grain.feedbackGainLeft;
                    buses[1][1][static_cast<size_t>(i)] += v * grain.feedbackGainRight;
                    grain.readPosition += grain.step;
                    grain.age += 1;
                }
                if (grain.age >= grain.length)
                    grain.active = false;
            }

            // The feedback path, sample by sample.
            float returnLeft[4096], returnRight[4096];
            float sum = 0.0f;
            for (int i = pos; i < pos + len; ++i)
            {
                // Cut-offs move in steps of 32 samples. The countdown carries on across sub-blocks
                // and blocks, so the steps fall on the same samples however the audio is cut up.
                if (cutCountdown <= 0)
                {
                    const float lowHz = clampCut(lowCut.skip(32), 20.0f);
                    const float highHz = clampCut(highCut.skip(32), 500.0f);
                    if (!juce::exactlyEqual(lowHz, lastLowHz))
                    {
                        lastLowHz = lowHz;
                        for (auto& filter : lowCutFilters)
                            *filter.coefficients = highPass(lowHz);
                    }
                    if (!juce::exactlyEqual(highHz, lastHighHz))
                    {
                        lastHighHz = highHz;
                        for (auto& filter : highCutFilters)
                            *filter.coefficients = lowPass(highHz);
                    }
                    cutCountdown = 32;
                }
                --cutCountdown;
                const float fb = feedback.getNextValue() * makeup;
                const float diff = diffusion.getNextValue();
                const float drv = drive.getNextValue();
                float signal[2] = { fb * buses[1][0][static_cast<size_t>(i)],
                                    fb * buses[1][1][static_cast<size_t>(i)] };
                float out[2];
                for (int side = 0; side < 2; ++side)
                {
                    const float filtered =
                        highCutFilters[side].processSample(lowCutFilters[side].processSample(signal[side]));
                    float y = filtered;
                    for (int s = 0; s < 4; ++s)
                    {
                        auto& memory = diffusers[side][s];
                        int& index = diffuserIndex[side][s];
                        // One all-pass stage: the stored sample minus 0.7 of the input goes out,
                        // and the input plus 0.7 of that output is stored. The output must
                        // therefore be taken before the memory is overwritten.
                        const float stageOut = memory[static_cast<size_t>(index)] - 0.7f * y;
                        memory[static_cast<size_t>(index)] = y + 0.7f * stageOut;
                        index = (index + 1) % static_cast<int>(memory.size());
                        y = stageOut;
                    }
                    const float mixed = filtered + (y - filtered) * diff;
                    const float exact = drv <= 1.0f ? std::tanh(mixed) : std::tanh(mixed * drv) / drv;
                    out[side] = driveShape(mixed, drv);
                    // Written as a negated comparison so that a NaN, for which every comparison is
                    // false, also counts as a failure.
                    if (!(std::abs(out[side] - exact) <= saturatorErrorBound))
                        ADD_FAILURE() << "feedback sample " << i << ": " << out[side] << " against std::tanh's " << exact;
                }
                returnLeft[i - pos] = out[0];
                returnRight[i - pos] = out[1];
                sum += out[0] + out[1];
            }
            if (!std::isfinite(sum))
                ADD_FAILURE() << "the plain engine does not model the non-finite guard";

            // While the fade rests at zero, its smoother is not advanced at all and the input is
            // simply recorded.
            const bool recording = !freezeFade.isSmoothing() && freezeFade.getCurrentValue() <= 0.0f;
            for (int i = pos; i < pos + len; ++i)
            {
                const float a = inL[i] + returnLeft[i - pos];
                const float b = inR[i] + returnRight[i - pos];
                const auto w = static_cast<size_t>(samplesWritten % delayLength);
                const float f = recording ? 0.0f : freezeFade.getNextValue();
                const auto src = static_cast<size_t>(
                    (((samplesWritten - std::max<int64_t>(1, freezeLoopLength)) % delayLength) + delayLength)
                    % delayLength);
                // At the two ends of the fade the samples are stored without any blending, so a
                // fully frozen loop repeats bit for bit instead of gathering rounding errors.
                if (f <= 0.0f)
                {
                    left[w] = a;
                    right[w] = b;
                }
                else if (f >= 1.0f)
                {
                    left[w] = left[src];
                    right[w] = right[src];
                }
                else
                {
                    left[w] = f * left[src] + (1.0f - f) * a;
                    right[w] = f * right[src] + (1.0f - f) * b;
                }
                ++samplesWritten;
            }

            int active = 0;
            for (const auto& grain : grains)
                active += grain.active ? 1 : 0;
            mostActive = std::max(mostActive, active);
            pos += len;
        }

        for (int i = 0; i < n; ++i)
        {
            const float mValue = mix.getNextValue();
            // Equal-power mix: at 80 percent the dry gain is about 0.31 and the wet gain about
            // 0.95.
            const float dry = std::cos(mValue * (juce::MathConstants<float>::pi / 2.0f));
            const float wet = std::sin(mValue * (juce::MathConstants<float>::pi / 2.0f));
            const auto at = static_cast<size_t>(i);
            if (numOut > 1)
            {
                // Both inputs are read before either output is written, because the buffer is
                // shared. With one input the left sample must serve as the right one before it is
                // replaced.
                const float xL = buffer.getSample(0, i);
                const float xR = numIn > 1 ? buffer.getSample(1, i) : xL;
                const float d = duckGain(xL, xR, attack, release, duck);
                buffer.setSample(0, i, d * wet * buses[0][0][at] + xL * dry);
                buffer.setSample(1, i, d * wet * buses[0][1][at] + xR * dry);
            }
            else
            {
                const float x = buffer.getSample(0, i);
                const float d = duckGain(x, x, attack, release, duck);
                buffer.setSample(0, i, (buses[0][0][at] + buses[0][1][at]) * (d * wet * 0.70710677f) + x * dry);
            }
        }
    }

    std::vector<float> left, right;
    int64_t samplesWritten = 0;
    int64_t freezeLoopLength = 1;

private:
    // Keeps a cut-off below half the sample rate, as the filter design needs: at 22050 Hz the
    // ceiling is about 10804 Hz.
    float clampCut(float hz, float lowest) const
    {
        return hz < lowest ? lowest : std::min(0.49f * static_cast<float>(sr), hz);
    }
    std::array<float, 6> highPass(float hz) const
    {
        return juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass(static_cast<float>(sr), hz);
    }
    std::array<float, 6> lowPass(float hz) const
    {
        return juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass(static_cast<float>(sr), hz);
    }

    // Advances the envelope, so it must be called exactly once per sample, even when the amount is
    // zero. An envelope of 0.1 ducks by half the amount: 0.3 gives a gain of 0.85. A non-finite
    // envelope is reset to zero, or it would stay non-finite from then on.
    float duckGain(float l, float r, float attack, float release, float amount)
    {
        const float level = (std::abs(l) + std::abs(r)) * 0.5f;
        duckEnvelope = level + (duckEnvelope - level) * (level > duckEnvelope ? attack : release);
        if (!std::isfinite(duckEnvelope))
            duckEnvelope = 0.0f;
        return amount <= 0.0f ? 1.0f : 1.0f - duckEnvelope / (duckEnvelope + 0.1f) * amount;
    }

    RenderedAudio& audio;
    const WindowLut& tables;
    double sr;
    uint32_t instanceSeed;
    int delayLength = 0;
    std::array<Grain, 32> grains {};
    int nextSlot = 0;
    // Starting at zero makes the first grain begin on the very first sample.
    int countdown = 0;
    uint32_t grainRandomState = 0, schedulerRandomState = 0;
    float panSide = 1.0f;
    std::array<std::array<std::vector<float>, 2>, 2> buses; // [wet, feedback][left, right]
    juce::SmoothedValue<float> feedback, mix, lowCut, highCut, diffusion, drive, freezeFade;
    juce::dsp::IIR::Filter<float> lowCutFilters[2], highCutFilters[2];
    float lastLowHz = -1.0f, lastHighHz = -1.0f;
    int cutCountdown = 0;
    std::vector<float> diffusers[2][4];
    int diffuserIndex[2][4] {};
    float duckEnvelope = 0.0f;
    bool freezeEngaged = false;
};

// The settings are raw parameter values by identifier, set before the processor is prepared. The
// prepared size also sets how the test cuts oversized blocks for the plain engine.
struct ReferenceCase
{
    const char* name;
    double sampleRate;
    int preparedSize;
    int inputs, outputs;
    std::map<std::string, float> settings;
};

const ReferenceCase referenceCases[] = {
    { "busy stereo",
      48000.0,
      512,
      2,
      2,
      { { "syncMode", 0.0f }, { "delayTime", 350.0f }, { "grainSize", 120.0f }, { "jitter", 70.0f },
        { "delayScatter", 200.0f }, { "sizeRandom", 60.0f }, { "gainRandom", 80.0f }, { "direction", 40.0f },
        { "sourceMode", 1.0f }, { "driftDepth", 60.0f }, { "driftRate", 2.0f }, { "feedback", 85.0f },
        { "diffusion", 70.0f }, { "drive", 40.0f }, { "duck", 30.0f }, { "grainShape", 1.0f }, { "tukeyTaper", 0.3f },
        { "width", 90.0f }, { "density", 90.0f }, { "grainCount", 12.0f }, { "grainTilt", 0.2f },
        { "regenMakeup", 3.0f } } },
    { "forward grains at the shortest delay, mono in",
      44100.0,
      300,
      1,
      2,
      { { "syncMode", 0.0f }, { "delayTime", 50.0f }, { "grainSize", 400.0f }, { "direction", 100.0f },
        { "grainShape", 4.0f }, { "grainTilt", 0.9f }, { "feedback", 60.0f }, { "grainLink", 0.0f } } },
    { "grain = delay, mono out",
      96000.0,
      64,
      1,
      1,
      { { "syncMode", 0.0f }, { "delayTime", 200.0f }, { "grainLink", 1.0f }, { "grainShape", 2.0f },
        { "density", 100.0f }, { "grainCount", 16.0f }, { "duck", 80.0f }, { "direction", 70.0f } } },
    { "every draw at full depth",
      22050.0,
      700,
      2,
      2,
      { { "syncMode", 0.0f }, { "delayTime", 3000.0f }, { "grainSize", 50.0f }, { "jitter", 100.0f },
        { "delayScatter", 500.0f }, { "sizeRandom", 100.0f }, { "gainRandom", 100.0f }, { "direction", 50.0f },
        { "width", 100.0f }, { "driftDepth", 100.0f }, { "driftRate", 5.0f }, { "grainShape", 3.0f },
        { "grainTilt", 0.0f }, { "density", 100.0f }, { "grainCount", 16.0f }, { "feedback", 100.0f },
        { "drive", 100.0f }, { "diffusion", 100.0f }, { "regenMakeup", 6.0f } } },
};

class PlainFormulas : public ::testing::TestWithParam<ReferenceCase>
{
};

TEST_P(PlainFormulas, the_engine_renders_exactly_what_the_per_sample_formulas_give)
{
    const auto& c = GetParam();
    RenderedAudio audio(c.sampleRate, c.preparedSize, c.inputs, c.outputs);
    audio.set(c.settings);
    audio.prepare();
    const auto& engine = audio.processor->getEngine();
    // Built after prepare and before the first block, so both engines start from the same tables,
    // settings and seed.
    PlainEngine plain(audio, engine.getInstanceSeed());

    // About three seconds; parameter moves between blocks start ramps: mix, cut-offs and the freeze fade.
    const int blocks = static_cast<int>(3.0 * c.sampleRate / c.preparedSize);
    // A fixed seed makes block sizes and noise the same on each run, so a reported block and
    // sample can be found again.
    juce::Random random(7);
    for (int blockIndex = 0; blockIndex < blocks; ++blockIndex)
    {
        if (blockIndex == blocks / 4)
            audio.set({ { "mix", 80.0f }, { "lowCut", 600.0f }, { "highCut", 2500.0f }, { "freeze", 1.0f } });
        // The new freeze length is set while the freeze is off, and applies when the freeze
        // engages again at the halfway point.
        if (blockIndex == blocks * 9 / 20)
            audio.set({ { "freezeLength", 1.0f }, { "freeze", 0.0f }, { "feedback", 20.0f } });
        if (blockIndex == blocks / 2)
            audio.set("freeze", 1.0f);
        if (blockIndex == blocks * 3 / 4)
            audio.set({ { "freeze", 0.0f }, { "mix", 30.0f } });

        // Past the prepared size the processor works in sub-blocks; so does the plain engine here.
        const int size = 1 + random.nextInt(2 * c.preparedSize + 1);
        juce::AudioBuffer<float> block(std::max(c.inputs, c.outputs), size);
        block.clear();
        for (int channel = 0; channel < c.inputs; ++channel)
            for (int i = 0; i < size; ++i)
                block.setSample(channel, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);
        // Copied before processBlock overwrites the input, since the plain engine needs the same
        // samples.
        juce::AudioBuffer<float> expected(block);

        juce::MidiBuffer midi;
        audio.processor->processBlock(block, midi);
        for (int start = 0; start < size; start += c.preparedSize)
        {
            // Refers to the memory of expected instead of copying it, so the plain engine's output
            // lands there directly. A size of 1025 with 512 prepared gives parts of 512, 512 and
            // 1.
            juce::AudioBuffer<float> part(expected.getArrayOfWritePointers(), expected.getNumChannels(), start,
                                          std::min(c.preparedSize, size - start));
            plain.process(part, c.inputs, c.outputs);
        }

        for (int channel = 0; channel < c.outputs; ++channel)
            for (int i = 0; i < size; ++i)
                ASSERT_EQ(block.getSample(channel, i), expected.getSample(channel, i))
                    << c.name << ", block " << blockIndex << ", channel " << channel << ", sample " << i;
    }
    // Comparing the whole delay line as well catches a difference that has been recorded but not
    // yet heard.
    const auto& line = engine.getDelayLine();
    EXPECT_EQ(line.getSamplesWritten(), plain.samplesWritten);
    // One is the starting value, so without this check two engines that never froze would agree on
    // the loop length below.
    EXPECT_GT(plain.freezeLoopLength, 1) << "the freeze engaged";
    EXPECT_EQ(engine.getFreezeLatch().getLoopLength(), plain.freezeLoopLength);
    for (int i = 0; i < line.getLength(); ++i)
    {
        ASSERT_EQ(line.getBuffer().getSample(0, i), plain.left[static_cast<size_t>(i)]) << i;
        ASSERT_EQ(line.getBuffer().getSample(1, i), plain.right[static_cast<size_t>(i)]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainFormulas, ::testing::ValuesIn(referenceCases), CaseName());
} // namespace
